// The remote cancel of an incoming call, the detached SIP cleanup and the abandoning of an
// answer attempt, over a scripted engine: which calls a cancel takes down and how, what it leaves
// alone, the pending hold actions it settles, the cleanup's bookkeeping and failure handling.
#include "call_flows_rig.h"

#include "platform/log.h"

using namespace velmora;
using namespace velmora::telephony;
using namespace velmora::telephony::test;
using FinishReason = VelmoraIncomingExecutionLease::FinishReason;

namespace {

// A started lease without a background task or a timer; the reasons it finished with.
std::shared_ptr<VelmoraIncomingExecutionLease> recordingLease(std::shared_ptr<QStringList> reasons)
{
    // The clock stands still at 0 and the scheduler drops its work item, so no timeout can end
    // this lease; what the list receives comes from an explicit finish. The callback holds the
    // list by shared pointer, so it stays valid however long the coordinator keeps the lease.
    auto lease = VelmoraIncomingExecutionLease::make(
        1e12, [] { return 0.0; }, [](std::function<void()>) -> VelmoraBackgroundTaskId { return 1; },
        [](VelmoraBackgroundTaskId) {}, [](double, WorkItem) {},
        [reasons](FinishReason reason) { *reasons << VelmoraIncomingExecutionLease::rawValue(reason); });
    lease->start();
    return lease;
}

// Takes the coordinator's lock for this one read and gives it back on return, so a waiting test
// can poll it without holding the lock between two looks.
std::size_t detachedCount(VelmoraCallCoordinator &c)
{
    VelmoraCoordinatorLockGuard guard(c.lock());
    return c.detachedCleanupIDs(guard.held()).size();
}

// The engine's call commands (what installation asks is left out).
QStringList callCommands(const CallFlowsRig &rig)
{
    QStringList out;
    for (const QString &line : rig.engine->log.lines()) {
        // The first word of a log line is the command and the call id follows, as in "reject c1".
        // The whole line is kept, so a command sent to the wrong call would show up in the
        // comparison.
        const QString command = line.section(' ', 0, 0);
        if (command == QLatin1String("reject") || command == QLatin1String("hangUp"))
            out << line;
    }
    return out;
}

// One "callId state cause" line per notification, in the order received. A missing key reads as an
// empty string, so it changes the line instead of going unnoticed.
QStringList changeLines(const Observed &observed)
{
    QStringList lines;
    for (const QVariantMap &info : observed.received)
        lines << info.value("callId").toString() + ' ' + info.value("state").toString() + ' ' +
                     info.value("cause").toString();
    return lines;
}

}  // namespace

// Qt Test runs a slot once per row of the slot with the same name and "_data" added. Each test
// builds its own rig, so calls, leases and engine logs do not carry over from one row to the next.
class TstRemoteCancel : public QObject {
    Q_OBJECT

private slots:
    // Runs once before the first test, so the folders are already isolated when the first rig is
    // built.
    void initTestCase() { isolateTestFolders(); }

    // Which stored call a cancel takes down, and how its SIP side is closed.
    void cancel_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("direction");
        QTest::addColumn<bool>("visible");
        QTest::addColumn<bool>("answerRequested");
        QTest::addColumn<QString>("cause");
        QTest::addColumn<QString>("identity");  // none, same, central, tenant
        QTest::addColumn<bool>("announce");
        // The one word drives several checks: whether the record is removed, which command the
        // engine gets, and whether the ignored-local-answer line is logged.
        QTest::addColumn<QString>("outcome");   // kept, ignored, or the engine command ("-": none)
        QTest::addColumn<QStringList>("posted");

        // The first "ended" is the new state, the second the cause passed to the cancel. With the
        // cause "cancelled" the line becomes "c1 ended cancelled".
        const QStringList ended{"c1 ended ended"};
        QTest::newRow("unanswered: refused") << "incoming" << "incoming" << true << false << "ended" << "same" << true
                                             << "reject c1" << ended;
        QTest::newRow("no identity given") << "incoming" << "incoming" << true << false << "ended" << "none" << true
                                           << "reject c1" << ended;
        // An active call has already been answered, so it can no longer be refused and its SIP
        // side is closed with a hang-up.
        QTest::newRow("ended while active: hung up") << "active" << "incoming" << true << false << "ended" << "same"
                                                     << true << "hangUp c1" << ended;
        // Refusing is tied to the state "incoming": in the state "ringing" even an unanswered
        // incoming call is hung up.
        QTest::newRow("ringing: hung up") << "ringing" << "incoming" << true << false << "cancelled" << "same" << true
                                          << "hangUp c1" << QStringList{"c1 ended cancelled"};
        // No answer was requested here and the call is still ringing, so the cause "answered"
        // means someone else took it, and the call goes like any other.
        QTest::newRow("answered elsewhere while ringing here")
            << "incoming" << "incoming" << true << false << "answered" << "same" << true << "reject c1"
            << QStringList{"c1 ended answered"};
        // This differs from the row before only in answerRequested. The answer reported may be the
        // local one, so taking the call down would end a call the user has just accepted.
        QTest::newRow("answered, answer requested here") << "incoming" << "incoming" << true << true << "answered"
                                                         << "same" << true << "ignored" << QStringList();
        QTest::newRow("answered, active here") << "active" << "incoming" << true << false << "answered" << "same"
                                               << true << "ignored" << QStringList();
        QTest::newRow("answered, held here") << "held" << "incoming" << true << false << "answered" << "same" << true
                                             << "ignored" << QStringList();
        // The record and its leases still go, but there is neither an engine command nor a
        // notification, although announce is true.
        QTest::newRow("hidden: no SIP command") << "incoming" << "incoming" << false << false << "ended" << "same"
                                                << true << "-" << QStringList();
        // Leaving out the announcement silences only the notification; the SIP side is still
        // refused.
        QTest::newRow("not announced") << "incoming" << "incoming" << true << false << "ended-before-incoming"
                                       << "same" << false << "reject c1" << QStringList();
        // One differing field of the identity is enough to keep the call. The pending rejection
        // under the same call id then stays as well, since the cancel is not meant for it.
        QTest::newRow("other linked id") << "incoming" << "incoming" << true << false << "ended" << "central" << true
                                         << "kept" << QStringList();
        QTest::newRow("other tenant") << "incoming" << "incoming" << true << false << "ended" << "tenant" << true
                                      << "kept" << QStringList();
        // Without an identity there is nothing to mismatch, so here the direction alone keeps the
        // call. The pending rejection still ends: outcome is "kept" but identity is "none", which
        // makes the expected list "remoteEnded".
        QTest::newRow("outgoing call") << "ringing" << "outgoing" << true << false << "ended" << "none" << true
                                       << "kept" << QStringList();
    }

    void cancel()
    {
        QFETCH(QString, state);
        QFETCH(QString, direction);
        QFETCH(bool, visible);
        QFETCH(bool, answerRequested);
        QFETCH(QString, cause);
        QFETCH(QString, identity);
        QFETCH(bool, announce);
        QFETCH(QString, outcome);
        QFETCH(QStringList, posted);

        CallFlowsRig rig;
        VelmoraCallCoordinator &c = *rig.coordinator;
        log::Capture capture;
        VelmoraCallRecord record = makeCallRecord("c1", direction, state);
        record.isVisibleToApp = visible;
        record.answerRequested = answerRequested;
        record.tenantId = QStringLiteral("tenant-1");
        record.centralCallId = QStringLiteral("linked-1");
        rig.store(record);
        auto ringingEnds = std::make_shared<QStringList>();
        auto rejectionEnds = std::make_shared<QStringList>();
        {
            // A ringing lease and a rejection are both planted under c1, each with its own list of
            // reasons, so the checks can tell which of the two the cancel ended. The scope
            // releases the lock before the coordinator is called.
            VelmoraCoordinatorLockGuard guard(c.lock());
            c.incomingRingingLeases(guard.held())["c1"] = {record, recordingLease(ringingEnds)};
            c.incomingRejections(guard.held())["c1"] = {record, recordingLease(rejectionEnds)};
            c.sipReadyIncomingCallIds(guard.held()).insert("c1");
        }
        std::optional<VelmoraIncomingCallIdentity> given;
        if (identity != "none") {
            // Taken from the record after its tenant and linked id were set, so "same" matches in
            // full and the other two kinds differ in exactly one field.
            given = VelmoraIncomingCallIdentity::of(record);
            if (identity == "central")
                given->centralCallId = QStringLiteral("linked-2");
            if (identity == "tenant")
                given->tenantId = QStringLiteral("tenant-2");
        }
        // Has to exist before the cancel, or the notification would be missed.
        Observed changes(VelmoraCallCoordinator::callChangedNotification);
        c.cancelIncomingCall("c1", given, cause, announce);
        rig.settle();

        // The request is logged in every row, also when the call is then kept or the cancel
        // ignored. The search text leaves out the "telephony: " prefix, but the returned lines
        // carry it.
        QCOMPARE(capture.linesStartingWith("incoming.cancel.requested"),
                 QStringList{"telephony: incoming.cancel.requested cause=" + cause});
        // "kept" and "ignored" both leave the record in place; they differ in the
        // ignored-local-answer line and, where an identity was given, in the fate of the pending
        // rejection.
        const bool removed = outcome != "kept" && outcome != "ignored";
        QCOMPARE(!rig.stored("c1"), removed);
        // The hidden row has the outcome "-": the call is removed, yet the expected command list
        // is empty.
        QCOMPARE(callCommands(rig), removed && outcome != "-" ? QStringList{outcome} : QStringList());
        QCOMPARE(changeLines(changes), posted);
        QCOMPARE(capture.linesStartingWith("incoming.cancel.ignored-local-answer").size(), outcome == "ignored" ? 1 : 0);
        QCOMPARE(capture.linesStartingWith("incoming.cancel.removing"),
                 removed ? QStringList{"telephony: incoming.cancel.removing state=" + state} : QStringList());
        // The ringing lease shares the fate of the record: a call that is kept or ignored goes on
        // with its lease unfinished.
        QCOMPARE(*ringingEnds, removed ? QStringList{"remoteEnded"} : QStringList());
        // A matching pending rejection ends whatever happens to the call.
        QCOMPARE(*rejectionEnds, outcome == "kept" && identity != "none" ? QStringList() : QStringList{"remoteEnded"});
        VelmoraCoordinatorLockGuard guard(c.lock());
        QCOMPARE(c.sipReadyIncomingCallIds(guard.held()).count("c1"), removed ? 0u : 1u);
        QCOMPARE(c.callIdsByUUID(guard.held()).count(record.uuid), removed ? 0u : 1u);
        // Holds in every row: where a cleanup sent a command, its identifier has been taken out
        // again by the time the rig has settled.
        QCOMPARE(c.detachedCleanupIDs(guard.held()).size(), std::size_t(0));
    }

    // A cancel for a call id with no record changes nothing but a pending rejection.
    void cancelWithoutARecord()
    {
        CallFlowsRig rig;
        auto rejectionEnds = std::make_shared<QStringList>();
        // Deliberately not stored in the rig; it only supplies the identity and the record beside
        // the rejection's lease.
        const VelmoraCallRecord record = makeCallRecord("c9", "incoming", "incoming");
        {
            VelmoraCoordinatorLockGuard guard(rig.coordinator->lock());
            rig.coordinator->incomingRejections(guard.held())["c9"] = {record, recordingLease(rejectionEnds)};
        }
        rig.coordinator->cancelIncomingCall("c9", VelmoraIncomingCallIdentity::of(record), "ended", true);
        rig.settle();
        QCOMPARE(*rejectionEnds, QStringList{"remoteEnded"});
        QCOMPARE(callCommands(rig), QStringList());
    }

    // The cancelled call's hold actions: one the call system gave up on gets actionTimedOut,
    // an open one is failed and gets callNotFound; the call's answer attempt goes with
    // callNotFound; nothing of their bookkeeping is left.
    void cancelSettlesTheCallsActions()
    {
        CallFlowsRig rig;
        VelmoraCallCoordinator &c = *rig.coordinator;
        const VelmoraCallRecord record = makeCallRecord("c1", "incoming", "incoming");
        rig.store(record);
        // Two hold actions for the same call, one to hold and one to resume, so both ways of
        // settling are seen in a single cancel.
        auto open = std::make_shared<callsystem::SetHeldCallAction>(record.uuid, true);
        auto givenUp = std::make_shared<callsystem::SetHeldCallAction>(record.uuid, false);
        auto answer = std::make_shared<callsystem::AnswerCallAction>(record.uuid);
        Requester openRequester, givenUpRequester, answerRequester;
        QVERIFY(rig.registerRequested(open, openRequester));
        QVERIFY(rig.registerRequested(givenUp, givenUpRequester));
        QVERIFY(rig.registerRequested(answer, answerRequester));
        // Completes the action while its confirmation is still pending. That is the given-up case:
        // the cancel finds it already complete and can only tell the requester.
        givenUp->fulfill();
        // Copies of these items go into the coordinator, and the checks below look at the
        // originals, so a copy has to share its cancelled state with the item it was made from.
        WorkItem openTimeout([] {}), givenUpTimeout([] {}), answerTimeout([] {});
        const auto answerToken = std::make_shared<VelmoraSipCommandToken>();
        {
            VelmoraCoordinatorLockGuard guard(c.lock());
            // Both actions get the same bookkeeping: a command token and a confirmation filed
            // under the action's uuid. The gate carries the record's own generation, which ties
            // the confirmation to this life of the call.
            for (const auto &[action, timeout] : {std::pair{open, openTimeout}, std::pair{givenUp, givenUpTimeout}}) {
                c.registerActionToken(guard.held(), action, std::make_shared<VelmoraSipCommandToken>());
                VelmoraPendingHoldConfirmation confirmation;
                confirmation.gate.actionId = action->uuid();
                confirmation.gate.callId = "c1";
                confirmation.gate.lifecycleGeneration = record.lifecycleGeneration;
                confirmation.record = record;
                confirmation.timeout = timeout;
                c.pendingHoldConfirmations(guard.held())[action->uuid()] = confirmation;
            }
            // Reservations are keyed by call id, so there is room for one of the two actions; the
            // open one holds it.
            c.holdTransitionReservations(guard.held())["c1"] = {open->uuid(), record.lifecycleGeneration, true};
            VelmoraIncomingAnswerAttempt attempt;
            attempt.record = record;
            attempt.action = answer;
            attempt.token = answerToken;
            attempt.timeout = answerTimeout;
            c.incomingAnswerAttempts(guard.held())["c1"] = attempt;
        }
        // There is no settling afterwards: requesters, timeouts and the token are read as soon as
        // the call returns, so the cancel has to deal with them before it returns.
        c.cancelIncomingCall("c1", std::nullopt, "cancelled", true);
        // The counts matter as much as the texts: a requester called a second time would fail here
        // even with the right error.
        QCOMPARE(openRequester.count(), 1);
        QCOMPARE(openRequester.last(), QStringLiteral("callNotFound"));
        QCOMPARE(givenUpRequester.count(), 1);
        QCOMPARE(givenUpRequester.last(), QStringLiteral("actionTimedOut"));
        QCOMPARE(answerRequester.count(), 1);
        QCOMPARE(answerRequester.last(), QStringLiteral("callNotFound"));
        QVERIFY(open->isComplete());
        QVERIFY(answer->isComplete());
        QVERIFY(openTimeout.isCancelled());
        QVERIFY(givenUpTimeout.isCancelled());
        QVERIFY(answerTimeout.isCancelled());
        // Cancelling the timeout alone would not be enough, as the queued answer command could
        // still start for a call that is gone.
        QCOMPARE(answerToken->state(), VelmoraSipCommandToken::State::cancelled);
        QCOMPARE(rig.bookkeepingLeft(), QStringList());
        VelmoraCoordinatorLockGuard guard(c.lock());
        QVERIFY(c.incomingAnswerAttempts(guard.held()).empty());
    }

    // Abandoning an answer attempt: the queued answer of its action goes, its command is
    // cancelled before it starts, its action fails unless its command was accepted, and its
    // requester gets the error once. An attempt of another generation stays.
    void abandonAnswerAttempt_data()
    {
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<bool>("sameGeneration");
        QTest::newRow("command not accepted yet") << false << true;
        QTest::newRow("command accepted") << true << true;
        QTest::newRow("attempt of another generation") << false << false;
    }

    void abandonAnswerAttempt()
    {
        QFETCH(bool, accepted);
        QFETCH(bool, sameGeneration);
        CallFlowsRig rig;
        VelmoraCallCoordinator &c = *rig.coordinator;
        const VelmoraCallRecord record = makeCallRecord("c1", "incoming", "incoming");
        rig.store(record);
        auto answer = std::make_shared<callsystem::AnswerCallAction>(record.uuid);
        Requester requester;
        QVERIFY(rig.registerRequested(answer, requester));
        const auto token = std::make_shared<VelmoraSipCommandToken>();
        WorkItem attemptTimeout([] {}), pendingTimeout([] {});
        {
            VelmoraCoordinatorLockGuard guard(c.lock());
            VelmoraIncomingAnswerAttempt attempt;
            attempt.record = record;
            // A fresh uuid makes the attempt belong to another life of the same call id, which the
            // record passed in below must not touch.
            if (!sameGeneration)
                attempt.record.lifecycleGeneration = uuid::generate();
            attempt.action = answer;
            attempt.token = token;
            attempt.timeout = attemptTimeout;
            attempt.commandAccepted = accepted;
            c.incomingAnswerAttempts(guard.held())["c1"] = attempt;
            // The queued answer carries the call's real generation in every row. In the row with
            // the foreign attempt it therefore stays because the attempt does not match, not
            // because of its own generation.
            c.pendingIncomingAnswers(guard.held())["c1"] = {answer, record.lifecycleGeneration, pendingTimeout};
        }
        // Checked without settling, so the attempt has to be dealt with by the time this returns.
        c.abandonIncomingAnswerAttempt(record, std::make_exception_ptr(VelmoraTelephonyError::actionFailed()));
        QCOMPARE(requester.count(), sameGeneration ? 1 : 0);
        // "never" is what a requester reports as long as it has not been called.
        QCOMPARE(requester.last(), sameGeneration ? QStringLiteral("actionFailed") : QStringLiteral("never"));
        // With the command accepted the action stays open although the requester already has its
        // error; only an action whose command was not accepted is failed here.
        QCOMPARE(answer->isComplete(), sameGeneration && !accepted);
        QCOMPARE(attemptTimeout.isCancelled(), sameGeneration);
        QCOMPARE(pendingTimeout.isCancelled(), sameGeneration);
        // The token was never handed to an executor, so it is still queued when nothing touches
        // it. It is cancelled in both matching rows, whether the command was accepted or not.
        QCOMPARE(token->state(), sameGeneration ? VelmoraSipCommandToken::State::cancelled
                                                : VelmoraSipCommandToken::State::queued);
        VelmoraCoordinatorLockGuard guard(c.lock());
        QCOMPARE(c.incomingAnswerAttempts(guard.held()).size(), sameGeneration ? 0u : 1u);
        QCOMPARE(c.pendingIncomingAnswers(guard.held()).size(), sameGeneration ? 0u : 1u);
    }

    // The cleanup's completion: only the completion of the same generation and executor
    // removes its identifier; a failure also resets network recovery and the handover.
    void cleanupCompletion_data()
    {
        QTest::addColumn<QString>("which");
        QTest::addColumn<bool>("failed");
        QTest::addColumn<bool>("removed");
        QTest::newRow("older generation") << "generation" << false << false;
        QTest::newRow("old executor") << "executor" << false << false;
        // A failure from a replaced executor must not reset the recovery and handover that now
        // belong to the current one.
        QTest::newRow("old executor, failed") << "executor" << true << false;
        QTest::newRow("current") << "current" << false << true;
        QTest::newRow("current, failed") << "current" << true << true;
    }

    void cleanupCompletion()
    {
        QFETCH(QString, which);
        QFETCH(bool, failed);
        QFETCH(bool, removed);
        CallFlowsRig rig;
        VelmoraCallCoordinator &c = *rig.coordinator;
        log::Capture capture;
        const VelmoraCallRecord record = makeCallRecord("c1", "incoming", "incoming");
        const QUuid cleanupId = uuid::generate();
        const QUuid recovery = uuid::generate();
        const QUuid handover = uuid::generate();
        {
            VelmoraCoordinatorLockGuard guard(c.lock());
            c.detachedCleanupIDs(guard.held()).insert(cleanupId);
            // Recovery, handover and changed paths are all filled in beforehand, so an unwanted
            // reset shows as a lost value and a missing one as a value left over.
            c.networkRecoveryID(guard.held()) = recovery;
            c.activeHandoverID(guard.held()) = handover;
            c.changedActivePaths(guard.held())["a1"] = uuid::generate();
            c.changedIncomingPaths(guard.held())["i1"] = uuid::generate();
        }
        VelmoraSipCommandExecutor::Completion completion;
        // A random uuid cannot equal the record's generation, so this row is stale by generation
        // alone; its executor is the current one.
        completion.generation = which == "generation" ? uuid::generate() : record.lifecycleGeneration;
        if (failed)
            completion.error = std::make_exception_ptr(BaresipEngineError::operationFailed(2));
        // The old executor is a separate object with its own engine, while the generation matches,
        // so only the comparison of executors can turn this completion away.
        const std::shared_ptr<VelmoraSipCommandExecutor> executor =
            which == "executor" ? std::make_shared<VelmoraSipCommandExecutor>(std::make_shared<FakeSipEngine>(),
                                                                              "velmora.test.old", uuid::generate())
                                : c.commandExecutor();
        // Called directly, because an executor would not deliver a stale completion on demand.
        c.sipCleanupDidFinish(completion, record, executor, cleanupId, "incoming-cancel-cleanup-failed");

        VelmoraCoordinatorLockGuard guard(c.lock());
        QCOMPARE(c.detachedCleanupIDs(guard.held()).count(cleanupId), removed ? 0u : 1u);
        // True only for "current, failed". For "old executor, failed" it is false: removed is
        // false, so the identifiers have to stay and no failure line is expected.
        const bool reset = removed && failed;
        // A stale completion touches nothing; a failed one clears it all (a successful one
        // hands over to recovery and the handover, which judge for themselves).
        if (!removed || reset) {
            QCOMPARE(c.networkRecoveryID(guard.held()).has_value(), !reset);
            QCOMPARE(c.activeHandoverID(guard.held()).has_value(), !reset);
            QCOMPARE(c.changedActivePaths(guard.held()).empty(), reset);
            QCOMPARE(c.changedIncomingPaths(guard.held()).empty(), reset);
        }
        const QStringList failures = capture.linesStartingWith("sip.cleanup.failed");
        QCOMPARE(failures.size(), reset ? 1 : 0);
        if (reset)
            QVERIFY2(failures[0].startsWith("telephony: sip.cleanup.failed cause=incoming-cancel-cleanup-failed error="),
                     qPrintable(failures[0]));
    }

    // The cleanup through the executor: its identifier is kept while the command runs; the
    // engine's refusal of the command is logged with the cause and the error.
    void cleanupThroughTheExecutor_data()
    {
        QTest::addColumn<bool>("reject");
        QTest::addColumn<int>("code");
        QTest::newRow("refused") << true << 0;
        QTest::newRow("hung up") << false << 0;
        QTest::newRow("engine fails") << true << 22;
    }

    void cleanupThroughTheExecutor()
    {
        QFETCH(bool, reject);
        QFETCH(int, code);
        CallFlowsRig rig;
        VelmoraCallCoordinator &c = *rig.coordinator;
        log::Capture capture;
        const QString command = reject ? QStringLiteral("reject") : QStringLiteral("hangUp");
        // Result and hold are set before the cleanup is submitted; otherwise the command could run
        // through before the test has seen the identifier in place.
        rig.engine->setResult(command, code);
        rig.engine->hold(command);
        const VelmoraCallRecord record = makeCallRecord("c1", "incoming", "incoming");
        // The record is not stored in the rig: the cleanup works from the copy it is given, so it
        // also serves a call that has already been removed.
        c.cleanUpSip(record, reject, "answer-failure-cleanup-failed");
        // Once this returns the engine is inside the command and stays there until released, which
        // makes the count of one below certain rather than a matter of timing.
        QVERIFY(rig.engine->waitUntilHeld(command, 5000));
        QCOMPARE(detachedCount(c), std::size_t(1));
        rig.engine->release(command);
        // Waits with the event loop running, because the identifier goes only after the engine has
        // returned. A failing command has to remove it too, or the count would never reach zero.
        QVERIFY(QTest::qWaitFor([&] { return detachedCount(c) == 0; }, 5000));
        QCOMPARE(callCommands(rig), QStringList{command + " c1"});
        const QStringList failures = capture.linesStartingWith("sip.cleanup.failed");
        QCOMPARE(failures.size(), code ? 1 : 0);
        if (code)
            QVERIFY2(failures[0].startsWith("telephony: sip.cleanup.failed cause=answer-failure-cleanup-failed error="),
                     qPrintable(failures[0]));
    }

    // Without an engine, or with admission closed, nothing is submitted; one line says why.
    void cleanupNotAttempted_data()
    {
        QTest::addColumn<QString>("why");
        QTest::addColumn<QString>("line");
        // The expected lines are given without the "telephony: " prefix, which is added at the
        // comparison.
        QTest::newRow("no engine") << "engine" << "sip.cleanup.unavailable cause=system-reset-cleanup-failed";
        QTest::newRow("admission closed") << "closed" << "sip.cleanup.closed cause=system-reset-cleanup-failed";
    }

    void cleanupNotAttempted()
    {
        QFETCH(QString, why);
        QFETCH(QString, line);
        // For the row "engine" the rig is built without one, which leaves rig.engine null; hence
        // the check before its log is read.
        CallFlowsRig rig(why != "engine");
        VelmoraCallCoordinator &c = *rig.coordinator;
        if (why == "closed") {
            // The guard lives only in this block, so the lock is free again when the cleanup asks
            // whether admission is open.
            VelmoraCoordinatorLockGuard guard(c.lock());
            c.commandAdmissionOpen(guard.held()) = false;
        }
        log::Capture capture;
        c.cleanUpSip(makeCallRecord("c1", "incoming", "incoming"), true, "system-reset-cleanup-failed");
        rig.settle();
        // The short search text matches every cleanup line, so a failure line logged in addition
        // would break the comparison as well.
        QCOMPARE(capture.linesStartingWith("sip.cleanup."), QStringList{"telephony: " + line});
        // An identifier added for a command that was never submitted would have no completion to
        // remove it.
        QCOMPARE(detachedCount(c), std::size_t(0));
        if (rig.engine)
            QCOMPARE(callCommands(rig), QStringList());
    }
};

// Runs the tests under a QCoreApplication, without a GUI. The moc file has to be included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TstRemoteCancel)
#include "tst_remote_cancel.moc"
