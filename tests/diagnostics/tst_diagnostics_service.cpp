// The diagnostics poll and upload over the real service client against the service double:
// what goes over the wire, the poll interval, back-off, policies refused, revision scopes,
// batches, partial acceptance, 409, answers after unbind and the dropped-events report.
#include "diagnostics/mobile_api_requests.h"
#include "diagnostics/mobile_diagnostics.h"

#include "api/client/client_rig.h"
#include "diagnostics_test_support.h"
#include "support/service_double.h"
#include "support/temp_env.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <atomic>

using namespace velmora;
using namespace velmora::test;
using Reply = ServiceDouble::Reply;

namespace {

const QByteArray policyPath = "/api/mobile/v1/diagnostics/policy";
const QByteArray eventsPath = "/api/mobile/v1/diagnostics/events";
const QByteArray contextPath = "/api/mobile/v1/auth/me";

// Leaves out the expiry, so a policy of mode "detailed" built here is incomplete;
// invalidPoliciesRefused relies on that. The defaults are a poll every 60 s and batches of 50.
QJsonObject policyJson(const QString &mode, const QString &revision, qint64 pollAfter = 60, qint64 maxEvents = 50)
{
    return QJsonObject{{"mode", mode}, {"revision", revision}, {"poll_after_seconds", pollAfter},
                       {"max_events", maxEvents}};
}

// Serves both as the double's answer and as the context the tests bind directly, so a confirmation
// names the same user 42, device dev-1 and tenant 7 that were bound before.
QJsonObject contextBody()
{
    const QJsonObject tenant{{"id", 7}, {"name", "Loja Norte"}, {"slug", "loja-norte"}};
    return QJsonObject{
        {"user", QJsonObject{{"id", 42}, {"name", "Ana Lima"}, {"email", "ana@loja.pt"}, {"role", "agent"},
                             {"tenant", tenant}}},
        {"device", QJsonObject{{"id", "dev-1"}, {"installation_id", installationId()}}},
    };
}

QStringList sentIds(const ServiceDouble::Request &request)
{
    QStringList ids;
    for (const QJsonValue &e : request.json().value("events").toArray())
        ids << e.toObject().value("id").toString();
    return ids;
}

// The adapter over the client, counting the calls that have not finished yet.
class CountingRequests final : public MobileDiagnosticsRequests {
public:
    explicit CountingRequests(api::MobileAPI &api) : inner_(api) {}

    QCoro::Task<MobileDiagnosticsPolicyResponse> fetchPolicy(std::optional<QString> revision) override
    {
        // Lives in the coroutine's frame: the count stays raised over the suspension and falls
        // when the coroutine ends, by an answer or by an exception.
        Busy busy(active);
        co_return co_await inner_.fetchPolicy(std::move(revision));
    }
    QCoro::Task<SignedIn> fetchContext() override
    {
        Busy busy(active);
        co_return co_await inner_.fetchContext();
    }
    QCoro::Task<MobileDiagnosticsUploadResponse> uploadEvents(QJsonObject body) override
    {
        Busy busy(active);
        co_return co_await inner_.uploadEvents(std::move(body));
    }

    int active = 0;

private:
    // Holds a reference into the adapter, which therefore has to outlive its running coroutines.
    struct Busy {
        explicit Busy(int &count) : count_(count) { ++count_; }
        ~Busy() { --count_; }
        int &count_;
    };
    MobileAPIDiagnosticsRequests inner_;
};

}  // namespace

class TstDiagnosticsService : public QObject {
    Q_OBJECT

    std::unique_ptr<ServiceDouble> service_;
    std::unique_ptr<ClientRig> rig_;
    std::shared_ptr<CountingRequests> requests_;
    std::unique_ptr<MobileDiagnostics> d_;
    // The test clock. Atomic because Options::now reads it and may be called from another thread
    // than the one that advances it.
    std::atomic<qint64> nowMs_{0};
    QString path_;
    QJsonObject policy_;  // what the double answers with

    QDateTime now() const { return QDateTime::fromMSecsSinceEpoch(nowMs_.load(), Qt::UTC); }
    void advance(qint64 seconds) { nowMs_ += seconds * 1000; }
    MobileDiagnostics::State state() { return d_->snapshot(); }

    // Until the queue and the main loop are idle and no request is in flight, twice in a row.
    bool settle()
    {
        const QDeadlineTimer deadline(15000);
        // No real count is -1, so the first idle round can never end the loop.
        qsizetype last = -1;
        while (!deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            if (!d_->drain(std::chrono::seconds(10)))
                return false;
            // Two signs are read because they cover different stretches: active covers an open
            // call, even one the scheduler has given up, and operationID an operation whose answer
            // is still to be applied.
            const bool busy = requests_->active > 0 || d_->snapshot().operationID;
            const qsizetype seen = service_->requests().size();
            if (!busy && seen == last)
                return true;
            // A busy round wipes the memory, so two idle rounds in a row with the same request
            // count are needed. Counts of 3, 3 end the loop; 3, 4 go on, since a new request came
            // in between.
            last = busy ? -1 : seen;
            if (busy)
                QTest::qWait(2);
        }
        return false;
    }

    void pass()
    {
        // Not forced, so it does just what has fallen due on the test clock.
        d_->refreshPolicy(false);
        QVERIFY(settle());
    }

    // The service answers the poll with policy_, the upload by accepting everything sent, and
    // the context of user 42 on dev-1.
    void routes()
    {
        // Reads policy_ when a request arrives, so a test changes the answer by assigning policy_,
        // without registering the route again.
        service_->on("GET", policyPath, [this](const ServiceDouble::Request &) {
            return Reply::json(200, QJsonObject{{"ok", true}, {"policy", policy_}});
        });
        service_->on("POST", eventsPath, [this](const ServiceDouble::Request &request) {
            // Echoing the sent ids back empties the journal of them; a test that needs its events
            // to stay replaces this route.
            return Reply::json(200, QJsonObject{{"ok", true},
                                                {"accepted_ids", QJsonArray::fromStringList(sentIds(request))},
                                                {"policy", policy_}});
        });
        service_->on("GET", contextPath, Reply::json(200, contextBody()));
    }

    // Starts without binding: events can gather in the journal, but polls and uploads begin with
    // the bind. Tests use the gap to fill the journal first.
    MobileDiagnostics &started()
    {
        MobileDiagnostics::Options o;
        o.journalPath = path_;
        o.now = [this] { return now(); };
        o.loadSession = [] { return std::optional<api::MobileSession>(); };
        o.requests = requests_;
        o.metricSubscription = [](bool) {};
        d_ = std::make_unique<MobileDiagnostics>(o);
        d_->start(*rig_->api->session());
        return *d_;
    }

    void bind()
    {
        api::MobileContext context = api::MobileContext::fromJson(contextBody());
        // Needs a session in the client, which init() provides by signing in. The wait below
        // covers the first poll and upload, so tests that must look at a state in between call
        // d_->bind themselves.
        d_->bind(context, *rig_->api->session());
        QVERIFY(settle());
    }

    void warnings(int count)
    {
        MobileDiagnostics &d = *d_;
        // The index is captured by value because the unit may run after the loop has moved on; the
        // drain below waits until the units are through.
        for (int i = 0; i < count; ++i)
            d.record([&d, i] { d.appendEvent("sip", QStringLiteral("sip.test_%1").arg(i), "warning"); });
        QVERIFY(d.drain(std::chrono::seconds(10)));
    }

    QList<ServiceDouble::Request> polls() const { return service_->requests("GET", policyPath); }
    QList<ServiceDouble::Request> uploads() const { return service_->requests("POST", eventsPath); }

private slots:
    void initTestCase()
    {
        isolateDataHome();
        isolateUserDefaults();
    }

    // Runs before every data row as well as before every plain test, and with a new temporary
    // folder no row finds the journal of another.
    void init()
    {
        service_ = std::make_unique<ServiceDouble>();
        QVERIFY(service_->listen());
        routes();
        rig_ = std::make_unique<ClientRig>();
        rig_->signedIn(makeSession("sess-1", "access-1", "refresh-1"));
        requests_ = std::make_shared<CountingRequests>(*rig_->api);
        path_ = makeTempDir("diagnostics-service") + "/Diagnostics/journal-v1.json";
        nowMs_ = QDateTime(QDate(2026, 3, 1), QTime(12, 0, 0), Qt::UTC).toMSecsSinceEpoch();
        policy_ = policyJson("errors", "12.4", 60);
    }

    void cleanup()
    {
        // Users go before what they use: the diagnostics object holds the adapter, the adapter
        // refers to the client, and the client talks to the double.
        d_.reset();
        requests_.reset();
        rig_.reset();
        service_.reset();
    }

    void pollQueryAndInterval_data()
    {
        QTest::addColumn<QString>("revision");
        QTest::addColumn<qint64>("pollAfter");
        QTest::addColumn<qint64>("delay");
        QTest::addColumn<QByteArray>("query");
        // The interval is held between 30 and 300 s: 0 becomes 30, 45 stays, 100000 becomes 300.
        QTest::newRow("poll_after 0") << "12.4" << qint64(0) << qint64(30) << QByteArray("?revision=12.4");
        QTest::newRow("poll_after 45") << "12.4" << qint64(45) << qint64(45) << QByteArray("?revision=12.4");
        QTest::newRow("poll_after 100000") << "12.4" << qint64(100000) << qint64(300)
                                           << QByteArray("?revision=12.4");
        // A raw + may be read as a space and a raw & would end the parameter, so the revision has
        // to be escaped: "+" to %2B, space to %20, "&" to %26.
        QTest::newRow("revision to encode") << "12.4+b c&d" << qint64(60) << qint64(60)
                                            << QByteArray("?revision=12.4%2Bb%20c%26d");
    }
    void pollQueryAndInterval()
    {
        QFETCH(QString, revision);
        QFETCH(qint64, pollAfter);
        QFETCH(qint64, delay);
        QFETCH(QByteArray, query);
        policy_ = policyJson("errors", revision, pollAfter);
        started();
        bind();
        QCOMPARE(polls().size(), 1);
        QCOMPARE(polls().at(0).target, policyPath);
        QCOMPARE(polls().at(0).header("Authorization"), QByteArray("Bearer access-1"));

        // Checks both sides of the limit. With 45 s the pass at 44 s must stay quiet and the one a
        // second later must poll.
        advance(delay - 1);
        pass();
        QCOMPARE(polls().size(), 1);
        advance(1);
        pass();
        QCOMPARE(polls().size(), 2);
        // By now a policy is held, so its revision goes along in escaped form; the first poll had
        // none to name.
        QCOMPARE(polls().at(1).target, policyPath + query);
        // The client records no request event of its own for the diagnostics endpoints.
        QVERIFY(rig_->diagnostics->events.isEmpty());
    }

    void backOffOverFailingService()
    {
        service_->on("GET", policyPath, Reply::json(500, QJsonObject{{"message", "down"}}));
        started();
        bind();
        // Doubles from 15 s and stops at 900: the seventh value would be 15 * 64 = 960.
        const std::vector<qint64> delays{15, 30, 60, 120, 240, 480, 900, 900, 900};
        for (std::size_t i = 0; i < delays.size(); ++i) {
            QCOMPARE(polls().size(), qsizetype(i + 1));
            const MobileDiagnostics::State s = state();
            // The failure count itself stops at 8, so the ninth failure still reads 8.
            QCOMPARE(s.failures, qint64(std::min<std::size_t>(i + 1, 8)));
            QCOMPARE(s.nextPolicyAt, now().addSecs(delays[i]));
            advance(delays[i] - 1);
            pass();
            QCOMPARE(polls().size(), qsizetype(i + 1));
            advance(1);
            pass();
        }
        // Puts the good answers back. The loop's last pass failed too, hence another full 900 s
        // before the next poll is due.
        routes();
        advance(900);
        pass();
        QCOMPARE(state().failures, qint64(0));
        QVERIFY(state().policyConfirmed);
    }

    void invalidPoliciesRefused_data()
    {
        QTest::addColumn<QJsonObject>("policy");
        // 3 + 254 = 257 bytes, one more than is accepted.
        QTest::newRow("257-byte revision") << policyJson("errors", "12." + QString(254, 'r'));
        QTest::newRow("unknown mode") << policyJson("verbose", "12.5");
        QTest::newRow("detailed without expiry") << policyJson("detailed", "12.5");
    }
    void invalidPoliciesRefused()
    {
        QFETCH(QJsonObject, policy);
        started();
        bind();
        const std::optional<MobileDiagnosticsPolicy> held = state().journal.policy;
        QVERIFY(held);
        policy_ = policy;
        advance(60);
        pass();
        QCOMPARE(polls().size(), 2);
        const MobileDiagnostics::State s = state();
        QCOMPARE(s.failures, qint64(1));
        QCOMPARE(s.journal.policy, held);
        // A refused policy is handled like a failed request: the first failure delays the next
        // poll by 15 s, not by the 60 s of the policy.
        QCOMPARE(s.nextPolicyAt, now().addSecs(15));
    }

    void revisionScope_data()
    {
        QTest::addColumn<QString>("received");
        QTest::addColumn<bool>("reset");
        // The part before the dot decides: 12 to 12 stays in the scope, 12 to 13 leaves it.
        QTest::newRow("12.4 to 12.5") << "12.5" << false;
        QTest::newRow("12.4 to 13.0") << "13.0" << true;
    }
    void revisionScope()
    {
        QFETCH(QString, received);
        QFETCH(bool, reset);
        started();
        // The service keeps what it is sent, so that the journal holds events across the poll.
        service_->on("POST", eventsPath, [this](const ServiceDouble::Request &) {
            return Reply::json(200, QJsonObject{{"ok", true}, {"accepted_ids", QJsonArray()}, {"policy", policy_}});
        });
        bind();
        const qsizetype events = qsizetype(state().journal.events.size());
        // With an empty journal the comparison after the poll would prove nothing.
        QVERIFY(events > 0);
        // The confirmation of a new scope is answered a little later, to look at the reset.
        service_->once("GET", contextPath, Reply::json(200, contextBody()).after(std::chrono::milliseconds(300)));

        policy_ = policyJson("errors", received, 60);
        advance(60);
        // Not pass(): that would wait for the confirmation as well and miss the emptied journal in
        // between.
        d_->refreshPolicy(false);
        if (!reset) {
            QVERIFY(settle());
            QCOMPARE(state().journal.policy->revision, received);
            QCOMPARE(qsizetype(state().journal.events.size()), events);
            QVERIFY(service_->requests("GET", contextPath).isEmpty());
            return;
        }
        // The confirmation request marks the point at which the reset has been carried out; its
        // answer is still held for 300 ms.
        QVERIFY(QTest::qWaitFor([&] { return !service_->requests("GET", contextPath).isEmpty(); }, 5000));
        QCOMPARE(state().journal, MobileDiagnosticsJournal::empty(true));
        QVERIFY(!state().authenticated);
        QVERIFY(settle());
        const MobileDiagnostics::State s = state();
        QVERIFY(s.authenticated);
        QCOMPARE(s.journal.binding->session, QStringLiteral("sess-1"));
        QCOMPARE(polls().last().target, policyPath);  // a new scope polls without a revision
        QCOMPARE(s.journal.policy->revision, received);
    }

    void batchSizes_data()
    {
        QTest::addColumn<qint64>("maxEvents");
        QTest::addColumn<int>("size");
        // The batch is held between 1 and 50: 200 becomes 50, and 0 still sends one event.
        QTest::newRow("max_events 200") << qint64(200) << 50;
        QTest::newRow("max_events 10") << qint64(10) << 10;
        QTest::newRow("max_events 0") << qint64(0) << 1;
    }
    void batchSizes()
    {
        QFETCH(qint64, maxEvents);
        QFETCH(int, size);
        policy_ = policyJson("errors", "12.4", 300, maxEvents);
        started();
        warnings(119);
        QStringList ids;
        for (const MobileDiagnosticEvent &e : state().journal.events)
            ids << e.id;
        // The 119 warnings and the event that the start itself records.
        QCOMPARE(ids.size(), 120);
        bind();
        QCOMPARE(uploads().size(), 1);
        const ServiceDouble::Request &upload = uploads().front();
        QCOMPARE(upload.json().value("policy_revision").toString(), QStringLiteral("12.4"));
        // The oldest events go first, and one bind sends one batch: with max_events 10, 110 of the
        // 120 stay for later uploads.
        QCOMPARE(sentIds(upload), ids.mid(0, size));
        QCOMPARE(qsizetype(state().journal.events.size()), ids.size() - size);
        QVERIFY(!upload.body.contains("access-1") && !upload.body.contains("refresh-1"));
    }

    void twoOfThreeAccepted()
    {
        started();
        warnings(2);
        QStringList ids;
        for (const MobileDiagnosticEvent &e : state().journal.events)
            ids << e.id;
        QCOMPARE(ids.size(), 3);
        // Confirms the first and third event and leaves out the second, which must stay in the
        // journal and go again, alone, after 30 s. The later upload gets the normal route's
        // answer.
        service_->once("POST", eventsPath, Reply::json(200, QJsonObject{{"ok", true},
                                                                         {"accepted_ids", QJsonArray{ids[0], ids[2]}},
                                                                         {"policy", policy_}}));
        bind();
        QCOMPARE(uploads().size(), 1);
        QCOMPARE(sentIds(uploads().at(0)), ids);
        QCOMPARE(state().journal.events.size(), std::size_t(1));

        advance(29);
        pass();
        QCOMPARE(uploads().size(), 1);
        advance(1);
        pass();
        QCOMPARE(uploads().size(), 2);
        QCOMPARE(sentIds(uploads().at(1)), QStringList{ids[1]});
        QVERIFY(state().journal.events.empty());
    }

    void conflictEmptiesBlocksAndConfirms()
    {
        service_->once("POST", eventsPath, Reply::json(409, QJsonObject{{"message", "scope changed"}}));
        service_->once("GET", contextPath, Reply::json(200, contextBody()).after(std::chrono::milliseconds(300)));
        started();
        api::MobileContext context = api::MobileContext::fromJson(contextBody());
        // Bound without settling, since the state to look at lies between the 409 and the delayed
        // confirmation.
        d_->bind(context, *rig_->api->session());
        QVERIFY(QTest::qWaitFor([&] { return !service_->requests("GET", contextPath).isEmpty(); }, 5000));
        QCOMPARE(uploads().size(), 1);
        QCOMPARE(state().journal, MobileDiagnosticsJournal::empty(true));
        QVERIFY(!state().authenticated);
        // A conflict is a change of scope and not a failure, so it starts no back-off.
        QCOMPARE(state().failures, qint64(0));
        QVERIFY(settle());
        QVERIFY(state().authenticated);
        QVERIFY(!state().journal.blockedUntilBind);
    }

    void lateAnswerAfterUnbindIgnored_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("path");
        QTest::newRow("poll") << QByteArray("GET") << policyPath;
        QTest::newRow("upload") << QByteArray("POST") << eventsPath;
    }
    void lateAnswerAfterUnbindIgnored()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, path);
        // Applied, either answer would reset the scope and ask for the context.
        if (method == "GET")
            service_->once(method, path, Reply::json(200, QJsonObject{{"ok", true}, {"policy", policyJson("off", "9")}})
                                             .after(std::chrono::milliseconds(300)));
        else
            service_->once(method, path, Reply::json(409, QJsonObject()).after(std::chrono::milliseconds(300)));
        if (method == "GET") {
            // A policy already held, so that the late answer would be of another scope.
            started();
            bind();
            advance(60);
            d_->refreshPolicy(false);
        } else {
            started();
            api::MobileContext context = api::MobileContext::fromJson(contextBody());
            d_->bind(context, *rig_->api->session());
        }
        QVERIFY(QTest::qWaitFor([&] { return requests_->active > 0 && !service_->requests(method, path).isEmpty(); },
                                5000));
        d_->unbind();
        // Waits for the call itself to finish, so that the checks below run after the late answer
        // has come in.
        QVERIFY(QTest::qWaitFor([&] { return requests_->active == 0; }, 5000));
        QVERIFY(settle());
        const MobileDiagnostics::State s = state();
        QCOMPARE(s.journal, MobileDiagnosticsJournal::empty(true));
        QVERIFY(!s.contextNeedsRefresh);
        QCOMPARE(s.failures, qint64(0));
        QVERIFY(service_->requests("GET", contextPath).isEmpty());
    }

    void dropCountReported()
    {
        started();
        // Lets the start finish first, so that its units are not among the 7 refused ones.
        QVERIFY(d_->drain(std::chrono::seconds(10)));
        refuseUnits(*d_, 7);
        QVERIFY(d_->drain(std::chrono::seconds(10)));
        QCOMPARE(d_->droppedCount(), std::int64_t(7));
        bind();
        QCOMPARE(uploads().size(), 1);
        const QJsonArray sent = uploads().front().json().value("events").toArray();
        // The count turns into one event behind those already in the journal, and the counter goes
        // back to 0 so that the same loss is not reported twice.
        QCOMPARE(sent.last().toObject().value("code").toString(), QStringLiteral("diagnostics.events_dropped"));
        QCOMPARE(sent.last().toObject().value("dropped_count").toInteger(), qint64(7));
        QCOMPARE(d_->droppedCount(), std::int64_t(0));
    }
};

VELMORA_PRIVATE_NETWORK_TEST_MAIN(TstDiagnosticsService)
#include "tst_diagnostics_service.moc"
