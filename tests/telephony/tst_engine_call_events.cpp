// The engine's call events as the coordinator applies them: hold flags, states, the call
// system's connected and ended reports, pending rejections, the offline device, the deferred
// answer, the ringing lease and answer attempts, and events that find nothing.
#include "call_flows_rig.h"

#include "platform/log.h"

#include <QTest>

#include <thread>

using namespace velmora;
using namespace velmora::telephony;
using namespace velmora::telephony::test;

using Reason = VelmoraIncomingExecutionLease::FinishReason;

namespace {

// A started lease with no background task and no timer; the reasons it finished with.
std::shared_ptr<VelmoraIncomingExecutionLease> manualLease(std::shared_ptr<std::vector<Reason>> finished)
{
    // The fixed clock reads 0 against a deadline of 1e9, so start() does not find the deadline
    // passed, and 7 stands for a task that was granted. The scheduler drops its work item, so the
    // lease can end only through a finish() call and the recorded reason is the one the
    // coordinator gave.
    auto lease = VelmoraIncomingExecutionLease::make(
        1e9, [] { return 0.0; }, [](std::function<void()>) { return VelmoraBackgroundTaskId(7); },
        [](VelmoraBackgroundTaskId) {}, [](double, WorkItem) {},
        [finished](Reason reason) { finished->push_back(reason); });
    // A lease that was not started ignores finish(), so without this the reasons list would stay
    // empty whatever the coordinator did.
    lease->start();
    return lease;
}

// Returns a copy taken at the moment of the call, so hasConnected has to be read anew after an
// event. An ended call is no longer listed and gives nullopt, which terminalEvents() relies on.
std::optional<callsystem::Call> systemCall(const QUuid &uuid)
{
    for (const callsystem::Call &call : callsystem::CallObserver().calls()) {
        if (call.uuid == uuid)
            return call;
    }
    return std::nullopt;
}

// Makes the call known to the call system, as an incoming report does.
void reportToCallSystem(VelmoraCallCoordinator &coordinator, const QUuid &uuid)
{
    // The completion sets the flag with or without an error, so the wait below covers the end of
    // the report, not its success.
    bool done = false;
    CallUpdate update;
    update.remoteHandle = CallHandle{CallHandle::Type::PhoneNumber, QStringLiteral("+351912345678")};
    coordinator.callSystemProvider().reportNewIncomingCall(uuid, update, [&done](std::exception_ptr) { done = true; });
    // Runs the event loop while waiting, so a completion delivered through it can arrive; 5 s is
    // the upper bound, not a fixed delay.
    QTRY_VERIFY_WITH_TIMEOUT(done, 5000);
}

// Data rows hold plain strings, so "-" stands for an event that carries no cause at all, as
// opposed to an empty one.
std::optional<QString> causeOf(const QString &text)
{
    return text == "-" ? std::nullopt : std::optional<QString>(text);
}

}  // namespace

// The call tests put a call "c1" into a fresh rig and hand the event straight to the coordinator.
// On the main thread the effects are checked as soon as the method returns, without an event loop
// turn, so making that handling asynchronous would break these checks.
class TstEngineCallEvents : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // Qt Test runs initTestCase() before the first test function, so the folders are set
        // before a rig is built.
        isolateTestFolders();
        // The returned list is dropped here; registrationEvents() reads the events later through
        // the same function.
        diagnosticEvents();
    }

    // Each hold cause sets the flags of its row and leaves the others alone.
    void holdFlags_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("cause");
        QTest::addColumn<bool>("startHeld");
        // Before the event the middle digit is 1, since the stored record has its media ready. The
        // "local-hold" row thus goes from 010 to 110, and "local-hold-pending" from 010 to 100,
        // which shows the media flag being cleared and not merely left unset.
        QTest::addColumn<QString>("flags");  // locallyHeld holdMediaReady remotelyHeld, as 0/1
        QTest::newRow("local-hold-pending") << "held" << "local-hold-pending" << false << "100";
        QTest::newRow("local-hold") << "held" << "local-hold" << false << "110";
        QTest::newRow("local-resume-pending") << "active" << "local-resume-pending" << true << "000";
        QTest::newRow("local-resume-awaiting-audio") << "active" << "local-resume-awaiting-audio" << true << "000";
        QTest::newRow("local-resume") << "active" << "local-resume" << true << "010";
        // The two media errors differ in where they leave the call: this one goes from 010 to 100,
        // held again without media, while the queued one goes from 110 to 000, no longer held but
        // still without media.
        QTest::newRow("local-resume-media-error") << "held" << "local-resume-media-error" << false << "100";
        QTest::newRow("local-resume-media-error-queued") << "active" << "local-resume-media-error-queued" << true << "000";
        QTest::newRow("remote-hold") << "held" << "remote-hold" << false << "011";
        // Starts as 111 and ends as 110: the peer's resume clears its own flag and must not undo
        // the local hold, even though the event's state is "active".
        QTest::newRow("remote-resume held locally") << "active" << "remote-resume" << true << "110";
        QTest::newRow("command error changes nothing") << "held" << "local-hold-command-error" << true << "110";
        // State and flags are applied separately: an unlisted cause still moves the call to "held"
        // while the flags stay 010.
        QTest::newRow("cause outside the table") << "held" << "transfer-failed" << false << "010";
        QTest::newRow("no cause") << "active" << "-" << true << "110";
    }
    void holdFlags()
    {
        QFETCH(QString, state);
        QFETCH(QString, cause);
        QFETCH(bool, startHeld);
        QFETCH(QString, flags);
        CallFlowsRig rig;
        VelmoraCallRecord record = makeCallRecord("c1", "incoming", "active");
        record.locallyHeld = startHeld;
        // This row needs a remote hold to clear; the others start without one, so a stray change
        // of the flag shows as a wrong third digit.
        record.remotelyHeld = cause == "remote-resume";
        rig.store(record);
        // The capture and the observer are set up after the call is stored, so the single change
        // counted below belongs to the event.
        log::Capture capture;
        Observed changes(VelmoraCallCoordinator::callChangedNotification);
        rig.coordinator->engineCallStateDidChange("c1", state, causeOf(cause));
        const VelmoraCallRecord after = *rig.stored("c1");
        // Joining the flags into one string makes a mismatch show the three values together;
        // locally held without media reads "100".
        const QString got = QString("%1%2%3").arg(int(after.locallyHeld)).arg(int(after.holdMediaReady)).arg(int(after.remotelyHeld));
        QCOMPARE(got, flags);
        QCOMPARE(after.state, state);
        QCOMPARE(int(changes.received.size()), 1);
        QCOMPARE(changes.received[0].value("locallyHeld").toBool(), flags[0] == '1');
        // A missing cause is left out of the posted values here, unlike for an ended call, where
        // "normal-clearing" is filled in.
        QCOMPARE(changes.received[0].contains("cause"), cause != "-");
        // value(0) gives an empty string when no line matches, so a missing log line fails the
        // comparison instead of reading past the list. The log writes "none" where the post has no
        // cause.
        QCOMPARE(capture.lines().filter("sip.call.state").value(0),
                 QStringLiteral("telephony: sip.call.state=%1 cause=%2").arg(state, cause == "-" ? "none" : cause));
    }

    // "active" of an outgoing call reports it connected, also after a hold; an incoming call's
    // "active" reports nothing.
    void outgoingConnected_data()
    {
        QTest::addColumn<QString>("direction");
        QTest::addColumn<bool>("connected");
        QTest::newRow("outgoing") << "outgoing" << true;
        QTest::newRow("incoming") << "incoming" << false;
    }
    void outgoingConnected()
    {
        QFETCH(QString, direction);
        QFETCH(bool, connected);
        CallFlowsRig rig;
        const VelmoraCallRecord record = makeCallRecord("c1", direction, "ringing");
        rig.store(record);
        // Both rows enter the call system through an incoming report, so the direction in the
        // coordinator's record is the one thing that can make the results differ.
        reportToCallSystem(*rig.coordinator, record.uuid);
        QVERIFY(!systemCall(record.uuid)->hasConnected);
        // The call goes to "held" without having been "active", and a hold alone must not count as
        // a connection. The "active" that follows therefore comes from "held", not from "ringing",
        // and still has to report the outgoing call connected.
        rig.coordinator->engineCallStateDidChange("c1", "held", QStringLiteral("local-hold"));
        QVERIFY(!systemCall(record.uuid)->hasConnected);
        rig.coordinator->engineCallStateDidChange("c1", "active", QStringLiteral("local-resume"));
        QCOMPARE(systemCall(record.uuid)->hasConnected, connected);
        // The calls are looked up through a new CallObserver and not through the rig, so the call
        // is ended here by hand rather than left for the next row to find.
        rig.coordinator->callSystemProvider().reportCallEnded(record.uuid, 0, CallEndedReason::remoteEnded);
    }

    // Terminal events end the call in the call system before the coordinator lets it go.
    void terminalEvents_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("cause");
        QTest::addColumn<QString>("postedCause");
        // An end without a cause is posted as "normal-clearing"; the causes in the other rows pass
        // through unchanged.
        QTest::newRow("ended without a cause") << "ended" << "-" << "normal-clearing";
        QTest::newRow("failed busy") << "failed" << "sip-486" << "sip-486";
        QTest::newRow("ended by the peer") << "ended" << "remote-bye" << "remote-bye";
    }
    void terminalEvents()
    {
        QFETCH(QString, state);
        QFETCH(QString, cause);
        QFETCH(QString, postedCause);
        CallFlowsRig rig;
        const VelmoraCallRecord record = makeCallRecord("c1", "outgoing", "active");
        rig.store(record);
        reportToCallSystem(*rig.coordinator, record.uuid);
        Observed changes(VelmoraCallCoordinator::callChangedNotification);
        rig.coordinator->engineCallStateDidChange("c1", state, causeOf(cause));
        // Both the call system's entry and the stored record must be gone by the time the event
        // returns. The post still carries the final state and cause, so an observer has to take
        // them from there and not from the store.
        QVERIFY(!systemCall(record.uuid));
        QVERIFY(!rig.stored("c1"));
        QCOMPARE(int(changes.received.size()), 1);
        QCOMPARE(changes.received[0].value("state").toString(), state);
        QCOMPARE(changes.received[0].value("cause").toString(), postedCause);
        // later events of the call find nothing
        rig.coordinator->engineCallStateDidChange("c1", "active", std::nullopt);
        // The count stays at 1 because the id no longer leads to a record, so a late "active"
        // cannot bring the call back.
        QCOMPARE(int(changes.received.size()), 1);
    }

    // A pending rejection takes the call's events: only an end finishes its lease; the record
    // is left as it was and nothing is posted.
    void pendingRejection_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("cause");
        QTest::addColumn<bool>("finished");
        // "failed" alone does not prove the call over: with "audio-error" the lease must go on,
        // while the same state with another cause, or with none, ends it.
        QTest::newRow("failed with an audio error") << "failed" << "audio-error" << false;
        QTest::newRow("failed for another cause") << "failed" << "sip-487" << true;
        QTest::newRow("failed without a cause") << "failed" << "-" << true;
        QTest::newRow("ended") << "ended" << "normal-clearing" << true;
        QTest::newRow("active") << "active" << "-" << false;
    }
    void pendingRejection()
    {
        QFETCH(QString, state);
        QFETCH(QString, cause);
        QFETCH(bool, finished);
        CallFlowsRig rig;
        const VelmoraCallRecord record = makeCallRecord("c1", "incoming", "incoming");
        rig.store(record);
        // The list is shared with the lease's callback, so it can still be read after the
        // coordinator has dropped the rejection and its lease.
        auto reasons = std::make_shared<std::vector<Reason>>();
        {
            // The accessors take guard.held() as proof that the lock is held. The block releases
            // it before the event is delivered, because handling the event works on the same
            // state.
            VelmoraCoordinatorLockGuard guard(rig.coordinator->lock());
            rig.coordinator->incomingRejections(guard.held())["c1"] = {record, manualLease(reasons)};
        }
        log::Capture capture;
        Observed changes(VelmoraCallCoordinator::callChangedNotification);
        rig.coordinator->engineCallStateDidChange("c1", state, causeOf(cause));
        // Comparing the whole vector checks the count as well as the reason: one nativeEnded for
        // both "ended" and "failed", and an empty list where the rejection has to go on.
        QCOMPARE(*reasons, finished ? std::vector<Reason>{Reason::nativeEnded} : std::vector<Reason>{});
        QVERIFY(changes.received.empty());
        // The record survives even the "ended" row, whereas terminalEvents() shows an end removing
        // it when no rejection is pending.
        QCOMPARE(rig.stored("c1")->state, QStringLiteral("incoming"));
        QVERIFY(capture.lines().filter("sip.call.state").isEmpty());
    }

    // With the device offline an incoming call's "incoming" fails it instead of letting it ring.
    void deviceOffline()
    {
        CallFlowsRig rig;
        // Replaces the coordinator's reception check, and has to be in place before "incoming" is
        // delivered, since the event is what consults it.
        rig.coordinator->injected.receptionAllowed = [] { return false; };
        const VelmoraCallRecord record = makeCallRecord("c1", "incoming", "ringing");
        rig.store(record);
        Observed changes(VelmoraCallCoordinator::callChangedNotification);
        rig.coordinator->engineCallStateDidChange("c1", "incoming", std::nullopt);
        // failed with "device-offline" (the call's failure), never ringing
        QCOMPARE(changes.received.size(), std::size_t(1));
        QCOMPARE(changes.received[0].value("state").toString(), QStringLiteral("failed"));
        QCOMPARE(changes.received[0].value("cause").toString(), QStringLiteral("device-offline"));
        // Declared after the rig, so the lock is released before the rig is destroyed. The checks
        // below make sure that the refused call leaves neither a ready mark, a ringing lease nor a
        // record behind.
        VelmoraCoordinatorLockGuard guard(rig.coordinator->lock());
        QVERIFY(!rig.coordinator->sipReadyIncomingCallIds(guard.held()).count("c1"));
        QVERIFY(rig.coordinator->incomingRingingLeases(guard.held()).empty());
        QVERIFY(!rig.coordinator->calls(guard.held()).count("c1"));
    }

    // "incoming" of an incoming call marks it SIP ready and starts its ringing lease;
    // "active" finishes that lease as connected and confirms an accepted answer attempt.
    void incomingThenActive()
    {
        CallFlowsRig rig;
        const VelmoraCallRecord record = makeCallRecord("c1", "incoming", "ringing");
        rig.store(record);
        // The attempt gets a copy of this item. Copies share their cancelled state, so the test
        // can watch this one to see whether the coordinator stopped the timer.
        WorkItem answerTimeout([] {});
        {
            VelmoraCoordinatorLockGuard guard(rig.coordinator->lock());
            // The id is put in beforehand so that "incoming" has an entry to remove; without it
            // the later check for its absence would pass on an empty set.
            rig.coordinator->wakeRegistrationCallIds(guard.held()).insert("c1");
            VelmoraIncomingAnswerAttempt attempt;
            attempt.record = record;
            attempt.action = std::make_shared<callsystem::AnswerCallAction>(record.uuid);
            attempt.timeout = answerTimeout;
            // With the command accepted, "active" completes the attempt and removes it;
            // activeKeepsAnUnacceptedAttempt() covers the other case.
            attempt.commandAccepted = true;
            rig.coordinator->incomingAnswerAttempts(guard.held())["c1"] = attempt;
        }
        rig.coordinator->engineCallStateDidChange("c1", "incoming", std::nullopt);
        // A reference kept outside the coordinator lets the test look at the lease after "active"
        // has removed the coordinator's entry.
        std::shared_ptr<VelmoraIncomingExecutionLease> lease;
        {
            VelmoraCoordinatorLockGuard guard(rig.coordinator->lock());
            QVERIFY(rig.coordinator->sipReadyIncomingCallIds(guard.held()).count("c1"));
            QVERIFY(!rig.coordinator->wakeRegistrationCallIds(guard.held()).count("c1"));
            QVERIFY(rig.coordinator->incomingRingingLeases(guard.held()).count("c1"));
            // A failed QVERIFY returns from the test, so at() is reached only when the entry
            // exists.
            lease = rig.coordinator->incomingRingingLeases(guard.held()).at("c1").lease;
        }
        QVERIFY(lease && lease->isActive());
        // Ringing does not settle the answer: its timer has to run on until the call is up.
        QVERIFY(!answerTimeout.isCancelled());

        rig.coordinator->engineCallStateDidChange("c1", "active", QStringLiteral("answered"));
        QVERIFY(!lease->isActive());
        QVERIFY(answerTimeout.isCancelled());
        VelmoraCoordinatorLockGuard guard(rig.coordinator->lock());
        QVERIFY(rig.coordinator->incomingRingingLeases(guard.held()).empty());
        QVERIFY(rig.coordinator->incomingAnswerAttempts(guard.held()).empty());
    }

    // The INVITE of an announced call can be claimed twice (by the incoming report and by the
    // call's preparation); the engine reports "incoming" again each time. A SIP-ready call that
    // has moved on since keeps its state, gets no post and no new ringing lease; a call still
    // incoming, or not SIP ready yet, takes the event as usual.
    void repeatedIncomingReport_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("sipReady");
        QTest::addColumn<bool>("applied");
        // "ringing" also appears in the last row with the opposite result, so the state alone does
        // not decide. With the SIP-ready mark, "incoming" has been handled once and "ringing"
        // means the call has moved on; without it, this is the first report and is applied.
        QTest::newRow("answered, awaiting media") << "ringing" << true << false;
        QTest::newRow("up") << "active" << true << false;
        QTest::newRow("held") << "held" << true << false;
        // Here a repeat is applied again in full: it posts once more and a ringing lease is
        // present afterwards.
        QTest::newRow("still incoming") << "incoming" << true << true;
        QTest::newRow("not SIP ready yet") << "ringing" << false << true;
    }
    void repeatedIncomingReport()
    {
        QFETCH(QString, state);
        QFETCH(bool, sipReady);
        QFETCH(bool, applied);
        CallFlowsRig rig;
        rig.store(makeCallRecord("c1", "incoming", state));
        if (sipReady) {
            VelmoraCoordinatorLockGuard guard(rig.coordinator->lock());
            rig.coordinator->sipReadyIncomingCallIds(guard.held()).insert("c1");
        }
        Observed changes(VelmoraCallCoordinator::callChangedNotification);
        rig.coordinator->engineCallStateDidChange("c1", "incoming", std::nullopt);
        QCOMPARE(rig.stored("c1")->state, applied ? QStringLiteral("incoming") : state);
        QCOMPARE(changes.received.size(), std::size_t(applied ? 1 : 0));
        VelmoraCoordinatorLockGuard guard(rig.coordinator->lock());
        QCOMPARE(rig.coordinator->incomingRingingLeases(guard.held()).count("c1"), std::size_t(applied ? 1 : 0));
        // Holds in every row, but for different reasons: the test set the mark in the ready rows,
        // and the event itself has to set it in the last one.
        QVERIFY(rig.coordinator->sipReadyIncomingCallIds(guard.held()).count("c1"));
    }

    // An answer attempt whose command is not accepted yet keeps its entry; its timer stops.
    void activeKeepsAnUnacceptedAttempt()
    {
        CallFlowsRig rig;
        const VelmoraCallRecord record = makeCallRecord("c1", "incoming", "incoming");
        rig.store(record);
        WorkItem answerTimeout([] {});
        {
            VelmoraCoordinatorLockGuard guard(rig.coordinator->lock());
            // commandAccepted is left at its default, which is what sets this attempt apart from
            // the one in incomingThenActive().
            VelmoraIncomingAnswerAttempt attempt;
            attempt.record = record;
            attempt.timeout = answerTimeout;
            rig.coordinator->incomingAnswerAttempts(guard.held())["c1"] = attempt;
        }
        // "held" also shows that the call is up, so it stops the answer timer just as "active"
        // does.
        rig.coordinator->engineCallStateDidChange("c1", "held", std::nullopt);
        QVERIFY(answerTimeout.isCancelled());
        VelmoraCoordinatorLockGuard guard(rig.coordinator->lock());
        QVERIFY(rig.coordinator->incomingAnswerAttempts(guard.held()).count("c1"));
    }

    // A resume that failed on the media keeps the call's reservation of the same lifecycle held.
    void mediaErrorKeepsTheReservationHeld_data()
    {
        QTest::addColumn<QString>("cause");
        QTest::addColumn<bool>("sameGeneration");
        QTest::addColumn<QString>("desiredHeld");
        QTest::newRow("media error") << "local-resume-media-error" << true << "true";
        QTest::newRow("queued media error") << "local-resume-media-error-queued" << true << "true";
        // The event is the same as in the first row, but the reservation belongs to a different
        // life of the call, so its wish must stay as it was.
        QTest::newRow("another lifecycle") << "local-resume-media-error" << false << "false";
        // resumed with its media and nothing pending: the reservation is settled
        QTest::newRow("resumed") << "local-resume" << true << "released";
    }
    void mediaErrorKeepsTheReservationHeld()
    {
        QFETCH(QString, cause);
        QFETCH(bool, sameGeneration);
        QFETCH(QString, desiredHeld);
        CallFlowsRig rig;
        const VelmoraCallRecord record = makeCallRecord("c1", "outgoing", "held");
        rig.store(record);
        {
            VelmoraCoordinatorLockGuard guard(rig.coordinator->lock());
            // The final false is desiredHeld: the reservation is for a resume. After
            // "local-resume" the flags are 010, so the call is unheld with media ready, as wished,
            // and the entry goes. After "local-resume-media-error" they are 100, so the wish turns
            // to held, but the entry stays because the media is not ready.
            rig.coordinator->holdTransitionReservations(guard.held())["c1"] = {
                uuid::generate(), sameGeneration ? record.lifecycleGeneration : uuid::generate(), false};
        }
        // The state is "held" in every row, "local-resume" included, so a difference in outcome
        // comes from the cause or the generation and not from the state.
        rig.coordinator->engineCallStateDidChange("c1", "held", cause);
        VelmoraCoordinatorLockGuard guard(rig.coordinator->lock());
        const auto &reservations = rig.coordinator->holdTransitionReservations(guard.held());
        const auto it = reservations.find("c1");
        // A removed entry reads "released", so one string tells apart a settled reservation, one
        // that still wants the resume and one turned back to held.
        QCOMPARE(it == reservations.end() ? QStringLiteral("released") : it->second.desiredHeld ? "true" : "false",
                 desiredHeld);
    }

    // A queued answer meets the INVITE: without an engine the action fails (sipEngineUnavailable,
    // or actionTimedOut once the call system gave up on it); with one it is handed on.
    void deferredAnswer_data()
    {
        QTest::addColumn<bool>("withEngine");
        QTest::addColumn<bool>("alreadyComplete");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("no engine") << false << false << "sipEngineUnavailable";
        QTest::newRow("no engine, action timed out") << false << true << "actionTimedOut";
        QTest::newRow("engine installed") << true << false << "never";
    }
    void deferredAnswer()
    {
        QFETCH(bool, withEngine);
        QFETCH(bool, alreadyComplete);
        QFETCH(QString, outcome);
        CallFlowsRig rig(withEngine);
        const VelmoraCallRecord record = makeCallRecord("c1", "incoming", "ringing");
        rig.store(record);
        auto action = std::make_shared<callsystem::AnswerCallAction>(record.uuid);
        // The action is completed before the requester is registered, so the single answer counted
        // later comes from the event. A completed action turns the error into actionTimedOut,
        // because the call system has already given up.
        if (alreadyComplete)
            action->fail();
        Requester requester;
        QVERIFY(rig.registerRequested(action, requester));
        WorkItem timeout([] {});
        {
            VelmoraCoordinatorLockGuard guard(rig.coordinator->lock());
            // The stored generation matches the record's, which ties the queued answer to this
            // life of the call.
            rig.coordinator->pendingIncomingAnswers(guard.held())["c1"] = {action, record.lifecycleGeneration, timeout};
        }
        rig.coordinator->engineCallStateDidChange("c1", "incoming", std::nullopt);
        // With an engine the answer is only passed on: no reply yet, last() reads "never" and the
        // action stays open. Without one the requester gets exactly one reply.
        QCOMPARE(requester.count(), outcome == "never" ? 0 : 1);
        QCOMPARE(requester.last(), outcome);
        QCOMPARE(action->isComplete(), outcome != "never");
        // The wait for the INVITE is over in every row, so the timer stops and the queue entry
        // goes, whether the answer failed or was handed on.
        QVERIFY(timeout.isCancelled());
        VelmoraCoordinatorLockGuard guard(rig.coordinator->lock());
        QVERIFY(rig.coordinator->pendingIncomingAnswers(guard.held()).empty());
    }

    // Unknown states, unknown calls and events reaching a coordinator that is gone do nothing.
    void droppedEvents()
    {
        CallFlowsRig rig;
        rig.store(makeCallRecord("c1", "outgoing", "dialing"));
        log::Capture capture;
        Observed changes(VelmoraCallCoordinator::callChangedNotification);
        // An unknown state for a known call, then a known state for an unknown call, then an
        // unknown registration state: each must be dropped before anything is logged, posted or
        // stored.
        rig.coordinator->engineCallStateDidChange("c1", "connecting", std::nullopt);
        rig.coordinator->engineCallStateDidChange("nobody", "active", std::nullopt);
        rig.coordinator->engineRegistrationDidChange("unknown", std::nullopt);
        QVERIFY(changes.received.empty());
        QCOMPARE(rig.stored("c1")->state, QStringLiteral("dialing"));
        QVERIFY(capture.lines().filter("sip.").isEmpty());

        std::weak_ptr<VelmoraCallCoordinator> weak = rig.coordinator;
        // The lambda's copy keeps the coordinator alive while the thread runs and is gone after
        // join(). The main thread is blocked in join(), so events passed on to it cannot have run
        // yet.
        std::thread([c = rig.coordinator] {
            c->engineCallStateDidChange("c1", "ringing", std::nullopt);
            c->engineRegistrationDidChange("registered", std::nullopt);
        }).join();
        rig.coordinator.reset();
        rig.engine.reset();
        // Proves that the waiting events hold no owning reference; a strong capture would keep the
        // coordinator alive here.
        QVERIFY(weak.expired());
        // Turns the event loop so that the events left by the thread get their chance to run and
        // find the coordinator gone.
        QTest::qWait(30);
        QVERIFY(changes.received.empty());
    }

    // The registration event: the log line, the diagnostics event with its severity, and a
    // post only for a change.
    void registrationEvents()
    {
        CallFlowsRig rig(false);
        log::Capture capture;
        Observed changes(VelmoraCallCoordinator::registrationChangedNotification);
        rig.coordinator->engineRegistrationDidChange("registered", std::nullopt);
        rig.coordinator->engineRegistrationDidChange("registered", std::nullopt);
        rig.coordinator->engineRegistrationDidChange("error", QStringLiteral("register-failed"));
        // Three events give two posts, since the second "registered" changes nothing, yet the log
        // below has a line for each of the three.
        QCOMPARE(int(changes.received.size()), 2);
        QCOMPARE(changes.received[1].value("cause").toString(), QStringLiteral("register-failed"));
        QCOMPARE(capture.lines().filter("sip.registration").size(), 3);
        QVERIFY(capture.lines().contains("telephony: sip.registration.state=error cause=register-failed"));
        const auto events = diagnosticEvents();
        // Searches from the newest event backwards, because the two "registered" reports come
        // before the error and a forward search could stop at an older event with the same code.
        const auto error = std::find_if(events.rbegin(), events.rend(), [](const MobileDiagnosticEvent &e) {
            return e.code == QLatin1String("sip.registration");
        });
        QVERIFY(error != events.rend());
        QCOMPARE(error->severity, QStringLiteral("error"));
        QCOMPARE(error->state, std::optional<QString>("error"));
        QCOMPARE(error->category, QStringLiteral("sip"));
        // The cause "register-failed" appears in the log line and the post but does not fill
        // error_type.
        QVERIFY(!error->error_type);
    }
};

// Provides a main() with a QCoreApplication, which is enough for the event loop the waits above
// need, without a display.
QTEST_GUILESS_MAIN(TstEngineCallEvents)
#include "tst_engine_call_events.moc"
