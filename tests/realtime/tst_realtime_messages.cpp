// Server messages without a network: the dispatcher over a feed brought into each state by the
// messages that lead there (failures, ignored messages, applied ones with their lines, cursors,
// ends and publications), a run resuming after a probe only on its own connection, the cursor
// reader, and the ended-call records with their keys.
#include "realtime_rig.h"

#include "api/models/json.h"
#include "realtime/realtime_call_records.h"

#include <QJsonArray>

using namespace velmora;
using namespace velmora::realtime;
using namespace velmora::test;

namespace {

// Ages in the tables count back from this instant. kEndedAt lies 60 s before it, well inside the
// 180 s that the terminalEnd rows still accept. Moving one of the two without the other can push
// that gap past the limit, and rows that expect an end would then get none.
const QDateTime kNow = QDateTime(QDate(2026, 3, 1), QTime(10, 0), Qt::UTC);
const QString kEndedAt = QStringLiteral("2026-03-01T09:59:00Z");

// The result of make() is dereferenced unchecked, so pass an extension that it accepts. Two calls
// with the same extension must compare equal, because the rig looks its feed up with a freshly
// made scope.
IncomingRealtimeScope scopeOf(const QString &extension = QStringLiteral("100"))
{
    return *IncomingRealtimeScope::make(QStringLiteral("t1"), extension);
}

// An ended call of t1/100, 60 s before kNow.
QJsonObject endedCall(const QString &id = QStringLiteral("c1"), const QString &phase = QStringLiteral("ended"))
{
    // One id fills both canonicalCallId and id, since a call whose two ids differ is refused as an
    // end. The linkedId becomes L-c1 for c1, so the linked key differs from the plain one. endKeys
    // spells out L-c1 and version 3 in its expected digests, so changing them here changes the
    // expected values there.
    return QJsonObject{{"tenantId", "t1"},
                       {"phase", phase},
                       {"canonicalCallId", id},
                       {"id", id},
                       {"linkedId", "L-" + id},
                       {"audience", QJsonObject{{"extensionIds", QJsonArray{"t1-100"}}}},
                       {"timestamps", QJsonObject{{"endedAt", kEndedAt}}},
                       {"version", 3}};
}

QJsonObject cursorObject(const QString &epoch, qint64 sequence)
{
    return QJsonObject{{"epoch", epoch}, {"sequence", sequence}};
}

// The default key is a placeholder that MessageRig::deliver fills in; ProbingSocket passes a real
// key because its frames don't go through deliver. The sequence says where the service stands.
// With mode snapshot at 1000 it starts a search for an older point to replay from, and with mode
// replay it leaves the feed's own cursor as it was.
QJsonObject ready(const QString &mode, const QString &epoch, qint64 sequence, const QString &key = "$key")
{
    return QJsonObject{{"type", "subscription.ready"},
                       {"subscriptionKey", key},
                       {"tenantId", "t1"},
                       {"mode", mode},
                       {"cursor", cursorObject(epoch, sequence)}};
}

// Takes the object by value, so the base message of a table can be varied row after row without
// one row leaking into the next. An undefined value removes the member, which is how the rows for
// missing fields are made. A null would leave the member in place and test something else.
QJsonObject with(QJsonObject object, const QString &name, const QJsonValue &value)
{
    if (value.isUndefined())
        object.remove(name);
    else
        object.insert(name, value);
    return object;
}

QJsonObject single(const QString &type, const QString &epoch, qint64 sequence, const QJsonObject &call = endedCall(),
                   const QString &key = "$key")
{
    // The callId is copied from the call, so a row that alters the call's canonicalCallId before
    // building the message keeps the two in step; a row that wants them to differ overrides callId
    // afterwards. The eventId follows the sequence: 42 gives ev-42, which endKeys expects to find
    // in the digest.
    return QJsonObject{{"type", type},       {"subscriptionKey", key}, {"tenantId", "t1"},
                       {"epoch", epoch},     {"sequence", sequence},   {"call", call},
                       {"callId", call.value("canonicalCallId")}, {"eventId", "ev-" + QString::number(sequence)}};
}

QJsonObject upsert(const QString &epoch, qint64 sequence, const QJsonObject &call = endedCall(),
                   const QString &key = "$key")
{
    return single("telephony.call.upsert", epoch, sequence, call, key);
}

QJsonObject snapshot(const QString &epoch, qint64 sequence, const QJsonArray &calls = QJsonArray{endedCall()},
                     const QString &key = "$key")
{
    // Carries neither eventId nor callId. The ends read from it therefore get an event id composed
    // from epoch, sequence, call and version, and the comparison of callId with the call does not
    // apply.
    return QJsonObject{{"type", "telephony.snapshot"}, {"subscriptionKey", key}, {"tenantId", "t1"},
                       {"epoch", epoch},                {"sequence", sequence},   {"calls", calls}};
}

QJsonObject control(const QString &type, const QString &key = "$key")
{
    return QJsonObject{{"type", type}, {"subscriptionKey", key}};
}

QJsonObject replayComplete(const QString &epoch, qint64 sequence, const QString &key = "$key")
{
    return QJsonObject{{"type", "subscription.replay.complete"},
                       {"subscriptionKey", key},
                       {"cursor", cursorObject(epoch, sequence)}};
}

// Gives the table form of a cursor, such as e1:40, and "-" for none. The epoch is not escaped, so
// this is for comparing and not for reading back.
QString cursorText(const std::optional<IncomingRealtimeCursor> &cursor)
{
    return cursor ? cursor->epoch + ":" + QString::number(cursor->sequence) : QStringLiteral("-");
}

// Everything the dispatcher may touch, to compare before and after a message.
struct Observed {
    // Feeds and receipts are flattened to one line of text per entry, so the comparison needs no
    // equality on the feed's own types.
    QStringList feeds;
    QStringList receipts;
    std::optional<IncomingRealtimeCheckpoint> checkpoint;
    int saves = 0;
    int removals = 0;
    qsizetype sent = 0;
    QStringList published;
    qint64 generation = 0;

    // The defaulted comparison takes in each member, so a field added here is compared without
    // further work, but it tells nothing until observe() fills it.
    bool operator==(const Observed &) const = default;
};

// A feed for t1/100 (no connection run) with a memory store, a fixed clock, a recording socket
// and publication, brought into a named state by the messages that lead there.
struct MessageRig {
    MessageRig() : storage(std::make_shared<MemoryIncomingRealtimeCheckpointStorage>())
    {
        IncomingRealtime::Settings settings;
        settings.recordUnavailable = [](const QString &) {};
        // The rows call handleMessage themselves, so no run should ask for a ticket or a socket;
        // the first source throws and the second returns null. The clock and publication callbacks
        // hold the rig's address, so a rig has to stay where it was built and must not be moved.
        feed = std::make_unique<IncomingRealtime>(
            [](CancellationToken) -> QCoro::Task<std::pair<api::IncomingRealtimeTicket, QString>> {
                throw api::APIError::invalidResponse();
            },
            [](const QNetworkRequest &) -> std::shared_ptr<IncomingRealtimeSocket> { return nullptr; }, storage,
            [this]() { return now; }, [this](const IncomingRealtimeScope &s) { published.append(s.extensionNumber()); },
            &IncomingRealtime::defaultRetryDelay, settings);
        // A checkpoint with a session has to be in place before the first message: subscribe() and
        // checkpointCursor() dereference it, and changesNothing() checks that it is still there at
        // the end.
        IncomingRealtimeCheckpoint checkpoint;
        checkpoint.sessionId = testSessionId();
        feed->setCheckpoint(checkpoint);
    }

    // Looks the feed up anew at each call, and at() throws when it is missing. Fetch it again
    // after a delivery instead of keeping an earlier reference, as handling a message may change
    // the entry.
    IncomingRealtime::Feed &state() { return feed->feeds().at(scopeOf()); }

    void subscribe()
    {
        // Starts with the fixed key K0, so that "$old" can still name the first subscription after
        // a probe has given the feed a new key. The cursor and the request cursor begin equal; a
        // preset that wants one sets the rig's `cursor` before calling this.
        IncomingRealtime::Feed fresh;
        fresh.key = QStringLiteral("K0");
        fresh.cursor = cursor;
        fresh.requestCursor = cursor;
        feed->feeds().insert_or_assign(scopeOf(), fresh);
        // The checkpoint has to agree with the feed's starting cursor, under the digest of tenant
        // and extension. Without this the row where an older snapshot leaves the cursor alone
        // would find "-" stored and not e1:10.
        if (cursor) {
            IncomingRealtimeCheckpoint bound = *feed->checkpoint();
            bound.cursors[IncomingRealtime::digestKey({"t1", "100"})] = *cursor;
            feed->setCheckpoint(bound);
        }
        // Sending the set is what creates the receipts by which later messages are matched. It
        // also makes the generation 1, so a message naming generation 1 is taken and one naming 2
        // is ignored.
        QCoro::waitFor(feed->replaceSubscriptions(socket));
    }

    // "$key" is the feed's key at delivery, "$old" the first key.
    std::exception_ptr deliver(QJsonObject message)
    {
        // The placeholder is resolved this late because the key may change between two steps of
        // one preset: after a snapshot at 1000 the next "$key" is already the probe's key. Other
        // texts, such as K-unknown or K9, pass through as written, and so does a message whose key
        // is missing or not text.
        const QString key = message.value("subscriptionKey").toString();
        if (key == "$key")
            message.insert("subscriptionKey", state().key);
        else if (key == "$old")
            message.insert("subscriptionKey", QStringLiteral("K0"));
        return run(feed->handleMessage(message, socket));
    }

    static std::exception_ptr run(QCoro::Task<void> &&task)
    {
        // The wrapper turns an exception into a value, so a row can expect a failure without a try
        // block of its own. It takes the task as a parameter, which keeps the task in the
        // coroutine's frame while it is awaited. `failure` may be passed by address because
        // waitFor does not return before the wrapper has finished.
        std::exception_ptr failure;
        auto settle = [](QCoro::Task<void> t, std::exception_ptr *out) -> QCoro::Task<void> {
            try {
                co_await t;
            } catch (...) {
                *out = std::current_exception();
            }
        };
        QCoro::waitFor(settle(std::move(task), &failure));
        return failure;
    }

    // Brings the feed into `name`; false when a step failed.
    bool prepare(const QString &name)
    {
        bool ok = true;
        // After a failed step the && skips the deliveries that follow, so the feed stays where it
        // broke and prepare() reports false. An unknown preset name also gives false, which
        // catches a misspelt row.
        auto step = [&](const QJsonObject &m) { ok = ok && !deliver(m); };
        if (name == "subscribed") {
            subscribe();
        } else if (name == "ready" || name == "ready-e2" || name == "ready-known") {
            // All three presets start from a feed that already read up to e1:10. In ready-e2 the
            // service answers in epoch e2 while the cursor still belongs to e1, so the accepted
            // epoch and the cursor disagree until a snapshot arrives. In ready-known the end of c1
            // is remembered beforehand, so a later upsert of it finds nothing new.
            cursor = IncomingRealtimeCursor{"e1", 10};
            subscribe();
            step(ready("replay", name == "ready-e2" ? "e2" : "e1", 10));
            if (name == "ready-known")
                ok = ok && feed->rememberEnds(IncomingRealtime::terminalEnds(upsert("e1", 11), scopeOf(), now));
        } else if (name == "fresh-ready") {
            // No cursor here: a replay ready at 40 accepts the epoch but does not move the feed to
            // 40. That is why an upsert at 3 still counts as news in the applied rows.
            subscribe();
            step(ready("replay", "e1", 40));
        } else if (name == "renewed" || name == "renewed-known" || name == "replaying-0" || name == "replaying-500") {
            // The ready with mode snapshot at 1000 makes the feed probe at e1:0 under a new key,
            // and K0 becomes the renewed key that "$old" refers to. What the service sends under
            // K0 from now on belongs to the bootstrap.
            subscribe();
            step(ready("snapshot", "e1", 1000));
            if (name == "renewed-known")
                ok = ok && feed->rememberEnds(IncomingRealtime::terminalEnds(upsert("e1", 1001), scopeOf(), now));
            if (name == "replaying-0")
                step(ready("replay", "e1", 0));
            // Walks the search one step further. The probe at 0 is answered with cursor_expired,
            // so the feed tries halfway between 0 and 1000, at 500. The replay ready then accepts
            // 500, and the search stays open because an older point might work as well.
            if (name == "replaying-500") {
                step(with(ready("snapshot", "e1", 1000), "reason", "cursor_expired"));
                step(ready("replay", "e1", 500));
            }
        } else if (name == "orphan") {
            // The second feed must exist while the set is sent, so that K9 gets a receipt, and it
            // must be gone afterwards. A message under K9 then matches a receipt but finds no
            // feed, which is a different path from an unknown key.
            IncomingRealtime::Feed other;
            other.key = QStringLiteral("K9");
            feed->feeds().insert_or_assign(scopeOf("200"), other);
            subscribe();
            feed->feeds().erase(scopeOf("200"));
        } else {
            ok = false;
        }
        return ok;
    }

    Observed observe() const
    {
        // Takes copies and text, so the result stays as it was while the rig goes on. The flags
        // accepted and ready are joined into two digits, 10 for accepted but not ready, because
        // together with bootstrapped they have to fit the nine places of the pattern.
        Observed o;
        for (const auto &[scope, f] : feed->feeds())
            o.feeds.append(QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8 %9")
                               .arg(scope.extensionNumber(), f.key, cursorText(f.cursor), cursorText(f.requestCursor))
                               .arg(f.replaySearchLow)
                               .arg(f.replaySearchHigh ? QString::number(*f.replaySearchHigh) : "-")
                               .arg(f.replaySearchWatermark ? QString::number(*f.replaySearchWatermark) : "-")
                               .arg(QString::number(f.accepted) + QString::number(f.ready))
                               .arg(f.bootstrapped));
        for (const auto &r : feed->subscriptionReceipts())
            o.receipts.append(QStringLiteral("%1 %2 %3 %4")
                                  .arg(r.key, r.scope.extensionNumber())
                                  .arg(r.generation)
                                  .arg(r.acceptedEpoch.value_or("-")));
        // The save and removal counts catch what comparing the checkpoint cannot: writing an
        // identical checkpoint again would leave it equal but raise the count.
        o.checkpoint = feed->checkpoint();
        o.saves = storage->saves;
        o.removals = storage->removals;
        o.sent = socket->sent.size();
        o.published = published;
        o.generation = feed->subscriptionGeneration();
        return o;
    }

    QString acceptedEpochs() const
    {
        // One entry per receipt, with "-" for a subscription that has had no ready yet. After a
        // first probe this reads E,- because the answered subscription keeps its receipt beside
        // the new one.
        QStringList epochs;
        for (const auto &r : feed->subscriptionReceipts())
            epochs.append(r.acceptedEpoch.value_or("-"));
        return epochs.join(',');
    }

    QString checkpointCursor() const
    {
        // Reads the stored cursor and not the feed's own one. The two may differ on purpose: while
        // a search is open the feed moves to e1:3 and the checkpoint still has "-".
        const auto &cursors = feed->checkpoint()->cursors;
        const auto found = cursors.find(IncomingRealtime::digestKey({"t1", "100"}));
        return found == cursors.end() ? QStringLiteral("-") : cursorText(found->second);
    }

    std::shared_ptr<MemoryIncomingRealtimeCheckpointStorage> storage;
    std::shared_ptr<RecordingSocket> socket = std::make_shared<RecordingSocket>();
    std::unique_ptr<IncomingRealtime> feed;
    std::optional<IncomingRealtimeCursor> cursor;
    QDateTime now = kNow;
    QStringList published;
};

// A connection whose service answers the first subscription set with a snapshot at (E, 1000),
// so that the feed probes, and holds the probe's subscription set until released. Frames after
// that never come.
class ProbingSocket final : public IncomingRealtimeSocket {
public:
    QCoro::Task<void> send(QJsonObject message) override
    {
        // Recording comes before the check, so the message counts itself. The first is the
        // authentication, the second the initial subscription set and the third the probe's set,
        // which is the first one to be held.
        sent.append(message);
        if (message.value("type").toString() != "subscriptions.replace" || sent.size() < 3)
            co_return;
        // The local pointer keeps the task alive for as long as the send is suspended. `holding`
        // tells the test that the run is inside this send, and cancelling `release` lets it go on.
        // The 30 s are longer than the test's own waits of 5 s, so the pause does not run out
        // first.
        std::shared_ptr<RealtimeTask> wait = release;
        holding = true;
        co_await pause(wait, std::chrono::seconds(30));
        holding = false;
    }
    QCoro::Task<QByteArray> receive() override
    {
        // Counts on entry, before any waiting, so a run that comes back for a third frame is seen
        // at once even though no frame follows.
        ++receives;
        if (receives == 1)
            co_return QByteArray(R"({"type":"authenticated","protocol":"velmora.realtime.v1"})");
        if (receives == 2) {
            // The key is chosen by the feed, so it has to be read back from the subscription set
            // it sent. This relies on that set being sent before the second receive; the
            // authentication is at index 0.
            const QString key = sent.at(1).value("items").toArray().at(0).toObject().value("key").toString();
            co_return QJsonDocument(ready("snapshot", "E", 1000, key)).toJson(QJsonDocument::Compact);
        }
        // From the third call on, the socket stays silent until it is closed and then fails, so
        // that a run waiting here comes to an end and does not hang.
        std::shared_ptr<RealtimeTask> wait = closed;
        co_await pause(wait, std::chrono::seconds(30));
        throw api::APIError::invalidResponse();
    }
    void close() override { closed->cancel(); }

    QList<QJsonObject> sent;
    int receives = 0;
    bool holding = false;
    std::shared_ptr<RealtimeTask> release = std::make_shared<RealtimeTask>();
    std::shared_ptr<RealtimeTask> closed = std::make_shared<RealtimeTask>();
};

// A free coroutine has no closure that could go away while it is suspended. The lambda in the test
// just returns its task.
QCoro::Task<std::pair<api::IncomingRealtimeTicket, QString>> issuedTicket()
{
    co_return std::make_pair(validTicket(), testSessionId());
}

bool isInvalidResponse(const std::exception_ptr &failure)
{
    // An exception_ptr cannot be inspected directly, so the failure is thrown again to reach its
    // kind. Another kind of APIError gives false, and so does another exception type, which the
    // last handler swallows.
    try {
        std::rethrow_exception(failure);
    } catch (const api::APIError &e) {
        return e.kind() == api::APIError::Case::invalidResponse;
    } catch (...) {
    }
    return false;
}

QJsonObject parsed(const QByteArray &text)
{
    // The tables give JSON as text where the spelling of a number matters, such as 12.0 or 1.2e1,
    // so those rows cover parsing and reading together. Text whose top level is no object becomes
    // an empty object.
    return json::parse(text).toObject();
}

}  // namespace

// The message tables pair a preset with one message: MessageRig::prepare brings a feed into the
// state, deliver hands over the message, and the rest is compared. The failure and ignored tables
// share changesNothing; applied spells out the resulting state. The probe test is the exception,
// as it drives a whole connection run through ProbingSocket. The remaining tests call the static
// readers directly with scopeOf() and kNow.
class TstRealtimeMessages : public QObject {
    Q_OBJECT

    static void addPresetColumns()
    {
        // Shared by the three message tables. The columns are fetched by these names in
        // changesNothing() and applied(), so a renaming has to be made there too.
        QTest::addColumn<QString>("preset");
        QTest::addColumn<QJsonObject>("message");
    }

private slots:
    void failures_data()
    {
        addPresetColumns();
        QTest::newRow("session.revoked") << "ready" << QJsonObject{{"type", "session.revoked"}};
        QTest::newRow("authentication.failed") << "ready" << QJsonObject{{"type", "authentication.failed"}};
        QTest::newRow("error naming the subscription") << "ready" << control("error");
        QTest::newRow("foreign tenant on telephony.source.status")
            << "ready" << with(control("telephony.source.status"), "tenantId", "t2");
        // The tenant is checked whatever the type and also under a renewed key. The type
        // "whatever" would be ignored on its own, so the failure can come from nothing but the
        // tenant t2.
        QTest::newRow("foreign tenant under a renewed key") << "renewed" << with(control("whatever", "$old"), "tenantId", "t2");
        QTest::newRow("foreign tenant on data") << "ready" << with(upsert("e1", 11), "tenantId", "t2");
        const QJsonObject replayReady = ready("replay", "e1", 40);
        QTest::newRow("ready, mode full") << "subscribed" << with(replayReady, "mode", "full");
        QTest::newRow("ready, mode missing") << "subscribed" << with(replayReady, "mode", QJsonValue::Undefined);
        QTest::newRow("ready, mode not text") << "subscribed" << with(replayReady, "mode", 1);
        QTest::newRow("ready, no cursor") << "subscribed" << with(replayReady, "cursor", QJsonValue::Undefined);
        QTest::newRow("ready, cursor not an object") << "subscribed" << with(replayReady, "cursor", "e1:40");
        QTest::newRow("ready, fractional sequence")
            << "subscribed" << with(replayReady, "cursor", QJsonObject{{"epoch", "e1"}, {"sequence", 40.5}});
        // A ready under a renewed key does no more than record its epoch, yet it needs a readable
        // cursor all the same; otherwise there would be no epoch to record.
        QTest::newRow("ready under a renewed key, no cursor")
            << "renewed" << with(ready("replay", "e1", 1, "$old"), "cursor", QJsonValue::Undefined);
        // The same message under the renewed key is among the ignored rows: a resync request
        // counts against the subscription the feed currently uses.
        QTest::newRow("resync-required") << "ready" << control("subscription.resync-required");
        QTest::newRow("replay complete, no cursor")
            << "ready" << with(replayComplete("e1", 12), "cursor", QJsonValue::Undefined);
        QTest::newRow("replay complete, empty epoch") << "ready" << replayComplete("", 12);
        // The message matches the accepted epoch e2, but the feed's cursor is still e1:10.
        // Sequences of two epochs cannot be compared, so 11 is not taken as the successor of 10
        // and the connection fails. A snapshot in e2 is the way across, as an applied row shows.
        QTest::newRow("upsert in the accepted epoch, cursor in the old one") << "ready-e2" << upsert("e2", 11);
        QTest::newRow("remove in the accepted epoch, cursor in the old one")
            << "ready-e2" << single("telephony.call.remove", "e2", 11);
    }

    // Each fails the connection with invalidResponse and changes nothing (no reset, nothing
    // deleted).
    void failures() { changesNothing(true); }

    void ignored_data()
    {
        addPresetColumns();
        QTest::newRow("no subscriptionKey") << "ready" << with(upsert("e1", 11), "subscriptionKey", QJsonValue::Undefined);
        QTest::newRow("subscriptionKey not text") << "ready" << with(upsert("e1", 11), "subscriptionKey", 7);
        QTest::newRow("unknown key") << "ready" << upsert("e1", 11, endedCall(), "K-unknown");
        // The preset sent a single subscription set, so its generation is 1. The key fits here and
        // the number alone makes the message foreign; the text "1" in the next row does not count
        // as the number either.
        QTest::newRow("other generation") << "ready" << with(upsert("e1", 11), "generation", 2);
        QTest::newRow("generation as text") << "ready" << with(upsert("e1", 11), "generation", "1");
        QTest::newRow("no feed for the scope") << "orphan"
                                               << with(ready("replay", "e1", 3, "K9"), "generation", 1);
        // Until the ready arrives the receipt has no accepted epoch to compare with, so data is
        // dropped and not treated as an error.
        QTest::newRow("upsert before its ready") << "subscribed" << upsert("e1", 11);
        QTest::newRow("snapshot before its ready") << "subscribed" << snapshot("e1", 11);
        // A missing or unreadable tenant makes data unusable and it is ignored, whereas a readable
        // tenant other than t1 fails the connection. The two must stay apart when the tenant check
        // is changed.
        QTest::newRow("data without tenantId") << "ready" << with(upsert("e1", 11), "tenantId", QJsonValue::Undefined);
        QTest::newRow("data with tenantId not text") << "ready" << with(upsert("e1", 11), "tenantId", 1);
        QTest::newRow("data without a cursor") << "ready" << with(upsert("e1", 11), "epoch", QJsonValue::Undefined);
        QTest::newRow("data with sequence as text") << "ready" << with(upsert("e1", 11), "sequence", "11");
        QTest::newRow("data in another epoch than accepted") << "ready" << upsert("e2", 11);
        QTest::newRow("snapshot in another epoch than accepted") << "ready" << snapshot("e2", 1);
        // The cursor stands at e1:10, so sequence 10 has been applied already; news begins at 11.
        // Repeated delivery is thus harmless for upserts and removes.
        QTest::newRow("upsert at the feed's sequence") << "ready" << upsert("e1", 10);
        QTest::newRow("upsert below the feed's sequence") << "ready" << upsert("e1", 9);
        QTest::newRow("remove below the feed's sequence") << "ready" << single("telephony.call.remove", "e1", 9);
        QTest::newRow("already known end under a renewed key")
            << "renewed-known" << upsert("e1", 1001, endedCall("c1"), "$old");
        QTest::newRow("non-terminal call under a renewed key")
            << "renewed" << upsert("e1", 1001, endedCall("c1", "ringing"), "$old");
        QTest::newRow("resync-required under a renewed key") << "renewed" << control("subscription.resync-required", "$old");
        QTest::newRow("replay complete under a renewed key") << "renewed" << replayComplete("e1", 5, "$old");
        QTest::newRow("telephony.source.status") << "ready" << with(control("telephony.source.status"), "tenantId", "t1");
        QTest::newRow("unknown type") << "ready" << control("telephony.call.transferred");
    }

    // An ignored message changes nothing, not even the receipt, and logs nothing.
    void ignored() { changesNothing(false); }

    void applied_data()
    {
        addPresetColumns();
        // The feed afterwards: cursor, the accepted/ready/bootstrapped flags, whether the
        // search is open; the request cursor sent again ("-" for no new subscription set); the
        // accepted epochs of all receipts; the checkpoint's cursor and number of ends;
        // publications; the feed's lines.
        QTest::addColumn<QString>("cursor");
        // The words must stand in the order accepted, ready, bootstrapped, because applied() joins
        // them in that order and compares the whole text.
        QTest::addColumn<QString>("flags");
        QTest::addColumn<bool>("searching");
        QTest::addColumn<QString>("probe");
        QTest::addColumn<QString>("epochs");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("ends");
        QTest::addColumn<int>("publications");
        QTest::addColumn<QStringList>("lines");

        // These texts have to match the feed's log lines character for character, since the lines
        // are compared as a complete list. Changing the wording of a line in the feed means
        // changing it here.
        const QString response = QStringLiteral("incoming.realtime.subscription-response mode=%1 reason=%2 sequence=%3");
        const QString readyLine = QStringLiteral("incoming.realtime.subscription-ready mode=%1");
        const QString data = QStringLiteral(
            "incoming.realtime.data type=%1 sequence=%2 calls=%3 terminalCandidates=%4 proofs=%5");
        const QString searchLine = QStringLiteral("incoming.realtime.replay-search sequence=%1");
        const QString snapshotDone = QStringLiteral("incoming.realtime.bootstrap-complete mode=snapshot");
        const QString replayDone = QStringLiteral("incoming.realtime.bootstrap-complete mode=replay");
        const QString upsertType = QStringLiteral("telephony.call.upsert");
        const QString snapshotType = QStringLiteral("telephony.snapshot");

        // The replay ready makes the feed ready but sets no cursor: 40 is where the service
        // stands, not what the feed has received. So both the feed and the checkpoint still show
        // "-".
        QTest::newRow("ready, replay at (e1, 40), no reason")
            << "subscribed" << ready("replay", "e1", 40) << "-" << "accepted ready" << false << "-" << "e1" << "-" << 0
            << 0 << QStringList{response.arg("replay", "none-or-other").arg(40), readyLine.arg("replay")};
        for (const char *reason : {"no_cursor", "epoch_mismatch", "cursor_expired", "cursor_ahead"})
            QTest::addRow("ready, replay, reason %s", reason)
                << "subscribed" << with(ready("replay", "e1", 40), "reason", reason) << "-" << "accepted ready" << false
                << "-" << "e1" << "-" << 0 << 0
                << QStringList{response.arg("replay", reason).arg(40), readyLine.arg("replay")};
        // A reason outside the four listed is not repeated in the log but shown as none-or-other,
        // the same text as for no reason.
        QTest::newRow("ready, replay, another reason")
            << "subscribed" << with(ready("replay", "e1", 40), "reason", "retention") << "-" << "accepted ready" << false
            << "-" << "e1" << "-" << 0 << 0
            << QStringList{response.arg("replay", "none-or-other").arg(40), readyLine.arg("replay")};
        // At sequence 0 there is nothing below to look for, so the search ends without a new probe
        // even though the reason is cursor_expired. The feed becomes ready while keeping the
        // cursor e1:0 of its last probe; its epoch no longer matches the accepted e2.
        QTest::newRow("ready, snapshot at 0 with cursor_expired closes the search")
            << "renewed" << with(ready("snapshot", "e2", 0), "reason", "cursor_expired") << "e1:0" << "accepted ready"
            << false << "-" << "e1,e2" << "-" << 0 << 0
            << QStringList{response.arg("snapshot", "cursor_expired").arg(0), readyLine.arg("snapshot")};
        // The service offers its state as of 1000, and the feed first asks for the oldest history
        // at 0. The key is renewed, so the feed is no longer ready, and E,- shows the answered
        // receipt beside the waiting one. The probe's cursor is not stored in the checkpoint.
        QTest::newRow("ready, snapshot at 1000 probes (E, 0)")
            << "subscribed" << ready("snapshot", "E", 1000) << "E:0" << "accepted" << true << "E:0" << "E,-" << "-" << 0
            << 0 << QStringList{response.arg("snapshot", "none-or-other").arg(1000), searchLine.arg(0)};
        // The expired point 0 becomes the lower bound and 1000 remains the upper one, so the next
        // probe is at 500. The third receipt is still waiting for its ready.
        QTest::newRow("ready, snapshot with cursor_expired narrows upward")
            << "renewed" << with(ready("snapshot", "e1", 1000), "reason", "cursor_expired") << "e1:500" << "accepted"
            << true << "e1:500" << "e1,e1,-" << "-" << 0 << 0
            << QStringList{response.arg("snapshot", "cursor_expired").arg(1000), searchLine.arg(500)};
        // The epoch e9 lands in the old receipt, and the feed's cursor, flags and search stay put.
        // No line is logged, because this answer says nothing about the probe in progress.
        QTest::newRow("ready under a renewed key only records its epoch")
            << "renewed" << ready("replay", "e9", 1, "$old") << "e1:0" << "accepted" << true << "-" << "e9,-" << "-" << 0 << 0
            << QStringList();
        QTest::newRow("ready naming its generation")
            << "subscribed" << with(ready("replay", "e1", 40), "generation", 1) << "-" << "accepted ready" << false
            << "-" << "e1" << "-" << 0 << 0
            << QStringList{response.arg("replay", "none-or-other").arg(40), readyLine.arg("replay")};

        QTest::newRow("upsert above the cursor")
            << "ready" << upsert("e1", 11) << "e1:11" << "accepted ready" << false << "-" << "e1" << "e1:11" << 1 << 1
            << QStringList{data.arg(upsertType).arg(11).arg(1).arg(1).arg(1)};
        QTest::newRow("upsert of a call still ringing")
            << "ready" << upsert("e1", 11, endedCall("c1", "ringing")) << "e1:11" << "accepted ready" << false << "-"
            << "e1" << "e1:11" << 0 << 0 << QStringList{data.arg(upsertType).arg(11).arg(1).arg(0).arg(0)};
        // A call that looks ended but is hidden counts as a candidate and not as a proof, hence 1
        // and 0 in the line. The cursor moves on regardless, so the message is not asked for
        // again.
        QTest::newRow("upsert of a hidden leg")
            << "ready" << with(upsert("e1", 11), "reason", "technical_leg_hidden") << "e1:11" << "accepted ready"
            << false << "-" << "e1" << "e1:11" << 0 << 0
            << QStringList{data.arg(upsertType).arg(11).arg(1).arg(1).arg(0)};
        QTest::newRow("remove above the cursor")
            << "ready" << single("telephony.call.remove", "e1", 12) << "e1:12" << "accepted ready" << false << "-"
            << "e1" << "e1:12" << 1 << 1
            << QStringList{data.arg("telephony.call.remove").arg(12).arg(1).arg(1).arg(1)};
        // The end was remembered before, so the checkpoint still holds 1 end and nothing is
        // published. The line reports a proof all the same, because it counts what the message
        // contains and not what is new.
        QTest::newRow("upsert whose end is known")
            << "ready-known" << upsert("e1", 11) << "e1:11" << "accepted ready" << false << "-" << "e1" << "e1:11" << 1
            << 0 << QStringList{data.arg(upsertType).arg(11).arg(1).arg(1).arg(1)};
        QTest::newRow("upsert on a feed without a cursor")
            << "fresh-ready" << upsert("e1", 3) << "e1:3" << "accepted ready" << false << "-" << "e1" << "e1:3" << 1
            << 1 << QStringList{data.arg(upsertType).arg(3).arg(1).arg(1).arg(1)};
        // A snapshot replaces the cursor when the epoch changes, although 1 is lower than the
        // former 10. Within one epoch the higher sequence would stay.
        QTest::newRow("snapshot in the new epoch")
            << "ready-e2" << snapshot("e2", 1) << "e2:1" << "accepted ready bootstrapped" << false << "-" << "e2"
            << "e2:1" << 1 << 1 << QStringList{data.arg(snapshotType).arg(1).arg(1).arg(1).arg(1), snapshotDone};
        QTest::newRow("snapshot with replay true does not complete")
            << "ready" << with(snapshot("e1", 11), "replay", true) << "e1:11" << "accepted ready" << false << "-"
            << "e1" << "e1:11" << 1 << 1 << QStringList{data.arg(snapshotType).arg(11).arg(1).arg(1).arg(1)};
        QTest::newRow("snapshot with replay false completes")
            << "ready" << with(snapshot("e1", 11), "replay", false) << "e1:11" << "accepted ready bootstrapped" << false
            << "-" << "e1" << "e1:11" << 1 << 1
            << QStringList{data.arg(snapshotType).arg(11).arg(1).arg(1).arg(1), snapshotDone};
        // The snapshot is older than e1:10 and must not move the cursor back, or messages 6 to 10
        // would count as news again. It still completes the bootstrap.
        QTest::newRow("snapshot at an older sequence completes, cursor stays")
            << "ready" << snapshot("e1", 5, QJsonArray()) << "e1:10" << "accepted ready bootstrapped" << false << "-"
            << "e1" << "e1:10" << 0 << 0 << QStringList{data.arg(snapshotType).arg(5).arg(0).arg(0).arg(0), snapshotDone};
        // c3 is not over and c4 is spelt "Ended", which does not match "ended". Of four calls two
        // are candidates and both are proved, giving 2 ends but 1 publication for the whole
        // message.
        const QJsonArray mixed{endedCall("c1"), endedCall("c2"), endedCall("c3", "answered"), endedCall("c4", "Ended")};
        QTest::newRow("snapshot of two ended calls: one publication")
            << "ready" << snapshot("e1", 11, mixed) << "e1:11" << "accepted ready bootstrapped" << false << "-" << "e1"
            << "e1:11" << 2 << 1 << QStringList{data.arg(snapshotType).arg(11).arg(4).arg(2).arg(2), snapshotDone};
        // One entry that is no object voids the whole list, so even the valid ended call yields no
        // end and the line says calls=0. The cursor and the bootstrap advance nevertheless.
        QTest::newRow("snapshot whose calls are not all objects")
            << "ready" << snapshot("e1", 11, QJsonArray{endedCall(), 7}) << "e1:11" << "accepted ready bootstrapped"
            << false << "-" << "e1" << "e1:11" << 0 << 0
            << QStringList{data.arg(snapshotType).arg(11).arg(0).arg(0).arg(0), snapshotDone};
        // While the search is open the feed follows the replay to e1:3 without storing that
        // cursor: a restart from it would skip the history still being looked for. The end itself
        // is stored and published right away.
        QTest::newRow("snapshot during an open search does not complete")
            << "replaying-0" << snapshot("e1", 3) << "e1:3" << "accepted ready" << true << "-" << "e1,e1" << "-" << 1
            << 1 << QStringList{data.arg(snapshotType).arg(3).arg(1).arg(1).arg(1)};
        // Under the renewed key the ends alone are used. The cursor remains e1:0, where the probe
        // began; taking over 1001 would make the feed discard the replay it has just asked for.
        QTest::newRow("data under a renewed key: bootstrap path")
            << "renewed" << upsert("e1", 1001, endedCall("c1"), "$old") << "e1:0" << "accepted" << true << "-"
            << "e1,-" << "-" << 1 << 1 << QStringList{"incoming.realtime.bootstrap-terminal sequence=1001 proofs=1"};
        QTest::newRow("snapshot under a renewed key: bootstrap path")
            << "renewed" << snapshot("e1", 1000, QJsonArray{endedCall("c1"), endedCall("c2")}, "$old") << "e1:0"
            << "accepted" << true << "-" << "e1,-" << "-" << 2 << 1
            << QStringList{"incoming.realtime.bootstrap-terminal sequence=1000 proofs=2"};

        QTest::newRow("replay complete without a search")
            << "ready" << replayComplete("e1", 12) << "e1:12" << "accepted ready bootstrapped" << false << "-" << "e1"
            << "e1:12" << 0 << 0 << QStringList{replayDone};
        // The replay from 0 worked and there is no older point to try, so the search closes. It
        // has to be closed before the cursor is stored, since an open search keeps the cursor out
        // of the checkpoint.
        QTest::newRow("replay complete closes the search, then stores the cursor")
            << "replaying-0" << replayComplete("e1", 40) << "e1:40" << "accepted ready bootstrapped" << false << "-"
            << "e1,e1" << "e1:40" << 0 << 0 << QStringList{replayDone};
        // The replay from 500 was available, so 500 becomes the upper bound and the next probe is
        // halfway down to 0, at 250. The four receipts are the first subscription and the probes
        // at 0, 500 and 250, the last one still unanswered.
        QTest::newRow("replay complete probes further down")
            << "replaying-500" << replayComplete("e1", 1000) << "e1:250" << "accepted" << true << "e1:250"
            << "e1,e1,e1,-" << "-" << 0 << 0 << QStringList{searchLine.arg(250)};
    }

    void applied()
    {
        QFETCH(QString, preset);
        QFETCH(QJsonObject, message);
        QFETCH(QString, cursor);
        QFETCH(QString, flags);
        QFETCH(bool, searching);
        QFETCH(QString, probe);
        QFETCH(QString, epochs);
        QFETCH(QString, stored);
        QFETCH(int, ends);
        QFETCH(int, publications);
        QFETCH(QStringList, lines);
        MessageRig rig;
        QVERIFY(rig.prepare(preset));
        // These values are taken after prepare(), because a preset may itself renew the key, send
        // sets and publish. The log capture also starts after it, so the lines of the preset stay
        // out of the comparison.
        const QString keyBefore = rig.state().key;
        const qsizetype sentBefore = rig.socket->sent.size();
        const int publishedBefore = static_cast<int>(rig.published.size());
        log::Capture capture;

        const std::exception_ptr failure = rig.deliver(message);
        QVERIFY2(!failure, describeFailure(failure));
        // Read after the delivery, so that it shows the entry as the message left it.
        const IncomingRealtime::Feed &feed = rig.state();
        QCOMPARE(cursorText(feed.cursor), cursor);
        QStringList set;
        if (feed.accepted)
            set.append("accepted");
        if (feed.ready)
            set.append("ready");
        if (feed.bootstrapped)
            set.append("bootstrapped");
        QCOMPARE(set.join(' '), flags);
        // The upper bound is present exactly as long as a search is open, so it stands for the
        // searching column.
        QCOMPARE(feed.replaySearchHigh.has_value(), searching);
        if (probe == "-") {
            QCOMPARE(rig.socket->sent.size(), sentBefore);
            QCOMPARE(feed.key, keyBefore);
        } else {
            // A probe renews the key and sends every feed again with it.
            QCOMPARE(rig.socket->sent.size(), sentBefore + 1);
            QVERIFY(feed.key != keyBefore);
            // The probe has to show in both places: in the feed, for the next step of the search,
            // and in the set that went out, as the service acts on resumeAfter. The rig has one
            // feed in these rows, so the first item is the right one.
            QCOMPARE(cursorText(feed.requestCursor), probe);
            const QJsonObject item = rig.socket->sent.last().value("items").toArray().at(0).toObject();
            QCOMPARE(item.value("key").toString(), feed.key);
            const QJsonObject resume = item.value("resumeAfter").toObject();
            QCOMPARE(resume.value("epoch").toString() + ":" + QString::number(resume.value("sequence").toInteger()),
                     probe);
        }
        QCOMPARE(rig.acceptedEpochs(), epochs);
        QCOMPARE(rig.checkpointCursor(), stored);
        QCOMPARE(int(rig.feed->checkpoint()->ends.size()), ends);
        QCOMPARE(int(rig.published.size()) - publishedBefore, publications);
        QCOMPARE(feedLines(capture, "incoming.realtime."), lines);
        QCOMPARE(rig.storage->removals, 0);
    }

    // The run resumes after a probe's subscription set only while its connection is current.
    void probeResumesOnlyOnItsConnection()
    {
        // Declared before the feed, as the socket factory appends to it by reference and the list
        // must outlive the feed. It also keeps the first socket alive for inspection after the
        // reconnect.
        QList<std::shared_ptr<ProbingSocket>> sockets;
        IncomingRealtime::Settings settings;
        settings.recordUnavailable = [](const QString &) {};
        settings.endpoint.baseURL = QUrl(QStringLiteral("https://127.0.0.1"));
        // The retry delay is 3600 s written in nanoseconds. No retry by itself can fall within the
        // test, so a second socket can come from nothing but reconnect().
        auto feed = std::make_unique<IncomingRealtime>(
            [](CancellationToken) { return issuedTicket(); },
            [&sockets](const QNetworkRequest &) -> std::shared_ptr<IncomingRealtimeSocket> {
                sockets.append(std::make_shared<ProbingSocket>());
                return sockets.last();
            },
            std::make_shared<MemoryIncomingRealtimeCheckpointStorage>(), []() { return QDateTime::currentDateTimeUtc(); },
            [](const IncomingRealtimeScope &) {}, [](std::int64_t) { return std::uint64_t(3600) * 1000000000ULL; },
            settings);
        log::Capture capture;
        feed->setForegroundScope(QStringLiteral("t1"), QStringLiteral("100"));
        // Waiting for `holding` stops the run at a known point: authenticated, answered with the
        // snapshot, and suspended while sending the probe's set.
        QTRY_VERIFY_WITH_TIMEOUT(!sockets.isEmpty() && sockets.first()->holding, 5000);
        const std::shared_ptr<ProbingSocket> first = sockets.first();
        const QJsonObject probe = first->sent.at(2).value("items").toArray().at(0).toObject();
        QCOMPARE(probe.value("resumeAfter").toObject(), cursorObject("E", 0));

        // The order matters. The connection is replaced first and the held send released
        // afterwards, so the old run wakes up on a socket that is no longer current. The other way
        // round it would rightly go on receiving.
        feed->reconnect();
        first->release->cancel();
        QTRY_VERIFY_WITH_TIMEOUT(sockets.size() == 2 && sockets.at(1)->holding, 5000);
        // That something does not happen cannot be waited for, so the old run gets 100 ms in which
        // a third receive would show up.
        settle(100);
        // The first run never received again on its socket; the new one started afresh.
        QCOMPARE(first->receives, 2);
        QCOMPARE(sockets.size(), 2);
        QCOMPARE(sockets.at(1)->sent.first().value("type").toString(), QStringLiteral("authenticate"));
        QVERIFY(feedLines(capture, "incoming.realtime.unavailable").isEmpty());
        // The feed goes first and the second held send is released afterwards, which also covers a
        // send that returns once its feed is gone. The short wait lets the coroutine run out while
        // the sockets still exist.
        feed.reset();
        sockets.at(1)->release->cancel();
        settle(50);
    }

    void readCursor_data()
    {
        QTest::addColumn<QByteArray>("object");
        QTest::addColumn<QString>("cursor");
        // Whole numbers count whatever their spelling: 12, 12.0 and 1.2e1 all give 12. What
        // matters is the value and that it is a number, so true and "12" are refused further down.
        QTest::newRow("12") << QByteArray(R"({"epoch":"e1","sequence":12})") << "e1:12";
        QTest::newRow("12.0") << QByteArray(R"({"epoch":"e1","sequence":12.0})") << "e1:12";
        QTest::newRow("1.2e1") << QByteArray(R"({"epoch":"e1","sequence":1.2e1})") << "e1:12";
        QTest::newRow("0") << QByteArray(R"({"epoch":"e1","sequence":0})") << "e1:0";
        // The upper limit is the last whole number below 2^53. From 2^53 on a double no longer
        // tells neighbours apart, as 2^53 + 1 becomes 2^53, and sequences could not be compared
        // reliably.
        QTest::newRow("2^53 - 1") << QByteArray(R"({"epoch":"e1","sequence":9007199254740991})")
                                  << "e1:9007199254740991";
        QTest::newRow("12.5") << QByteArray(R"({"epoch":"e1","sequence":12.5})") << "-";
        QTest::newRow("-1") << QByteArray(R"({"epoch":"e1","sequence":-1})") << "-";
        QTest::newRow("true") << QByteArray(R"({"epoch":"e1","sequence":true})") << "-";
        QTest::newRow("2^53") << QByteArray(R"({"epoch":"e1","sequence":9007199254740992})") << "-";
        QTest::newRow("1e300") << QByteArray(R"({"epoch":"e1","sequence":1e300})") << "-";
        QTest::newRow("sequence as text") << QByteArray(R"({"epoch":"e1","sequence":"12"})") << "-";
        QTest::newRow("sequence null") << QByteArray(R"({"epoch":"e1","sequence":null})") << "-";
        QTest::newRow("sequence missing") << QByteArray(R"({"epoch":"e1"})") << "-";
        QTest::newRow("epoch missing") << QByteArray(R"({"sequence":12})") << "-";
        QTest::newRow("epoch not text") << QByteArray(R"({"epoch":1,"sequence":12})") << "-";
        QTest::newRow("empty epoch") << QByteArray(R"({"epoch":"","sequence":12})") << "-";
        // An epoch may have up to 200 characters. The 201 row gets its extra letter from the e at
        // the start of the closing raw string, so the two rows differ by exactly that one
        // character.
        const QByteArray e200(200, 'e');
        QTest::newRow("epoch of 200") << QByteArray(R"({"epoch":")" + e200 + R"(","sequence":1})")
                                      << QString::fromLatin1(e200) + ":1";
        QTest::newRow("epoch of 201") << QByteArray(R"({"epoch":")" + e200 + R"(e","sequence":1})") << "-";
        // é as e and a combining accent: 400 UTF-16 units, 200 characters.
        QString accented;
        for (int i = 0; i < 200; ++i)
            accented += QStringLiteral("e\u0301");
        QTest::newRow("epoch of 200 composed characters")
            << QByteArray(R"({"epoch":")" + accented.toUtf8() + R"(","sequence":1})") << accented + ":1";
        QTest::newRow("epoch of 201 composed characters")
            << QByteArray(R"({"epoch":")" + accented.toUtf8() + R"(e\u0301","sequence":1})") << "-";
    }

    void readCursor()
    {
        QFETCH(QByteArray, object);
        QFETCH(QString, cursor);
        QCOMPARE(cursorText(IncomingRealtime::readCursor(parsed(object))), cursor);
    }

    void readCursorOfNothing() { QVERIFY(!IncomingRealtime::readCursor(std::nullopt)); }

    void terminalEnd_data()
    {
        QTest::addColumn<QJsonObject>("call");
        QTest::addColumn<QJsonObject>("message");
        QTest::addColumn<bool>("end");
        QTest::addColumn<bool>("candidate");
        const QJsonObject call = endedCall();
        const QJsonObject message = upsert("e1", 11, call);
        // Takes seconds before kNow, so a negative number lies ahead: at(180) is 09:57:00 and
        // at(-30) is 10:00:30. kNow is in UTC, so the text ends in Z.
        auto at = [](qint64 secondsBefore) {
            return QJsonObject{{"endedAt", kNow.addSecs(-secondsBefore).toString(Qt::ISODate)}};
        };
        auto audience = [](const QJsonArray &ids) { return QJsonObject{{"extensionIds", ids}}; };
        QTest::newRow("ended 60 s ago") << call << message << true << true;
        // The two columns differ on purpose. A candidate is decided by the phase alone, spelt
        // exactly "ended"; the rows below that expect no end keep the phase and so remain
        // candidates.
        QTest::newRow("phase Ended") << with(call, "phase", "Ended") << message << false << false;
        QTest::newRow("phase ending") << with(call, "phase", "ending") << message << false << false;
        QTest::newRow("phase missing") << with(call, "phase", QJsonValue::Undefined) << message << false << false;
        QTest::newRow("call of another tenant") << with(call, "tenantId", "t2") << message << false << true;
        QTest::newRow("call tenant missing") << with(call, "tenantId", QJsonValue::Undefined) << message << false << true;
        QTest::newRow("hidden leg on the call") << with(call, "reason", "technical_leg_hidden") << message << false << true;
        QTest::newRow("hidden leg on the message") << call << with(message, "reason", "technical_leg_hidden") << false
                                                    << true;
        QTest::newRow("another reason on the call") << with(call, "reason", "no_answer") << message << true << true;
        const QString id200(200, 'c');
        // All three ids are changed together. If just canonicalCallId were altered, the call would
        // be refused for the mismatch and the row would say nothing about the length limit of 200.
        QTest::newRow("canonicalCallId of 200")
            << with(with(call, "canonicalCallId", id200), "id", id200) << with(message, "callId", id200) << true << true;
        const QString id201(201, 'c');
        QTest::newRow("canonicalCallId of 201")
            << with(with(call, "canonicalCallId", id201), "id", id201) << with(message, "callId", id201) << false << true;
        QTest::newRow("canonicalCallId empty")
            << with(with(call, "canonicalCallId", ""), "id", "") << with(message, "callId", "") << false << true;
        QTest::newRow("canonicalCallId not text") << with(call, "canonicalCallId", 1) << message << false << true;
        QTest::newRow("id missing") << with(call, "id", QJsonValue::Undefined) << message << false << true;
        QTest::newRow("id different") << with(call, "id", "c2") << message << false << true;
        QTest::newRow("callId missing on an upsert") << call << with(message, "callId", QJsonValue::Undefined) << false
                                                     << true;
        QTest::newRow("callId different on an upsert") << call << with(message, "callId", "c2") << false << true;
        QTest::newRow("callId different on a remove")
            << call << with(with(message, "type", "telephony.call.remove"), "callId", "c2") << false << true;
        QTest::newRow("callId missing in a snapshot") << call << snapshot("e1", 11, QJsonArray{call}) << true << true;
        QTest::newRow("linkedId empty") << with(call, "linkedId", "") << message << false << true;
        QTest::newRow("linkedId of 201") << with(call, "linkedId", QString(201, 'l')) << message << false << true;
        QTest::newRow("linkedId missing") << with(call, "linkedId", QJsonValue::Undefined) << message << false << true;
        // The list may name the extension with its tenant, t1-100, or alone, 100. The comparison
        // is on text, so 0100 does not stand for 100.
        QTest::newRow("extensionIds t1-100") << with(call, "audience", audience({"t1-100"})) << message << true << true;
        QTest::newRow("extensionIds 100") << with(call, "audience", audience({"200", "100"})) << message << true << true;
        QTest::newRow("extensionIds 0100 only") << with(call, "audience", audience({"0100"})) << message << false << true;
        QTest::newRow("extensionIds of t2-100") << with(call, "audience", audience({"t2-100"})) << message << false
                                                << true;
        // The fitting "100" comes first, and still the number beside it voids the list: it is read
        // as a whole or not at all.
        QTest::newRow("extensionIds holding a number") << with(call, "audience", audience({"100", 100})) << message
                                                       << false << true;
        QTest::newRow("audience without extensionIds") << with(call, "audience", QJsonObject()) << message << false
                                                       << true;
        QTest::newRow("endedAt yesterday") << with(call, "timestamps", QJsonObject{{"endedAt", "yesterday"}}) << message
                                           << false << true;
        QTest::newRow("endedAt missing") << with(call, "timestamps", QJsonObject()) << message << false << true;
        // Both limits include their own value. 180 s ago is accepted and 181 s is not; 30 s ahead
        // is accepted, allowing for clocks that differ a little, and 31 s is not.
        QTest::newRow("ended 180 s ago") << with(call, "timestamps", at(180)) << message << true << true;
        QTest::newRow("ended 181 s ago") << with(call, "timestamps", at(181)) << message << false << true;
        QTest::newRow("ends 30 s ahead") << with(call, "timestamps", at(-30)) << message << true << true;
        QTest::newRow("ends 31 s ahead") << with(call, "timestamps", at(-31)) << message << false << true;
    }

    void terminalEnd()
    {
        QFETCH(QJsonObject, call);
        QFETCH(QJsonObject, message);
        QFETCH(bool, end);
        QFETCH(bool, candidate);
        const QString type = message.value("type").toString();
        const std::optional<IncomingRealtimeEnd> made = IncomingRealtime::terminalEnd(call, scopeOf(), message, type, kNow);
        QCOMPARE(made.has_value(), end);
        // terminalEnds reads the calls from the message itself.
        QJsonObject carrying = type == "telephony.snapshot" ? with(message, "calls", QJsonArray{call})
                                                            : with(message, "call", call);
        QCOMPARE(IncomingRealtime::terminalEnds(carrying, scopeOf(), kNow).size(), std::size_t(end ? 1 : 0));
        QCOMPARE(IncomingRealtime::terminalCandidates({call}).size(), std::size_t(candidate ? 1 : 0));
        // The end keeps the time as the text that came in, not reformatted, so comparing strings
        // is intended.
        if (made)
            QCOMPARE(made->occurredAt, call.value("timestamps").toObject().value("endedAt").toString());
    }

    void terminalEndsOfTheMessage_data()
    {
        QTest::addColumn<QJsonObject>("message");
        QTest::addColumn<int>("ends");
        const QJsonObject message = upsert("e1", 11);
        QTest::newRow("upsert") << message << 1;
        QTest::newRow("message without tenantId") << with(message, "tenantId", QJsonValue::Undefined) << 0;
        QTest::newRow("message of another tenant") << with(message, "tenantId", "t2") << 0;
        QTest::newRow("type missing") << with(message, "type", QJsonValue::Undefined) << 0;
        QTest::newRow("other type") << with(message, "type", "telephony.call.created") << 0;
        QTest::newRow("call not an object") << with(message, "call", QJsonArray{endedCall()}) << 0;
        // Calls are judged one by one: the foreign c2 is left out and does not spoil c1 and c3. A
        // message whose own tenant is missing or wrong yields no ends at all.
        QTest::newRow("snapshot of three, one ended elsewhere")
            << snapshot("e1", 11, QJsonArray{endedCall("c1"), with(endedCall("c2"), "tenantId", "t2"), endedCall("c3")})
            << 2;
        QTest::newRow("snapshot without calls") << with(snapshot("e1", 11), "calls", QJsonValue::Undefined) << 0;
        QTest::newRow("snapshot whose calls are an object") << with(snapshot("e1", 11), "calls", endedCall()) << 0;
    }

    void terminalEndsOfTheMessage()
    {
        QFETCH(QJsonObject, message);
        QFETCH(int, ends);
        QCOMPARE(int(IncomingRealtime::terminalEnds(message, scopeOf(), kNow).size()), ends);
    }

    void endKeys()
    {
        // The milliseconds show that occurredAt keeps the received text; a round trip through
        // whole seconds would lose the .250.
        const QJsonObject call = with(endedCall(), "timestamps", QJsonObject{{"endedAt", "2026-03-01T09:59:00.250Z"}});
        const std::vector<IncomingRealtimeEnd> live = IncomingRealtime::terminalEnds(upsert("e7", 42, call), scopeOf(), kNow);
        QCOMPARE(live.size(), std::size_t(1));
        // The key is made from tenant, call and extension, without epoch or sequence, so the same
        // end is recognised when it arrives again by another route. The linked key has L-c1 in the
        // third place.
        QCOMPARE(live.front().key, IncomingRealtime::digestKey({"t1", "c1", "c1", "100"}));
        QCOMPARE(live.front().linkedKey, std::optional<QString>(IncomingRealtime::digestKey({"t1", "c1", "L-c1", "100"})));
        QCOMPARE(live.front().eventId, "realtime-end:" + IncomingRealtime::digestKey({"ev-42"}));
        QCOMPARE(live.front().occurredAt, QStringLiteral("2026-03-01T09:59:00.250Z"));

        // The same call in a snapshot: same keys, the event id built from the snapshot.
        const std::vector<IncomingRealtimeEnd> listed =
            IncomingRealtime::terminalEnds(snapshot("e7", 42, QJsonArray{call}), scopeOf(), kNow);
        QCOMPARE(listed.size(), std::size_t(1));
        QCOMPARE(listed.front().key, live.front().key);
        QCOMPARE(listed.front().linkedKey, live.front().linkedKey);
        // The event id names the delivery and not the call: the live message uses its own eventId
        // ev-42, the snapshot a text of its epoch, sequence, call and version. Recognising a known
        // end must therefore rest on the keys.
        QVERIFY(listed.front().eventId != live.front().eventId);
        QCOMPARE(listed.front().eventId, "realtime-end:" + IncomingRealtime::digestKey({"snapshot:e7:42:c1:3"}));
    }

    void fallbackEventIds_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QString>("source");
        // Written as raw text because the rows depend on how numbers are spelt. The closing brace
        // is left out, so that snap() can append a version to the call before closing it.
        const QByteArray call =
            R"("tenantId":"t1","phase":"ended","canonicalCallId":"c1","id":"c1","linkedId":"l1",)"
            R"("audience":{"extensionIds":["100"]},"timestamps":{"endedAt":"2026-03-01T09:59:00Z"})";
        auto snap = [&call](const QByteArray &head, const QByteArray &version) {
            return R"({"type":"telephony.snapshot","tenantId":"t1",)" + head + R"("calls":[{)" + call + version + "}]}";
        };
        QTest::newRow("version 3") << snap(R"("epoch":"e7","sequence":42,)", R"(,"version":3)")
                                   << "snapshot:e7:42:c1:3";
        QTest::newRow("no version") << snap(R"("epoch":"e7","sequence":42,)", "") << "snapshot:e7:42:c1:";
        // Numbers are written in their shortest form, so 42.0 and 3.0 give the same event id as 42
        // and 3. Otherwise a change in the sender's formatting would produce a new id for the same
        // end.
        QTest::newRow("numbers written plainly") << snap(R"("epoch":"e7","sequence":42.0,)", R"(,"version":3.0)")
                                                 << "snapshot:e7:42:c1:3";
        QTest::newRow("fractional version") << snap(R"("epoch":"e7","sequence":42,)", R"(,"version":1.5)")
                                            << "snapshot:e7:42:c1:1.5";
        QTest::newRow("text version") << snap(R"("epoch":"e7","sequence":42,)", R"(,"version":"v3")")
                                      << "snapshot:e7:42:c1:v3";
        QTest::newRow("Boolean version") << snap(R"("epoch":"e7","sequence":42,)", R"(,"version":true)")
                                         << "snapshot:e7:42:c1:true";
        // Missing parts become empty but keep their colons, giving snapshot:::c1:3, so the
        // remaining parts stay in their places.
        QTest::newRow("no epoch or sequence") << snap("", R"(,"version":3)") << "snapshot:::c1:3";
        QTest::newRow("empty eventId is the source") << snap(R"("eventId":"","epoch":"e7","sequence":42,)", "") << "";
        QTest::newRow("eventId not text") << snap(R"("eventId":5,"epoch":"e7","sequence":42,)", "")
                                          << "snapshot:e7:42:c1:";
    }

    void fallbackEventIds()
    {
        QFETCH(QByteArray, message);
        QFETCH(QString, source);
        const std::vector<IncomingRealtimeEnd> ends = IncomingRealtime::terminalEnds(parsed(message), scopeOf(), kNow);
        QCOMPARE(ends.size(), std::size_t(1));
        QCOMPARE(ends.front().eventId, "realtime-end:" + IncomingRealtime::digestKey({source}));
    }

    void characterCounts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("count");
        // The count is of characters as a reader sees them, neither code points nor UTF-16 units.
        // The accented a is two units and counts once; the flag is two code points in four units
        // and counts once. The limits on epochs in readCursor rest on the same counting.
        QTest::newRow("empty") << QString() << 0;
        QTest::newRow("ASCII") << QStringLiteral("c1") << 2;
        QTest::newRow("composed accent") << QStringLiteral("Sa\u0303o") << 3;
        QTest::newRow("CR LF is one") << QStringLiteral("a\r\nb") << 3;
        QTest::newRow("flag of two code points") << QStringLiteral("\U0001F1F5\U0001F1F9") << 1;
    }

    void characterCounts()
    {
        QFETCH(QString, text);
        QFETCH(int, count);
        QCOMPARE(int(characterCount(text)), count);
    }

private:
    // The row's message fails the connection (or is ignored) and leaves everything as it was.
    static void changesNothing(bool fails)
    {
        QFETCH(QString, preset);
        QFETCH(QJsonObject, message);
        MessageRig rig;
        QVERIFY(rig.prepare(preset));
        // The state is recorded after the preset and before the capture starts, so neither the
        // sets sent nor the lines logged on the way there count as changes.
        const Observed before = rig.observe();
        log::Capture capture;
        const std::exception_ptr failure = rig.deliver(message);
        if (fails)
            QVERIFY(isInvalidResponse(failure));
        else
            QVERIFY2(!failure, describeFailure(failure));
        // One comparison covers feeds, receipts, checkpoint, saves, sent messages, publications
        // and generation. The check on removals after it is stricter, as it also covers the
        // preset.
        QVERIFY(rig.observe() == before);
        QCOMPARE(rig.storage->removals, 0);
        QVERIFY(rig.feed->checkpoint());
        QCOMPARE(feedLines(capture, "incoming.realtime."), QStringList());
    }

    static const char *describeFailure(const std::exception_ptr &failure)
    {
        // The text is static so that the returned pointer stays valid after the function ends; the
        // next call overwrites it. A null failure is answered with "none" before the rethrow,
        // since rethrowing a null pointer is not allowed.
        static std::string text;
        text = "none";
        if (!failure)
            return text.c_str();
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception &e) {
            text = e.what();
        } catch (...) {
            text = "unknown";
        }
        return text.c_str();
    }
};

// A core application without a GUI is enough, but an application is needed: the coroutines and the
// QTRY waits run on its event loop. The moc file is included below because the class with Q_OBJECT
// is defined in this .cpp.
QTEST_GUILESS_MAIN(TstRealtimeMessages)
#include "tst_realtime_messages.moc"
