// Terminal evidence of ringing incoming calls: the attempt key against cached ends, the
// synchronous query's conditions and log line, and the waiting query's pauses, cancellation
// and time-out, over a feed whose connection runs on a scripted socket.
#include "realtime_rig.h"
#include "scripted_socket.h"

#include "api/models/url_error.h"
#include "platform/uuid.h"
#include "support/child_process.h"

#include <QCoreApplication>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <thread>

using namespace velmora;
using namespace velmora::realtime;
using namespace velmora::test;
using namespace std::chrono_literals;

namespace {

using OptionalText = std::optional<QString>;
using Ends = std::vector<IncomingRealtimeEnd>;
using Evidence = std::optional<VelmoraIncomingAttemptEvidence>;

// The socket factory in EvidenceRig ignores the request it is given, so the scripted sockets never
// dial this loopback address. It only fills in the settings that the feed is built with.
api::ServiceEndpoint endpoint()
{
    api::ServiceEndpoint e;
    e.baseURL = QUrl(QStringLiteral("https://127.0.0.1"));
    e.webDeskOrigin = QStringLiteral("https://desk.velmora.test");
    return e;
}

// The ages are taken from the real clock because the rig's feed reads the same clock. A fixed date
// would grow older than the cache allows. At 12:00:10.250 UTC, agoISO(5) gives 12:00:05.250Z.
QString agoISO(int seconds)
{
    return QDateTime::currentDateTimeUtc().addSecs(-seconds).toString(Qt::ISODateWithMs);
}

// The attempt key of call C (central call id `central`, when given) of tenant t1 to 100.
QString keyOf(const QString &central)
{
    // The order of the parts matters: tenant, call, central call id, extension. Rows that need
    // another extension build their own list, because 100 is fixed here.
    return IncomingRealtime::digestKey({QStringLiteral("t1"), QStringLiteral("C"), central, QStringLiteral("100")});
}

// With its defaults this identity matches an end stored under keyOf("L") for extension 100.
// Passing an empty optional for `central` or `tenant` leaves that part out of the query.
VelmoraIncomingCallIdentity identity(const OptionalText &central = QStringLiteral("L"),
                                     const OptionalText &tenant = QStringLiteral("t1"))
{
    return VelmoraIncomingCallIdentity{QStringLiteral("C"), central, tenant};
}

using ScriptedSocket = ScriptedRealtimeSocket;

// A feed with a memory checkpoint store, tickets at once (or refused as unauthorized) and
// scripted sockets; connect() watches t1/100 and marks its feed accepted.
struct EvidenceRig {
    // The storage is shared between rig and feed, so a test can put a checkpoint into it after the
    // feed has been built and before it connects.
    explicit EvidenceRig(bool unauthorized = false) : storage(std::make_shared<MemoryIncomingRealtimeCheckpointStorage>())
    {
        IncomingRealtime::Settings settings;
        settings.endpoint = endpoint();
        settings.recordUnavailable = [](const QString &) {};
        feed = std::make_unique<IncomingRealtime>(
            [unauthorized](CancellationToken) -> QCoro::Task<std::pair<api::IncomingRealtimeTicket, QString>> {
                // The lambda hands the flag to a static coroutine instead of being one itself. The
                // parameter is copied into the coroutine frame, so the ticket does not depend on
                // how long this lambda lives.
                return ticket(unauthorized);
            },
            [this](const QNetworkRequest &) -> std::shared_ptr<IncomingRealtimeSocket> {
                auto socket = std::make_shared<ScriptedSocket>();
                // Each connection adds one socket. Tests close the newest through back() and count
                // reconnections by the size of the list.
                sockets.push_back(socket);
                return socket;
            },
            storage, []() { return QDateTime::currentDateTimeUtc(); }, [](const IncomingRealtimeScope &) {},
            [this](std::int64_t) { return std::uint64_t(retryMs) * 1000000ULL; }, settings);
    }

    ~EvidenceRig()
    {
        // The feed has to go first. Members are destroyed in reverse order, so without this reset
        // the sockets, the retry delay and the log capture would disappear while a feed whose
        // lambdas hold `this` still existed.
        feed.reset();
        settle(30);
    }

    static QCoro::Task<std::pair<api::IncomingRealtimeTicket, QString>> ticket(bool unauthorized)
    {
        // The co_return below makes this function a coroutine, so the exception is kept in the
        // task and reaches whoever awaits it. The call itself does not throw.
        if (unauthorized)
            throw api::APIError::unauthorized();
        co_return std::make_pair(validTicket(), testSessionId());
    }

    // Replaces the whole stored checkpoint, with no cursors and under the session id that the
    // ticket also carries. Call it before connect(); an end that arrives later goes through
    // rememberEnds() instead.
    void storeEnds(const Ends &ends) { storage->stored = IncomingRealtimeCheckpoint{testSessionId(), {}, ends}; }

    // Watches t1/100 and waits for the authenticated connection; then marks the feed accepted.
    bool connect()
    {
        feed->watch(watchId, QStringLiteral("t1"), QStringLiteral("100"));
        return acceptedAgain();
    }
    // Returns false if no authenticated connection comes within 5 s. The scope must already be
    // watched, because the accepted flag is set by hand on an existing feed entry. Tests call it
    // again after a reconnection or after moving the watch to another extension.
    bool acceptedAgain(const QString &extension = QStringLiteral("100"))
    {
        if (!waitUntil([this] { return feed->authenticatedConnection(); }, 5000))
            return false;
        feedOf(extension).accepted = true;
        return true;
    }
    IncomingRealtime::Feed &feedOf(const QString &extension = QStringLiteral("100"))
    {
        // The scope is dereferenced without a check, so the extension must be a valid one such as
        // 100 or 200.
        return feed->feeds().at(*IncomingRealtimeScope::make(QStringLiteral("t1"), extension));
    }
    // A check that reaches a non-empty cache logs one line, so the number of lines tells how many
    // checks a waiting query has made. An empty cache leaves no line and would make such a count
    // useless.
    QStringList cacheLines() const { return feedLines(capture, QStringLiteral("incoming.realtime.terminal-cache")); }

    std::shared_ptr<MemoryIncomingRealtimeCheckpointStorage> storage;
    std::unique_ptr<IncomingRealtime> feed;
    std::vector<std::shared_ptr<ScriptedSocket>> sockets;
    // In milliseconds; the retry lambda multiplies by 1,000,000 to get nanoseconds, so 300 becomes
    // 300,000,000 ns. The default is one hour, which means no reconnection within a test. The
    // lambda reads the field at each call, so a test may lower it after construction.
    int retryMs = 3600000;
    QUuid watchId = uuid::generate();
    log::Capture capture;
};

// The outcome of a waiting query, filled in when it ends.
struct Outcome {
    // Separates a query that ended without evidence from one that is still waiting; in both cases
    // value and error are empty.
    bool done = false;
    Evidence value;
    std::exception_ptr error;
};

// Task and outcome are taken by value so that the coroutine frame owns them while it is suspended.
// `done` is set last, after the value or the error is in place, so a test that sees it may read
// the rest.
QCoro::Task<void> collect(QCoro::Task<Evidence> task, std::shared_ptr<Outcome> outcome)
{
    try {
        outcome->value = co_await std::move(task);
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->done = true;
}

std::shared_ptr<Outcome> start(IncomingRealtime &feed, const VelmoraIncomingCallIdentity &who,
                               std::shared_ptr<RealtimeTask> cancellation = nullptr)
{
    auto outcome = std::make_shared<Outcome>();
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on without its
    // handle. When start() returns, the query has therefore already run to its first pause or to
    // its end.
    collect(feed.incomingAttemptEvidence(who, QStringLiteral("100"), std::move(cancellation)), outcome);
    return outcome;
}

// "none", "evidence:EVENT", "cancelled", "timedOut" or "other".
QString describe(const Outcome &outcome)
{
    // Check `done` before calling this: an outcome that is still open has neither error nor value
    // and would also read as "none".
    if (outcome.error) {
        try {
            std::rethrow_exception(outcome.error);
        } catch (const CancellationError &) {
            return QStringLiteral("cancelled");
        } catch (const api::URLError &e) {
            return e.code() == api::URLError::Code::timedOut ? QStringLiteral("timedOut") : QStringLiteral("other");
        } catch (...) {
            return QStringLiteral("other");
        }
    }
    return outcome.value ? QStringLiteral("evidence:") + outcome.value->eventId.value_or(QString())
                         : QStringLiteral("none");
}

}  // namespace

Q_DECLARE_METATYPE(Ends)

class TstRealtimeEvidence : public QObject {
    Q_OBJECT

private slots:
    void terminalEvidence_data()
    {
        QTest::addColumn<Ends>("ends");
        QTest::addColumn<OptionalText>("central");
        QTest::addColumn<QString>("eventId");      // empty: no evidence
        QTest::addColumn<QString>("logged");       // empty: no line
        // Both ages are young enough to stay in the cache. They differ so that the row with two
        // matching ends can tell the older from the newer.
        const QString recent = agoISO(5);
        const QString older = agoISO(20);
        QTest::newRow("linkedKey with the central call id")
            << Ends{{QString(64, 'a'), "e1", recent, keyOf("L")}} << OptionalText("L") << "e1" << "matched=true";
        // The end is the same as in the row above, but the query lacks "L", so the key it looks
        // for is not the stored linkedKey. The cache is not empty, hence a line with
        // matched=false.
        QTest::newRow("without the central call id, not through linkedKey")
            << Ends{{QString(64, 'a'), "e1", recent, keyOf("L")}} << OptionalText() << "" << "matched=false";
        // Without a central call id the call id takes its place in the key: the stored key digests
        // t1, C, C, 100.
        QTest::newRow("without the central call id, through key")
            << Ends{{keyOf("C"), "e2", recent, std::nullopt}} << OptionalText() << "e2" << "matched=true";
        // The first end matches by key and is 20 s old, the second matches by linkedKey and is 5 s
        // old. Both kinds of match compete in one lookup, and e-old is expected.
        QTest::newRow("two matching ends: the older one")
            << Ends{{keyOf("L"), "e-old", older, std::nullopt}, {QString(64, 'b'), "e-new", recent, keyOf("L")}}
            << OptionalText("L") << "e-old" << "matched=true";
        QTest::newRow("181 s old: pruned, no line")
            << Ends{{keyOf("L"), "e3", agoISO(181), std::nullopt}} << OptionalText("L") << "" << "";
        QTest::newRow("empty cache: no line") << Ends{} << OptionalText("L") << "" << "";
        // The digest differs from keyOf("L") in the extension alone, 200 instead of 100, which is
        // enough to prevent a match.
        QTest::newRow("another extension's key")
            << Ends{{IncomingRealtime::digestKey({"t1", "C", "L", "200"}), "e4", recent, std::nullopt}}
            << OptionalText("L") << "" << "matched=false";
    }

    void terminalEvidence()
    {
        QFETCH(Ends, ends);
        QFETCH(OptionalText, central);
        QFETCH(QString, eventId);
        QFETCH(QString, logged);
        EvidenceRig rig;
        rig.storeEnds(ends);
        QVERIFY(rig.connect());
        const Evidence evidence = rig.feed->terminalEvidence(identity(central), QStringLiteral("100"));
        QCOMPARE(evidence.has_value(), !eventId.isEmpty());
        if (evidence) {
            QCOMPARE(evidence->terminal, VelmoraIncomingAttemptTerminal::ended);
            QCOMPARE(evidence->eventId, OptionalText(eventId));
            // Finds the stored end behind the evidence. The lookup cannot miss, since the event id
            // was compared just above with one that the row itself stores. The time must come back
            // as the same text, not reformatted.
            const auto source = std::find_if(ends.begin(), ends.end(),
                                             [&](const IncomingRealtimeEnd &e) { return e.eventId == eventId; });
            QCOMPARE(evidence->occurredAt, OptionalText(source->occurredAt));
        }
        const QStringList expected =
            logged.isEmpty() ? QStringList() : QStringList{QStringLiteral("incoming.realtime.terminal-cache ") + logged};
        QCOMPARE(rig.cacheLines(), expected);
        // The expired end must be gone from the feed's checkpoint, not merely skipped by the
        // query. Rows that never store e3 pass this trivially.
        for (const IncomingRealtimeEnd &end : rig.feed->checkpoint()->ends)
            QVERIFY(end.eventId != QStringLiteral("e3"));
    }

    // The synchronous query's conditions besides the cache: the scope, the connection and the
    // feed's acceptance.
    void noEvidenceWithoutItsConditions_data()
    {
        QTest::addColumn<QString>("condition");
        QTest::newRow("no tenant") << "no-tenant";
        QTest::newRow("invalid extension") << "invalid-extension";
        QTest::newRow("feed not accepted") << "not-accepted";
        QTest::newRow("no feed for the scope") << "no-feed";
    }

    void noEvidenceWithoutItsConditions()
    {
        QFETCH(QString, condition);
        EvidenceRig rig;
        // This end matches identity() and would give evidence on a connected, accepted feed. Each
        // row then breaks one condition, so a result of none can be put down to that condition.
        rig.storeEnds({{keyOf("L"), "e1", agoISO(5), std::nullopt}});
        QVERIFY(rig.connect());
        QString extension = QStringLiteral("100");
        VelmoraIncomingCallIdentity who = identity();
        if (condition == "no-tenant")
            who.tenantId.reset();
        if (condition == "invalid-extension")
            extension = QStringLiteral("10 0");
        if (condition == "not-accepted")
            rig.feedOf().accepted = false;
        // Watching again under the same id moves the watch from 100 to 200. The connection is up
        // and the feed of 200 is accepted, so what t1/100 lacks is a feed of its own.
        if (condition == "no-feed") {
            rig.feed->watch(rig.watchId, QStringLiteral("t1"), QStringLiteral("200"));
            QVERIFY(rig.acceptedAgain(QStringLiteral("200")));
        }
        QVERIFY(!rig.feed->terminalEvidence(who, extension));
        QVERIFY(rig.cacheLines().isEmpty());
    }

    // None without any pause: an invalid scope, no feed although the end is cached, a
    // bootstrapped feed without a match.
    void noneAtOnce_data()
    {
        QTest::addColumn<QString>("condition");
        QTest::newRow("no tenant") << "no-tenant";
        QTest::newRow("cached end, no feed") << "no-feed";
        QTest::newRow("bootstrapped, no match") << "bootstrapped";
    }

    void noneAtOnce()
    {
        QFETCH(QString, condition);
        EvidenceRig rig;
        // The bootstrapped row needs an end that does not match, or the query would return
        // evidence. The other rows store a matching end to show that it is not used.
        rig.storeEnds({{keyOf(condition == "bootstrapped" ? "X" : "L"), "e1", agoISO(5), std::nullopt}});
        QVERIFY(rig.connect());
        VelmoraIncomingCallIdentity who = identity();
        if (condition == "no-tenant")
            who.tenantId.reset();
        if (condition == "no-feed")
            rig.feed->unwatch(rig.watchId);
        if (condition == "bootstrapped")
            rig.feedOf().bootstrapped = true;
        QCoro::Task<Evidence> query = rig.feed->incomingAttemptEvidence(who, QStringLiteral("100"));
        // A ready task means that the coroutine ran to its end inside the call, without a single
        // pause. waitFor() below then just takes the result.
        QVERIFY(query.isReady());
        QVERIFY(!QCoro::waitFor(query));
    }

    void answersAtOnceWhenTheEndIsCached()
    {
        EvidenceRig rig;
        rig.storeEnds({{keyOf("L"), "e1", agoISO(5), std::nullopt}});
        QVERIFY(rig.connect());
        QCoro::Task<Evidence> query = rig.feed->incomingAttemptEvidence(identity(), QStringLiteral("100"));
        QVERIFY(query.isReady());
        QCOMPARE(QCoro::waitFor(query)->eventId, OptionalText("e1"));
    }

    // Connection down: the synchronous query gives none; the waiting one returns the evidence
    // once the connection is authenticated again and the feed accepted.
    void connectionDownThenAcceptedAgain()
    {
        EvidenceRig rig;
        // Set before the socket is closed, so that the retry uses it. The 300 ms leave time to see
        // the connection down, query synchronously and start the waiting query before the second
        // connection comes up.
        rig.retryMs = 300;
        rig.storeEnds({{keyOf("L"), "e1", agoISO(5), std::nullopt}});
        QVERIFY(rig.connect());
        rig.sockets.back()->close();
        QVERIFY(waitUntil([&] { return !rig.feed->authenticatedConnection(); }, 2000));
        QVERIFY(!rig.feed->terminalEvidence(identity(), QStringLiteral("100")));

        const auto outcome = start(*rig.feed, identity());
        QVERIFY(!outcome->done);
        QVERIFY(rig.acceptedAgain());
        QVERIFY(waitUntil([&] { return outcome->done; }, 2000));
        QCOMPARE(describe(*outcome), QStringLiteral("evidence:e1"));
        // One socket for the first connection and one for the reconnection; a third would mean an
        // extra attempt.
        QCOMPARE(rig.sockets.size(), std::size_t(2));
    }

    void connectionDownTimesOut()
    {
        EvidenceRig rig;
        rig.storeEnds({{keyOf("L"), "e1", agoISO(5), std::nullopt}});
        QVERIFY(rig.connect());
        // The retry delay stays at its default of an hour, so no second connection appears and the
        // query has to use up its whole wait, even though a matching end is stored.
        rig.sockets.back()->close();
        QVERIFY(waitUntil([&] { return !rig.feed->authenticatedConnection(); }, 2000));
        const auto outcome = start(*rig.feed, identity());
        QVERIFY(waitUntil([&] { return outcome->done; }, 10000));
        QCOMPARE(describe(*outcome), QStringLiteral("timedOut"));
    }

    // Accepted, not bootstrapped, a non-empty cache without a match: one check at once and one
    // after each of the first 59 pauses, then the time-out with no further check.
    void sixtyPausesThenTimedOut()
    {
        EvidenceRig rig;
        // The end must not match, yet it must be there: with an empty cache the checks would log
        // nothing and could not be counted.
        rig.storeEnds({{keyOf("X"), "e-other", agoISO(5), std::nullopt}});
        QVERIFY(rig.connect());
        const auto outcome = start(*rig.feed, identity());
        QVERIFY(waitUntil([&] { return outcome->done; }, 10000));
        QCOMPARE(describe(*outcome), QStringLiteral("timedOut"));
        // One check at the start plus 59 after pauses makes 60 lines. A check after the last pause
        // would make it 61.
        QCOMPARE(rig.cacheLines().size(), 60);
        settle(120);
        QCOMPARE(rig.cacheLines().size(), 60);
    }

    void endArrivingDuringTheWaitIsSeenAtTheNextCheck()
    {
        EvidenceRig rig;
        rig.storeEnds({{keyOf("X"), "e-other", agoISO(5), std::nullopt}});
        QVERIFY(rig.connect());
        const auto outcome = start(*rig.feed, identity());
        QVERIFY(waitUntil([&] { return rig.cacheLines().size() >= 2; }, 5000));
        // Nothing returns to the event loop between this count and rememberEnds(), so no check can
        // slip in between. The next check is the first to see the new end, which is why exactly
        // one more line is expected.
        const qsizetype checksBefore = rig.cacheLines().size();
        QVERIFY(rig.feed->rememberEnds({{keyOf("L"), "e1", agoISO(1), std::nullopt}}));
        QVERIFY(waitUntil([&] { return outcome->done; }, 2000));
        QCOMPARE(describe(*outcome), QStringLiteral("evidence:e1"));
        const QStringList lines = rig.cacheLines();
        QCOMPARE(lines.size(), checksBefore + 1);
        QCOMPARE(lines.last(), QStringLiteral("incoming.realtime.terminal-cache matched=true"));
    }

    void cancellation_data()
    {
        QTest::addColumn<bool>("beforeTheQuery");
        QTest::newRow("before the query") << true;
        QTest::newRow("during a pause") << false;
    }

    void cancellation()
    {
        QFETCH(bool, beforeTheQuery);
        EvidenceRig rig;
        rig.storeEnds({{keyOf("X"), "e-other", agoISO(5), std::nullopt}});
        QVERIFY(rig.connect());
        auto cancel = std::make_shared<RealtimeTask>();
        // Cancelling before the start must prevent even the first check, hence the zero lines
        // expected at the end of this test.
        if (beforeTheQuery)
            cancel->cancel();
        const auto outcome = start(*rig.feed, identity(), cancel);
        if (!beforeTheQuery) {
            QVERIFY(waitUntil([&] { return rig.cacheLines().size() >= 2; }, 5000));
            cancel->cancel();
        }
        QVERIFY(waitUntil([&] { return outcome->done; }, 2000));
        QCOMPARE(describe(*outcome), QStringLiteral("cancelled"));
        // Two lines mean the first check and one after a pause. The count stays at two because a
        // cancelled pause ends the query without another look at the cache.
        QCOMPARE(rig.cacheLines().size(), beforeTheQuery ? 0 : 2);
    }

    // The application's event loop ends while a query pauses: the query ends as cancelled
    // before the loop returns, instead of staying suspended with what it holds.
    void theEndOfTheEventLoopEndsAWaitingQuery()
    {
        EvidenceRig rig;
        rig.storeEnds({{keyOf("X"), "e-other", agoISO(5), std::nullopt}});
        QVERIFY(rig.connect());
        const auto outcome = start(*rig.feed, identity());
        QVERIFY(waitUntil([&] { return rig.cacheLines().size() >= 2; }, 5000));
        QVERIFY(!outcome->done);
        // quit() has no effect before exec() runs, so it is queued as a zero timer that fires once
        // the loop has started.
        QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
        QCoreApplication::exec();
        // Checked straight after exec() returns, with no further waiting, because the query must
        // have ended inside the loop.
        QVERIFY(outcome->done);
        QCOMPARE(describe(*outcome), QStringLiteral("cancelled"));
    }

    // A ticket refused as unauthorized (after the client's refresh) resets the feed: the watch
    // is gone and the next query answers none at once.
    void unauthorizedTicketDropsTheWatch()
    {
        EvidenceRig rig(true);
        rig.storeEnds({{keyOf("L"), "e1", agoISO(5), std::nullopt}});
        rig.feed->watch(rig.watchId, QStringLiteral("t1"), QStringLiteral("100"));
        // connect() cannot be used here, as no ticket means no authenticated connection. The
        // emptied list of watches is the sign that the refusal has been handled.
        QVERIFY(waitUntil([&] { return rig.feed->watches().empty(); }, 5000));
        QCoro::Task<Evidence> query = rig.feed->incomingAttemptEvidence(identity(), QStringLiteral("100"));
        QVERIFY(query.isReady());
        QVERIFY(!QCoro::waitFor(query));
    }

    void offTheMainThreadStopsTheProcess()
    {
        const ProcessEnd end =
            runToEnd(QCoreApplication::applicationFilePath(), {QStringLiteral("--evidence-off-main-thread")}, 20000);
        QVERIFY(end.finished);
        QVERIFY2(end.crashed, end.output.constData());
        // A crash alone could have another cause. The message ties it to the thread check in
        // terminalEvidence().
        QVERIFY2(end.output.contains("IncomingRealtime::terminalEvidence called off the main thread"),
                 end.output.constData());
    }
};

// With --evidence-off-main-thread the program asks for evidence from another thread (which must
// stop it); otherwise it runs the tests.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc > 1 && QByteArray(argv[1]) == "--evidence-off-main-thread") {
        EvidenceRig rig;
        // The rig is built on the main thread, so the query is the one call made from the wrong
        // one. The reference to the rig stays valid because the thread is joined before the rig
        // goes.
        std::thread other([&rig]() { rig.feed->terminalEvidence(identity(), QStringLiteral("100")); });
        other.join();
        // Reached only if the call came back; the parent test then sees a normal exit and fails on
        // its `crashed` check.
        return 0;
    }
    TstRealtimeEvidence tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}
#include "tst_realtime_evidence.moc"
