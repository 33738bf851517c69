// Cost of one server message on the GUI thread, from the frame's bytes to the return of
// IncomingRealtime::handleMessage(): the JSON parse and the frame's type check as the receive
// loop does them, routing, the ended calls, the cursor and the checkpoint saves handed to the
// keychain store's queue (the writes run there, on a memory keychain, and finish before the
// next message). Each message is timed alone with the monotonic clock; so is, apart, the rest
// of its turn of the event loop, where the store hands its newest request to the queue. The feed's log lines go
// to stderr, sent to /dev/null here.
//
// Scenarios, on a ready and bootstrapped feed for t1/100:
//   upsert, 12 ends cached   - one live "telephony.call.upsert" of about 1.5 KB with one ended
//                              call; the call ids cycle over 8, so the cache stays at 12 ends
//                              (with 4 from the first snapshot)
//   upsert, 128 ends cached  - the same with a new call each time: the cache stays full (128)
//   upsert, call not ended   - the same frame with a call still talking (no end)
//   snapshot of 50 calls     - a live "telephony.snapshot" of 50 calls, 5 of them ended
// Last, the JSON parse of the upsert frame alone: the share of the reader in the figures above.
#include "api/models/json.h"
#include "platform/user_defaults.h"
#include "realtime/incoming_realtime.h"
#include "realtime/realtime_checkpoint_keychain.h"
#include "storage/keychain_store.h"
#include "storage/memory_keychain_backend.h"
#include "support/temp_env.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

using namespace velmora;
using namespace velmora::realtime;
using Clock = std::chrono::steady_clock;

namespace {

struct Figures {
    double median = 0;
    double p99 = 0;
    double max = 0;
};

Figures figuresOf(std::vector<double> us)
{
    std::sort(us.begin(), us.end());
    auto at = [&](double q) { return us[std::min(us.size() - 1, static_cast<std::size_t>(q * us.size()))]; };
    return {at(0.5), at(0.99), us.back()};
}

class NullSocket final : public IncomingRealtimeSocket {
public:
    QCoro::Task<void> send(QJsonObject) override { co_return; }
    QCoro::Task<QByteArray> receive() override { co_return QByteArray(); }
    void close() override {}
};

QString isoAgo(int seconds)
{
    return QDateTime::currentDateTimeUtc().addSecs(-seconds).toString(Qt::ISODateWithMs);
}

// A call object as the service sends it, with the members the feed does not read.
QJsonObject callObject(const QString &id, const QString &phase, int n)
{
    QJsonObject timestamps{{"createdAt", isoAgo(95)}, {"ringingAt", isoAgo(94)}, {"answeredAt", isoAgo(80)}};
    if (phase == "ended")
        timestamps.insert("endedAt", isoAgo(5));
    return QJsonObject{
        {"id", id},
        {"canonicalCallId", id},
        {"linkedId", "lnk-" + id + "-b2bua-7f3a9c"},
        {"tenantId", "t1"},
        {"phase", phase},
        {"direction", "inbound"},
        {"version", n},
        {"from", QJsonObject{{"number", "+351912345678"}, {"name", "João Conceição"}, {"kind", "external"}}},
        {"to", QJsonObject{{"number", "100"}, {"name", "Atendimento Geral"}, {"kind", "extension"}}},
        {"audience", QJsonObject{{"extensionIds", QJsonArray{"t1-100", "t1-101", "t1-205"}},
                                 {"queueIds", QJsonArray{"t1-q-atendimento"}},
                                 {"groupIds", QJsonArray{"t1-g-lisboa"}}}},
        {"timestamps", timestamps},
        {"queue", QJsonObject{{"id", "t1-q-atendimento"}, {"name", "Atendimento"}, {"position", 0}, {"waitSeconds", 14}}},
        {"agent", QJsonObject{{"extension", "101"}, {"name", "Maria Fernandes"}, {"deviceId", "dev-9c1f2b7e-44a1"}}},
        {"recording", QJsonObject{{"enabled", true}, {"state", "stopped"}, {"id", "rec-" + id}}},
        {"tags", QJsonArray{"vip", "retorno", "campanha-primavera"}},
        {"sip", QJsonObject{{"callId", "a84b4c76e66710@pbx-lis-02.velmora.example"},
                            {"fromTag", "1928301774"},
                            {"toTag", "as6151ad25"},
                            {"hangupCause", phase == "ended" ? "NORMAL_CLEARING" : ""}}},
        {"quality", QJsonObject{{"mos", 4.3}, {"jitterMs", 3.2}, {"lossPercent", 0.1}, {"codec", "PCMA"}}},
        {"notes", "Cliente pediu retorno até às 18h sobre a fatura de março."},
        {"transfer", QJsonObject{{"from", "101"}, {"to", "205"}, {"mode", "blind"}, {"at", isoAgo(40)}}},
    };
}

QByteArray upsertFrame(const QString &key, qint64 sequence, const QString &callId, const QString &phase)
{
    QJsonObject message{{"type", "telephony.call.upsert"},
                        {"subscriptionKey", key},
                        {"generation", 1},
                        {"tenantId", "t1"},
                        {"epoch", "ep-2026-03-01-a"},
                        {"sequence", sequence},
                        {"eventId", QStringLiteral("evt-%1-%2").arg(callId).arg(sequence)},
                        {"callId", callId},
                        {"occurredAt", isoAgo(5)},
                        {"call", callObject(callId, phase, static_cast<int>(sequence % 100))}};
    return QJsonDocument(message).toJson(QJsonDocument::Compact);
}

QByteArray snapshotFrame(const QString &key, qint64 sequence)
{
    QJsonArray calls;
    for (int i = 0; i < 50; ++i)
        calls.append(callObject(QStringLiteral("call-%1").arg(i), i % 10 == 0 ? "ended" : "talking", i));
    QJsonObject message{{"type", "telephony.snapshot"}, {"subscriptionKey", key},       {"generation", 1},
                        {"tenantId", "t1"},           {"epoch", "ep-2026-03-01-a"}, {"sequence", sequence},
                        {"calls", calls}};
    return QJsonDocument(message).toJson(QJsonDocument::Compact);
}

// One frame as the receive loop hands it over, then the dispatcher; microseconds.
double timeFrame(IncomingRealtime &feed, const std::shared_ptr<IncomingRealtimeSocket> &socket, const QByteArray &frame)
{
    const auto start = Clock::now();
    const QJsonValue parsed = json::parse(frame);
    const QJsonObject message = parsed.toObject();
    if (!parsed.isObject() || !message.value(QLatin1String("type")).isString())
        qFatal("bench: frame is not a message");
    QCoro::Task<void> handled = feed.handleMessage(message, socket);
    const auto end = Clock::now();
    if (!handled.isReady())
        qFatal("bench: the dispatcher suspended");
    return std::chrono::duration<double, std::micro>(end - start).count();
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::freopen("/dev/null", "w", stderr);
    test::isolateUserDefaults();

    UserDefaults defaults(test::makeTempDir("bench-realtime") + "/defaults.conf");
    storage::VelmoraKeychainStore store(QStringLiteral("velmora.bench"),
                                        std::make_shared<storage::MemoryKeychainBackend>(), defaults);
    auto keychain = std::make_shared<IncomingRealtimeKeychain>(store);
    int publications = 0;
    IncomingRealtime::Settings settings;
    settings.recordUnavailable = [](const QString &) {};
    IncomingRealtime feed(
        [](CancellationToken) -> QCoro::Task<std::pair<api::IncomingRealtimeTicket, QString>> {
            throw std::runtime_error("no tickets here");
        },
        [](const QNetworkRequest &) -> std::shared_ptr<IncomingRealtimeSocket> { return nullptr; }, keychain,
        []() { return QDateTime::currentDateTimeUtc(); }, [&publications](const IncomingRealtimeScope &) { ++publications; },
        &IncomingRealtime::defaultRetryDelay, settings);

    // A bound checkpoint and a ready, bootstrapped feed at the start of the epoch.
    const IncomingRealtimeScope scope = *IncomingRealtimeScope::make(QStringLiteral("t1"), QStringLiteral("100"));
    IncomingRealtimeCheckpoint checkpoint;
    checkpoint.sessionId = QStringLiteral("sess-bench");
    feed.setCheckpoint(checkpoint);
    IncomingRealtime::Feed state;
    state.key = QStringLiteral("6F1C2A8E-3B4D-4E5F-9A0B-1C2D3E4F5A6B");
    feed.feeds().emplace(scope, state);
    auto socket = std::make_shared<NullSocket>();
    QCoro::waitFor(feed.replaceSubscriptions(socket));
    const QString key = state.key;
    const QJsonObject ready{{"type", "subscription.ready"},
                            {"subscriptionKey", key},
                            {"tenantId", "t1"},
                            {"mode", "replay"},
                            {"cursor", QJsonObject{{"epoch", "ep-2026-03-01-a"}, {"sequence", 0}}}};
    QCoro::waitFor(feed.handleMessage(ready, socket));
    timeFrame(feed, socket, snapshotFrame(key, 1));
    if (!feed.feeds().at(scope).bootstrapped)
        qFatal("bench: the feed did not bootstrap");

    qint64 sequence = 1;
    const int warmup = 300;
    // Times `count` frames made by makeFrame(i, sequence), each at the next sequence.
    auto measure = [&](const char *name, int count, auto makeFrame) {
        std::vector<double> us;
        std::vector<double> turnEnds;
        us.reserve(static_cast<std::size_t>(count));
        qsizetype bytes = 0;
        for (int i = 0; i < warmup + count; ++i) {
            ++sequence;
            const QByteArray frame = makeFrame(i, sequence);
            bytes = frame.size();
            const double t = timeFrame(feed, socket, frame);
            if (feed.feeds().at(scope).cursor->sequence != sequence)
                qFatal("bench: the message was not applied");
            // The rest of the turn: the store hands its newest request to its queue.
            const auto turn = Clock::now();
            QCoreApplication::sendPostedEvents(QCoreApplication::instance(), QEvent::MetaCall);
            const double handOver = std::chrono::duration<double, std::micro>(Clock::now() - turn).count();
            // Messages come far apart next to the store's writes: each finds the queue idle.
            keychain->drain(std::chrono::seconds(10));
            if (i >= warmup) {
                us.push_back(t);
                turnEnds.push_back(handOver);
            }
        }
        const Figures f = figuresOf(us);
        const Figures h = figuresOf(turnEnds);
        std::printf("%-26s %5lld B  ends %3zu   median %7.1f us   p99 %7.1f us   max %8.1f us"
                    "   (end of turn: median %5.1f us, p99 %6.1f us)\n",
                    name, static_cast<long long>(bytes), feed.checkpoint()->ends.size(), f.median, f.p99, f.max,
                    h.median, h.p99);
        keychain->drain(std::chrono::seconds(10));
    };
    auto upserts = [&](const QString &prefix, int cycle, const QString &phase) {
        return [&key, prefix, cycle, phase](int i, qint64 at) {
            return upsertFrame(key, at, prefix + QString::number(cycle ? i % cycle : i), phase);
        };
    };

    measure("upsert, 12 ends cached", 5000, upserts(QStringLiteral("call-"), 8, QStringLiteral("ended")));
    measure("upsert, 128 ends cached", 5000, upserts(QStringLiteral("call-n"), 0, QStringLiteral("ended")));
    measure("upsert, call not ended", 5000, upserts(QStringLiteral("call-t"), 0, QStringLiteral("talking")));
    measure("snapshot of 50 calls", 2000, [&key](int, qint64 at) { return snapshotFrame(key, at); });

    // The JSON reader alone, on the same upsert frame, for comparison.
    const QByteArray frame = upsertFrame(key, sequence, QStringLiteral("call-p"), QStringLiteral("ended"));
    std::vector<double> parses;
    for (int i = 0; i < warmup + 5000; ++i) {
        const auto start = Clock::now();
        const QJsonValue parsed = json::parse(frame);
        const auto end = Clock::now();
        if (!parsed.isObject())
            qFatal("bench: the frame does not parse");
        if (i >= warmup)
            parses.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    const Figures p = figuresOf(parses);
    std::printf("%-26s %5lld B              median %7.1f us   p99 %7.1f us   max %8.1f us\n", "json::parse of the upsert",
                static_cast<long long>(frame.size()), p.median, p.p99, p.max);
    std::printf("keychain writes %d, publications %d\n", keychain->writes(), publications);
    return 0;
}
