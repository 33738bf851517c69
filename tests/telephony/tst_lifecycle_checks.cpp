// The coordinator's incoming lifecycle checks over a fake evidence source: one shared query per
// call incarnation, the rules that confirm an end, the scope-ended notification, the foreground
// expiry, the checks that stop the process off the main thread, and a feed whose session was
// refused.
#include "coordinator_rig.h"

#include "api/models/api_error.h"
#include "platform/log.h"
#include "realtime/incoming_realtime.h"
#include "realtime/realtime_checkpoint_keychain.h"
#include "realtime/realtime_ticket_request.h"
#include "../realtime/scripted_socket.h"
#include "support/child_process.h"

#include <QCoro/QCoroTimer>

#include <thread>

using namespace velmora;
using namespace velmora::telephony;
using namespace velmora::telephony::test;
using velmora::test::ProcessEnd;
using velmora::test::runToEnd;
using velmora::test::waitUntil;
using namespace std::chrono_literals;

namespace {

using Evidence = std::optional<VelmoraIncomingAttemptEvidence>;
using Terminal = VelmoraIncomingAttemptTerminal;

// Answers `answer` (or throws `failure`), after `release()` when held; records who was asked.
struct FakeSource {
    Evidence answer;
    std::exception_ptr failure;
    // While `held` is true a question stays open until `released` is set, which lets a test change
    // the record, cancel the token or start a second check in between. With `held` false the
    // answer comes without a suspension.
    bool held = false;
    bool released = false;
    QStringList asked;  // "callId extension"

    // The callable keeps a raw pointer to this object and reads its fields when a question runs,
    // so a test may set `answer`, `failure` or `held` after the coordinator has been wired, but
    // the source must not be moved.
    std::function<QCoro::Task<Evidence>(VelmoraIncomingCallIdentity, QString)> function()
    {
        return [this](VelmoraIncomingCallIdentity identity, QString extension) {
            return run(this, std::move(identity), std::move(extension));
        };
    }
    // A static coroutine with by-value parameters: the coroutine frame owns the identity and the
    // extension, so they survive the suspension below. A coroutine lambda would keep its captures
    // in the closure instead and depend on that closure staying alive.
    static QCoro::Task<Evidence> run(FakeSource *source, VelmoraIncomingCallIdentity identity, QString extension)
    {
        // Recorded before the first suspension, so a question shows up in `asked` even while it is
        // held.
        source->asked << identity.callId + ' ' + extension;
        while (source->held && !source->released)
            co_await QCoro::sleepFor(5ms);
        // Looked at after the hold and before the answer, so a set failure wins over a set answer.
        // The exception_ptr can be rethrown for each further question until the test clears it.
        if (source->failure)
            std::rethrow_exception(source->failure);
        co_return source->answer;
    }
};

// A coordinator over the fake source whose call-flow entries only record what they were given.
struct LifecycleRig {
    CoordinatorRig base;
    FakeSource source;
    QStringList cancels;    // "callId cause announce"
    QStringList observed;   // "callId extension terminal eventId"
    QStringList failed;     // "callId cause"
    QStringList restarted;  // call ids
    // The value `ringingNow` returns. It is on the same scale as a record's `signallingDeadline`,
    // in seconds, and stands still unless a test moves it.
    double now = 0;
    log::Capture capture;

    // The coordinator already exists here because `base` is initialised before the body runs. Each
    // entry set below captures `this`, so the rig has to stay where it was built.
    LifecycleRig()
    {
        VelmoraCallCoordinator &c = *base.coordinator;
        c.injected.checkIncomingTerminal = source.function();
        c.injected.makeSignallingPathSource = nullptr;
        c.injected.ringingNow = [this] { return now; };
        c.injected.incomingAttemptObserved = [this](const VelmoraIncomingCallIdentity &identity, const QString &extension,
                                                    const VelmoraIncomingAttemptEvidence &evidence) {
            // A missing event id is written as "-" here, while the coordinator's own log line
            // writes "injected" for the same case.
            observed << QStringLiteral("%1 %2 %3 %4")
                            .arg(identity.callId, extension, realtime::terminalName(evidence.terminal),
                                 evidence.eventId.value_or("-"));
        };
        c.incomingLifecycleFlows.cancelIncomingCall = [this](const QString &callId,
                                                             const std::optional<VelmoraIncomingCallIdentity> &identity,
                                                             const QString &cause, bool announce) {
            // A failed QVERIFY returns from this lambda, not from the test, so a wrong or absent
            // identity marks the test as failed and also leaves its line out of `cancels`. The
            // stub leaves the record in the store.
            QVERIFY(identity && identity->callId == callId);
            cancels << QStringLiteral("%1 %2 %3").arg(callId, cause, announce ? "true" : "false");
        };
        c.incomingLifecycleFlows.failIncomingCall = [this](const VelmoraCallRecord &record, const QString &cause) {
            failed << record.callId + ' ' + cause;
            // Unlike the cancel stub, this one takes the record out of the call table. `calls()`
            // wants the guard's `held()` as proof that the lock is taken, so the guard has to come
            // first.
            VelmoraCoordinatorLockGuard guard(base.coordinator->lock());
            base.coordinator->calls(guard.held()).erase(record.callId);
        };
        // Replaces just the flow entry, so a restart is noted and starts no polling. Tests that
        // want the real checks call the coordinator's own `startIncomingLifecycleChecks`.
        c.incomingLifecycleFlows.startIncomingLifecycleChecks = [this](const VelmoraCallRecord &record) {
            restarted << record.callId;
        };
    }

    // Stores the record and returns a copy. A test that edits the copy must store it again,
    // otherwise the coordinator still sees the first version. The defaults put the call in scope
    // T/201, and a tenant of nullopt gives a call without a scope.
    VelmoraCallRecord ringing(const QString &callId, const std::optional<QString> &tenant = QStringLiteral("T"),
                              const QString &to = QStringLiteral("201"))
    {
        VelmoraCallRecord r = testRecord(callId);
        r.tenantId = tenant;
        r.to = to;
        r.centralCallId = QStringLiteral("central-") + callId;
        base.store(r);
        return r;
    }
    // Cuts each captured line after its first ": " and keeps the rest whole, including any later
    // ": ". The expected texts in `evidenceRules_data` therefore start at the event name.
    QStringList confirmedLines() const
    {
        QStringList out;
        for (const QString &line : capture.linesStartingWith("incoming.lifecycle.terminal-confirmed"))
            out << line.section(": ", 1);
        return out;
    }
};

// Shared between a test and the coroutine that fills it. `done` is set last, so once it is true
// `value` and `error` are final.
struct Outcome {
    bool done = false;
    bool value = false;
    std::exception_ptr error;
};

// Holds the outcome by shared pointer because a test that fails a QVERIFY returns early, while
// this coroutine may still be waiting and will write to the outcome later. Exceptions are caught
// and kept as data, so a failing check still ends with `done` set.
QCoro::Task<void> collect(QCoro::Task<bool> task, std::shared_ptr<Outcome> outcome)
{
    try {
        outcome->value = co_await std::move(task);
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->done = true;
}

// Starts the check and returns without waiting for it. QCoro tasks begin running when they are
// created and continue after the Task object is dropped, so the check has already run up to its
// first suspension when this returns. `twoChecksShareOneQuery` counts the queries right after the
// calls and relies on that.
std::shared_ptr<Outcome> confirm(VelmoraCallCoordinator &coordinator, const VelmoraCallRecord &record,
                                 CancellationToken cancellation = {})
{
    auto outcome = std::make_shared<Outcome>();
    collect(coordinator.confirmIncomingTerminal(record, cancellation), outcome);
    return outcome;
}

// The error is tested before the value, because `value` stays false when the check threw and would
// otherwise read as a plain "false".
QString describe(const Outcome &outcome)
{
    if (!outcome.done)
        return QStringLiteral("running");
    if (outcome.error)
        return kindOf(outcome.error);
    return outcome.value ? QStringLiteral("true") : QStringLiteral("false");
}

// The time is the same fixed text for each evidence, and the recorded lines leave it out, so no
// expectation depends on it.
VelmoraIncomingAttemptEvidence evidence(Terminal terminal, const std::optional<QString> &eventId = {})
{
    return VelmoraIncomingAttemptEvidence{terminal, eventId, QStringLiteral("2026-12-31T17:00:00Z")};
}

// Posts with a null sender, so the tests using it show that the coordinator acts on the user info
// and does not need a particular sender. `feedEndCancelsTheRingingCall` posts the same two keys
// with the feed as sender.
void postScopeEnded(const QVariantMap &userInfo)
{
    NotificationCenter::defaultCenter().post(QString::fromLatin1(VelmoraCallCoordinator::incomingRealtimeEndedNotification),
                                             nullptr, userInfo);
}

}  // namespace

// Needed for QTest to carry this type as a data column and for QFETCH to read it back. The macro
// has to stand outside any namespace.
Q_DECLARE_METATYPE(Evidence)

class TstLifecycleChecks : public QObject {
    Q_OBJECT

private slots:
    void twoChecksShareOneQuery()
    {
        LifecycleRig rig;
        const VelmoraCallRecord record = rig.ringing("C1");
        rig.source.answer = evidence(Terminal::cancelled, QStringLiteral("ev-1"));
        // Holding the answer keeps the first query open, so the second check finds it running and
        // has something to join.
        rig.source.held = true;
        const auto first = confirm(*rig.base.coordinator, record);
        const auto second = confirm(*rig.base.coordinator, record);
        QCOMPARE(rig.base.coordinator->incomingLifecycleQueryCount(), std::size_t(1));
        rig.source.released = true;
        QVERIFY(waitUntil([&] { return first->done && second->done; }, 2000));
        QCOMPARE(rig.source.asked, QStringList{"C1 201"});
        // Both checks wait on the same evidence, but just one reports true, and the end is
        // cancelled and observed once. If both reported true, two callers could each act on a
        // single end.
        QCOMPARE(QStringList({describe(*first), describe(*second)}), QStringList({"true", "false"}));
        QCOMPARE(rig.cancels, QStringList{"C1 cancelled true"});
        QCOMPARE(rig.observed, QStringList{"C1 201 cancelled ev-1"});
        // The entry goes away with its query. If it stayed, a later check of this incarnation
        // would join a finished query instead of asking again.
        QCOMPARE(rig.base.coordinator->incomingLifecycleQueryCount(), std::size_t(0));
    }

    void evidenceRules_data()
    {
        QTest::addColumn<Evidence>("answer");
        QTest::addColumn<bool>("answerRequested");
        QTest::addColumn<QString>("result");
        QTest::addColumn<QString>("cancel");    // empty: none
        QTest::addColumn<QString>("logged");    // empty: none
        QTest::newRow("cancelled") << Evidence(evidence(Terminal::cancelled, QStringLiteral("ev-1"))) << false << "true"
                                   << "C1 cancelled true"
                                   << "incoming.lifecycle.terminal-confirmed source=events state=cancelled proof=ev-1";
        // The device asked to answer this call itself, so evidence of an answer does not mean that
        // somebody else took it. The check is false and nothing is cancelled. The next row has the
        // same evidence without the request and does end the call.
        QTest::newRow("answered, answer requested here")
            << Evidence(evidence(Terminal::answered, QStringLiteral("ev-2"))) << true << "false" << "" << "";
        QTest::newRow("answered elsewhere") << Evidence(evidence(Terminal::answered, QStringLiteral("ev-2"))) << false
                                            << "true" << "C1 answered true"
                                            << "incoming.lifecycle.terminal-confirmed source=events state=answered proof=ev-2";
        // An end counts even though an answer was requested here, since that exception covers
        // `answered` alone. Without an event id the log says proof=injected.
        QTest::newRow("ended without an event id") << Evidence(evidence(Terminal::ended)) << true << "true"
                                                   << "C1 ended true"
                                                   << "incoming.lifecycle.terminal-confirmed source=events state=ended proof=injected";
        QTest::newRow("no evidence") << Evidence() << false << "false" << "" << "";
    }

    void evidenceRules()
    {
        QFETCH(Evidence, answer);
        QFETCH(bool, answerRequested);
        QFETCH(QString, result);
        QFETCH(QString, cancel);
        QFETCH(QString, logged);
        LifecycleRig rig;
        VelmoraCallRecord record = rig.ringing("C1");
        record.answerRequested = answerRequested;
        // Stored again after the change, so the argument and the current record agree on
        // `answerRequested` and the result does not depend on which of them the coordinator reads.
        rig.base.store(record);
        rig.source.answer = answer;
        const auto outcome = confirm(*rig.base.coordinator, record);
        QVERIFY(waitUntil([&] { return outcome->done; }, 2000));
        QCOMPARE(describe(*outcome), result);
        QCOMPARE(rig.cancels, cancel.isEmpty() ? QStringList() : QStringList{cancel});
        // Observation and cancelling go together: one observed attempt for a confirmed end, none
        // when the check is false.
        QCOMPARE(rig.observed.size(), cancel.isEmpty() ? 0 : 1);
        QCOMPARE(rig.confirmedLines(), logged.isEmpty() ? QStringList() : QStringList{logged});
        QCOMPARE(rig.base.coordinator->incomingLifecycleQueryCount(), std::size_t(0));
    }

    // A failing source fails the check (the query removed); the next check asks again.
    void failingSourceFailsTheCheck()
    {
        LifecycleRig rig;
        const VelmoraCallRecord record = rig.ringing("C1");
        // The error comes from the source and no token is cancelled here, so this shows that the
        // source's own exception reaches the caller unchanged.
        rig.source.failure = std::make_exception_ptr(CancellationError());
        const auto outcome = confirm(*rig.base.coordinator, record);
        QVERIFY(waitUntil([&] { return outcome->done; }, 2000));
        QCOMPARE(describe(*outcome), QStringLiteral("cancellation"));
        QCOMPARE(rig.base.coordinator->incomingLifecycleQueryCount(), std::size_t(0));
        // With the failure cleared the source still has no answer, so the second check is false
        // and cancels nothing. What matters is the count of two questions: a failed query is not
        // kept and reused.
        rig.source.failure = nullptr;
        const auto again = confirm(*rig.base.coordinator, record);
        QVERIFY(waitUntil([&] { return again->done; }, 2000));
        QCOMPARE(rig.source.asked.size(), 2);
        QVERIFY(rig.cancels.isEmpty());
    }

    void falseAtOnce_data()
    {
        QTest::addColumn<QString>("condition");
        QTest::newRow("no evidence source") << "no-source";
        QTest::newRow("record not current") << "not-current";
    }

    void falseAtOnce()
    {
        QFETCH(QString, condition);
        LifecycleRig rig;
        VelmoraCallRecord record = rig.ringing("C1");
        // Evidence that would confirm an end is ready, so a false result must come from the
        // condition under test and not from a lack of evidence.
        rig.source.answer = evidence(Terminal::cancelled, QStringLiteral("ev-1"));
        if (condition == "no-source")
            rig.base.coordinator->injected.checkIncomingTerminal = {};
        // Only the local copy gets a new generation. The stored record keeps the old one, so the
        // argument names an incarnation that is no longer current.
        if (condition == "not-current")
            record.lifecycleGeneration = uuid::generate();
        QCoro::Task<bool> check = rig.base.coordinator->confirmIncomingTerminal(record);
        // Ready without the event loop having run, which proves that the check finished without
        // suspending. A `waitFor` alone would also accept a check that took its time.
        QVERIFY(check.isReady());
        QVERIFY(!QCoro::waitFor(check));
        QVERIFY(rig.source.asked.isEmpty());
        QVERIFY(rig.cancels.isEmpty());
    }

    // A record that changed while its query ran is never cancelled on that query's evidence.
    void changedWhileTheQueryRan_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("replaced by a new incarnation") << "replaced";
        QTest::newRow("answered here") << "active";
        QTest::newRow("removed") << "removed";
    }

    void changedWhileTheQueryRan()
    {
        QFETCH(QString, change);
        LifecycleRig rig;
        const VelmoraCallRecord record = rig.ringing("C1");
        rig.source.answer = evidence(Terminal::ended, QStringLiteral("ev-1"));
        rig.source.held = true;
        const auto outcome = confirm(*rig.base.coordinator, record);
        // The change is made from a copy of the record the query was started with, so the three
        // variants differ from it in one respect each: the generation, the state, or being in the
        // table at all.
        VelmoraCallRecord changed = record;
        if (change == "replaced") {
            changed.lifecycleGeneration = uuid::generate();
            rig.base.store(changed);
        } else if (change == "active") {
            changed.state = QStringLiteral("active");
            rig.base.store(changed);
        } else {
            VelmoraCoordinatorLockGuard guard(rig.base.coordinator->lock());
            rig.base.coordinator->calls(guard.held()).erase(record.callId);
        }
        // Released after the change, so the query returns `ended` for a record that no longer
        // matches. The coordinator has to look at the record again after the wait, because what it
        // saw before the question is out of date.
        rig.source.released = true;
        QVERIFY(waitUntil([&] { return outcome->done; }, 2000));
        QCOMPARE(describe(*outcome), QStringLiteral("false"));
        QVERIFY(rig.cancels.isEmpty());
        QVERIFY(rig.observed.isEmpty());
        QCOMPARE(rig.base.coordinator->incomingLifecycleQueryCount(), std::size_t(0));
    }

    void cancelledWhileWaiting()
    {
        LifecycleRig rig;
        const VelmoraCallRecord record = rig.ringing("C1");
        rig.source.answer = evidence(Terminal::ended, QStringLiteral("ev-1"));
        rig.source.held = true;
        CancellationToken cancellation;
        const auto outcome = confirm(*rig.base.coordinator, record, cancellation);
        // The token was passed by value, and cancelling this copy still reaches the waiting check.
        // Cancel and release both happen before the event loop runs again, so the evidence is
        // available when the check resumes, and cancellation must still win over it.
        cancellation.cancel();
        rig.source.released = true;
        QVERIFY(waitUntil([&] { return outcome->done; }, 2000));
        QCOMPARE(describe(*outcome), QStringLiteral("cancellation"));
        QVERIFY(rig.cancels.isEmpty());
        QCOMPARE(rig.base.coordinator->incomingLifecycleQueryCount(), std::size_t(0));
    }

    // Tenant T, extension 201: only the ringing incoming calls of that scope are checked.
    void scopeEndedChecksTheScopesRingingCalls()
    {
        LifecycleRig rig;
        // Starting the coordinator registers the observer for the scope-ended notification.
        // Without it the post below would reach nobody.
        rig.base.coordinator->start();
        QVERIFY(rig.base.coordinator->hasIncomingRealtimeObserver());
        // A is the plain match. B has another extension, C no tenant, D another tenant, E is
        // already active and F is hidden from the app, so none of these five may be asked about.
        rig.ringing("A");
        rig.ringing("B", QStringLiteral("T"), QStringLiteral("202"));
        rig.ringing("C", std::nullopt);
        rig.ringing("D", QStringLiteral("U"));
        VelmoraCallRecord active = rig.ringing("E");
        active.state = QStringLiteral("active");
        rig.base.store(active);
        VelmoraCallRecord hidden = rig.ringing("F");
        hidden.isVisibleToApp = false;
        rig.base.store(hidden);
        // The state "incoming" counts as ringing too, so G is checked along with A and two cancels
        // are expected.
        VelmoraCallRecord incoming = rig.ringing("G");
        incoming.state = QStringLiteral("incoming");
        rig.base.store(incoming);
        rig.source.answer = evidence(Terminal::ended, QStringLiteral("ev-9"));

        postScopeEnded({{"tenant", "T"}, {"extensionNumber", "201"}});
        QVERIFY(waitUntil([&] { return rig.cancels.size() == 2; }, 2000));
        // Two cancels satisfy the wait above, so this pause gives an unwanted third question time
        // to appear. The lists are then sorted because the test does not fix the order in which
        // the calls are checked.
        QTest::qWait(50);
        rig.source.asked.sort();
        QCOMPARE(rig.source.asked, QStringList({"A 201", "G 201"}));
        rig.cancels.sort();
        QCOMPARE(rig.cancels, QStringList({"A ended true", "G ended true"}));
    }

    void scopeEndedWithoutAScopeDoesNothing_data()
    {
        QTest::addColumn<QVariantMap>("userInfo");
        QTest::newRow("no user info") << QVariantMap();
        QTest::newRow("invalid tenant") << QVariantMap{{"tenant", "T U"}, {"extensionNumber", "201"}};
        // The number 201 would become the text "201" in a lenient QVariant conversion and would
        // then match call A. The row pins that the value has to be a string already.
        QTest::newRow("extension not a text") << QVariantMap{{"tenant", "T"}, {"extensionNumber", 201}};
    }

    void scopeEndedWithoutAScopeDoesNothing()
    {
        QFETCH(QVariantMap, userInfo);
        LifecycleRig rig;
        rig.base.coordinator->start();
        // A lies in scope T/201, so a loosely read scope would find a call to ask about, and the
        // empty list below means something.
        rig.ringing("A");
        rig.source.answer = evidence(Terminal::ended, QStringLiteral("ev-9"));
        postScopeEnded(userInfo);
        QTest::qWait(80);
        QVERIFY(rig.source.asked.isEmpty());
    }

    void foregroundExpiry_data()
    {
        QTest::addColumn<double>("elapsed");
        QTest::addColumn<bool>("expires");
        // The limit is inclusive. With a deadline of 100, a clock of 130 expires the call and
        // 129.9 does not.
        QTest::newRow("deadline + 30 s") << 30.0 << true;
        QTest::newRow("deadline + 29.9 s") << 29.9 << false;
    }

    void foregroundExpiry()
    {
        QFETCH(double, elapsed);
        QFETCH(bool, expires);
        LifecycleRig rig;
        const VelmoraCallRecord record = rig.ringing("C1");
        // An outgoing call in the same table. It appears in none of the lists in either row, so
        // the expiry leaves it alone.
        VelmoraCallRecord outgoing = testRecord("O1", QStringLiteral("outgoing"));
        rig.base.store(outgoing);
        rig.now = record.signallingDeadline + elapsed;
        rig.source.answer = std::nullopt;
        rig.base.coordinator->expireStaleRingingCalls();
        QTest::qWait(50);
        // The two paths exclude each other. An expired call is failed without a question or a
        // restart, while a call still in time is asked about once and has its checks restarted.
        QCOMPARE(rig.failed, expires ? QStringList{"C1 incoming-ringing-expired"} : QStringList());
        QCOMPARE(rig.restarted, expires ? QStringList() : QStringList{"C1"});
        QCOMPARE(rig.source.asked, expires ? QStringList() : QStringList{"C1 201"});
    }

    // After the feed's session is refused (a ticket 401 after the refresh) its reset drops the
    // watch, and the next check of the call answers false at once.
    void refusedFeedSessionAnswersFalseAtOnce()
    {
        LifecycleRig rig;
        realtime::IncomingRealtime::Settings settings;
        settings.endpoint.baseURL = QUrl(QStringLiteral("https://127.0.0.1"));
        settings.endpoint.webDeskOrigin = QStringLiteral("https://desk.velmora.test");
        settings.recordUnavailable = [](const QString &) {};
        int tickets = 0;
        realtime::IncomingRealtime feed(
            [&tickets](CancellationToken) -> QCoro::Task<std::pair<api::IncomingRealtimeTicket, QString>> {
                ++tickets;
                return refusedTicket();
            },
            [](const QNetworkRequest &) -> std::shared_ptr<realtime::IncomingRealtimeSocket> { return nullptr; },
            std::make_shared<realtime::MemoryIncomingRealtimeCheckpointStorage>(),
            [] { return QDateTime::currentDateTimeUtc(); }, [](const realtime::IncomingRealtimeScope &) {},
            &realtime::IncomingRealtime::defaultRetryDelay, settings);
        VelmoraCallCoordinator &c = *rig.base.coordinator;
        int asked = 0;
        // Counts the questions and hands them on to the real feed, so the test can tell a false
        // that came from the feed from a false given before the feed was asked.
        c.injected.checkIncomingTerminal = [&feed, &asked](VelmoraIncomingCallIdentity identity, QString extension) {
            ++asked;
            return feed.incomingAttemptEvidence(identity, extension);
        };
        c.injected.watchIncomingRealtime = [&feed](const VelmoraIncomingCallIdentity &identity,
                                                   const QString &extension, const QUuid &watchId) {
            feed.watch(watchId, identity.tenantId, extension);
        };
        feed.setForeground(false);
        const VelmoraCallRecord record = rig.ringing("C1");
        c.startIncomingLifecycleChecks(record);
        // Checked without running the event loop: the watch is placed during
        // `startIncomingLifecycleChecks` itself. The wait that follows then sees the refusal
        // remove it.
        QCOMPARE(feed.watches().size(), std::size_t(1));
        QVERIFY(waitUntil([&] { return feed.watches().empty(); }, 5000));
        // A single ticket request means that the feed did not try again after the refusal.
        QCOMPARE(tickets, 1);
        const int askedByPolls = asked;  // the checks' own poll asks as well
        QCoro::Task<bool> check = c.confirmIncomingTerminal(record);
        QVERIFY(check.isReady());
        QVERIFY(!QCoro::waitFor(check));
        // Exactly one more question, so this check did get through to the feed, and its immediate
        // false is the feed's answer for a scope that is no longer watched.
        QCOMPARE(asked, askedByPolls + 1);
        QVERIFY(rig.cancels.isEmpty());
    }

    // A ringing call admitted for t1/100 is watched on a feed over a scripted socket; an end
    // the feed learns for that scope reaches the coordinator through the scope-ended
    // notification, which confirms it from the cache at once and cancels the call.
    void feedEndCancelsTheRingingCall_data()
    {
        QTest::addColumn<int>("age");
        QTest::addColumn<bool>("cancels");
        QTest::newRow("ended now") << 0 << true;
        QTest::newRow("ended 181 s ago") << 181 << false;
    }

    void feedEndCancelsTheRingingCall()
    {
        QFETCH(int, age);
        QFETCH(bool, cancels);
        LifecycleRig rig;
        // Kept in a variable of its own because the test later reads the stored checkpoint through
        // it, past the checkpoint store.
        storage::VelmoraKeychainStore feedKeychain(QStringLiteral("velmora.test.realtime"),
                                                   std::make_shared<storage::MemoryKeychainBackend>());
        auto checkpointStore = std::make_shared<realtime::IncomingRealtimeKeychain>(feedKeychain);
        realtime::IncomingRealtime::Settings settings;
        settings.endpoint.baseURL = QUrl(QStringLiteral("https://127.0.0.1"));
        settings.endpoint.webDeskOrigin = QStringLiteral("https://desk.velmora.test");
        settings.recordUnavailable = [](const QString &) {};
        // Declared empty and filled in the next statement, because the scope-ended callback
        // captures this variable and passes `feed.get()` as the sender. The retry delay given to
        // the feed is 3600 seconds in nanoseconds, which keeps reconnects out of the test.
        std::unique_ptr<realtime::IncomingRealtime> feed;
        feed = std::make_unique<realtime::IncomingRealtime>(
            [](CancellationToken) { return issuedTicket(); },
            [](const QNetworkRequest &) -> std::shared_ptr<realtime::IncomingRealtimeSocket> {
                return std::make_shared<velmora::test::ScriptedRealtimeSocket>();
            },
            checkpointStore, [] { return QDateTime::currentDateTimeUtc(); },
            [&feed](const realtime::IncomingRealtimeScope &scope) {
                NotificationCenter::defaultCenter().post(
                    QString::fromLatin1(VelmoraCallCoordinator::incomingRealtimeEndedNotification), feed.get(),
                    QVariantMap{{"tenant", scope.tenant()}, {"extensionNumber", scope.extensionNumber()}});
            },
            [](std::int64_t) { return std::uint64_t(3600) * 1000000000ULL; }, settings);
        feed->setForeground(false);
        realtime::IncomingRealtime *watched = feed.get();
        VelmoraCallCoordinator &c = *rig.base.coordinator;
        // The checks' poll asks too; its question must be answered before the feed goes.
        auto asking = std::make_shared<int>(0);
        // The captures are used again after the co_await and live in the closure, so the function
        // object that was called must stay alive until its question ends.
        c.injected.checkIncomingTerminal = [watched, asking](VelmoraIncomingCallIdentity identity,
                                                             QString extension) -> QCoro::Task<Evidence> {
            ++*asking;
            Evidence evidence;
            // The exception is set aside and rethrown after the counter has gone down. Without
            // that, a failed question would leave `asking` above zero and the wait before the
            // feed's removal would time out.
            std::exception_ptr failure;
            try {
                evidence = co_await watched->incomingAttemptEvidence(identity, extension);
            } catch (...) {
                failure = std::current_exception();
            }
            --*asking;
            if (failure)
                std::rethrow_exception(failure);
            co_return evidence;
        };
        c.injected.watchIncomingRealtime = [watched](const VelmoraIncomingCallIdentity &identity,
                                                     const QString &extension, const QUuid &watchId) {
            watched->watch(watchId, identity.tenantId, extension);
        };
        c.injected.unwatchIncomingRealtime = [watched](const QUuid &watchId) { watched->unwatch(watchId); };
        c.start();

        VelmoraCallRecord offered = testRecord("C");
        offered.tenantId = QStringLiteral("t1");
        offered.to = QStringLiteral("100");
        // Differs from the call id "C" on purpose: the end built below carries two digests, one
        // over C/C and one over C/L, and equal ids would make them the same.
        offered.centralCallId = QStringLiteral("L");
        VelmoraCallRecord record;
        {
            // The guard's block ends before the checks are started, so the lock is free by then.
            // The record that admission returns is the one used from here on, not `offered`.
            VelmoraCoordinatorLockGuard guard(c.lock());
            record = c.admitIncomingCall(guard.held(), offered.callId, offered);
        }
        c.startIncomingLifecycleChecks(record);
        QVERIFY(waitUntil([&] { return feed->authenticatedConnection(); }, 5000));
        const auto scope = realtime::IncomingRealtimeScope::make(QStringLiteral("t1"), QStringLiteral("100"));
        // Sets the flag directly instead of scripting a message on the socket. `at()` needs the
        // scope's entry to exist already, which is why this comes after the watch and the
        // connection.
        feed->feeds().at(*scope).accepted = true;

        // The age is subtracted from the current time: 0 gives an end that just happened, 181 one
        // that is about three minutes old and must no longer cancel the call.
        const QString occurredAt = QDateTime::currentDateTimeUtc().addSecs(-age).toString(Qt::ISODateWithMs);
        const realtime::IncomingRealtimeEnd end{realtime::IncomingRealtime::digestKey({"t1", "C", "C", "100"}),
                                                QStringLiteral("ev-end-1"), occurredAt,
                                                realtime::IncomingRealtime::digestKey({"t1", "C", "L", "100"})};
        // Remembered first, published second. The notification makes the coordinator ask the feed,
        // and in the reverse order that question would find no end in the cache.
        feed->rememberEnds({end});
        feed->publish()(*scope);
        if (cancels)
            QVERIFY(waitUntil([&] { return !rig.cancels.isEmpty(); }, 2000));
        // Gives an unwanted cancel time to show up. In the 181 s row there is no event to wait
        // for, so this pause is the whole test of absence.
        QTest::qWait(100);
        QCOMPARE(rig.cancels, cancels ? QStringList{"C ended true"} : QStringList());
        QCOMPARE(rig.observed, cancels ? QStringList{"C 100 ended ev-end-1"} : QStringList());
        // Answered from the cache without a pause.
        const QStringList cacheLines = rig.capture.linesStartingWith("incoming.realtime.terminal-cache");
        QCOMPARE(cacheLines.size(), cancels ? 1 : 0);
        if (cancels) {
            // The checkpoint is written through the store, so pending writes are drained before
            // the raw bytes are read. Comparing the decoded ends shows that the remembered end was
            // also persisted.
            QVERIFY(checkpointStore->drain(std::chrono::milliseconds(5000)));
            const std::optional<QByteArray> stored = feedKeychain.read(QStringLiteral("incoming-realtime-v1"));
            QVERIFY(stored);
            const realtime::IncomingRealtimeCheckpoint checkpoint = realtime::IncomingRealtimeCheckpoint::decoded(*stored);
            QCOMPARE(checkpoint.ends, std::vector<realtime::IncomingRealtimeEnd>{end});
        }
        // The order matters: finishing the ringing stops the checks, the wait lets open questions
        // return, and after that the feed can go. The entries above hold a raw pointer to it, so a
        // question still open at `reset()` would resume on a destroyed object.
        c.finishIncomingRinging(record, VelmoraIncomingExecutionLease::FinishReason::nativeEnded);
        QVERIFY(waitUntil([&] { return *asking == 0; }, 5000));
        feed.reset();
        QTest::qWait(30);
    }

    void offTheMainThreadStopsTheProcess_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("check") << "--check-off-main-thread"
                               << QByteArray("VelmoraCallCoordinator.confirmIncomingTerminal(_:) must run on the main thread");
        QTest::newRow("expiry") << "--expire-off-main-thread"
                                << QByteArray("VelmoraCallCoordinator.expireStaleRingingCalls() must run on the main thread");
    }

    void offTheMainThreadStopsTheProcess()
    {
        QFETCH(QString, operation);
        QFETCH(QByteArray, message);
        // Runs this same program again with the operation as its argument, which `main` handles
        // before any test starts. A child process is needed because the expected stop would end
        // the test run itself.
        const ProcessEnd end = runToEnd(QCoreApplication::applicationFilePath(), {operation}, 20000);
        QVERIFY(end.finished);
        // An ordinary exit is a failure here: `main` returns 0 when the operation came back from
        // the other thread. The message check then ties the crash to the intended guard and not to
        // some other fault.
        QVERIFY2(end.crashed, end.output.constData());
        QVERIFY2(end.output.contains(message), end.output.constData());
    }

private:
    static QCoro::Task<std::pair<api::IncomingRealtimeTicket, QString>> issuedTicket()
    {
        // A ticket the feed can accept: it carries the expected prefix and expires 60 s from now,
        // well beyond the test's waits for the connection.
        api::IncomingRealtimeTicket t;
        const QDateTime now = QDateTime::currentDateTimeUtc();
        t.ok = true;
        t.ticket = realtime::realtimeTicketPrefix() + QStringLiteral("lifecycle-ticket");
        t.expiresAt = now.addSecs(60).toString(Qt::ISODateWithMs);
        t.websocketUrl = QStringLiteral("wss://127.0.0.1/realtime/v1");
        t.protocol = QStringLiteral("velmora.realtime.v1");
        co_return std::make_pair(t, QStringLiteral("sess-lifecycle"));
    }
    static QCoro::Task<std::pair<api::IncomingRealtimeTicket, QString>> refusedTicket()
    {
        throw api::APIError::unauthorized();
        // Not reached, but the co_return makes this function a coroutine. The exception is
        // therefore kept in the Task and thrown at the co_await, as a refused request would be,
        // instead of leaving the call itself.
        co_return {};
    }
};

// With --check-off-main-thread or --expire-off-main-thread the program runs that operation from
// another thread (which must stop it); otherwise it runs the tests.
int main(int argc, char **argv)
{
    // Created before the mode is looked at, because the rig in the child process needs the
    // application object as much as the tests do.
    QCoreApplication app(argc, argv);
    const QByteArray mode = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    if (mode == "--check-off-main-thread" || mode == "--expire-off-main-thread") {
        LifecycleRig rig;
        // Built on the main thread, so the operation itself is the only coordinator call made from
        // the other one.
        const VelmoraCallRecord record = rig.ringing("C1");
        std::thread other([&rig, &record, mode]() {
            if (mode == "--check-off-main-thread")
                rig.base.coordinator->confirmIncomingTerminal(record);
            else
                rig.base.coordinator->expireStaleRingingCalls();
        });
        other.join();
        return 0;
    }
    TstLifecycleChecks tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}
#include "tst_lifecycle_checks.moc"
