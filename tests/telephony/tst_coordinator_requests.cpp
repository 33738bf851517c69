// The coordinator's snapshots and call requests over a fake engine and a fake call-system
// surface: ordering, audio outputs, end, hold and its reconcile, tones, the hold-state wait,
// the attended transfer and the action bookkeeping they share.
#include "coordinator_rig.h"

#include "audio/audio_devices.h"
#include "platform/log.h"
#include "platform/user_defaults.h"
#include "support/child_process.h"

#include <QTemporaryDir>
#include <QTest>

using namespace velmora;
using namespace velmora::telephony;
using namespace velmora::telephony::test;

namespace {

// The completion of a request: whether it ran, on which thread, with which failure.
struct Completed {
    // Until the handler runs, the failure is an empty string; after a run without an error it is
    // "none". The two cases can therefore be told apart.
    bool called = false;
    bool onMain = false;
    QString failure;

    // The handler keeps a pointer to this object, so the object must stay where it is and outlive
    // the request.
    ErrorCompletion handler()
    {
        return [this](std::exception_ptr error) {
            called = true;
            onMain = MainQueue::isMainThread();
            failure = kindOf(error);
        };
    }
    bool wait() const
    {
        // Returns true at once if the completion has already run, and false after 5 s without one,
        // which the caller turns into a test failure.
        return velmora::test::waitUntil([this] { return called; }, 5000);
    }
};

}  // namespace

// Each test builds its own CoordinatorRig, so no state passes from one to the next. The usual path
// is to install the engine, store records, set what the surface shows or refuses, and then make
// the request; the outcome is read from a Completed, the surface's list of actions and the
// engine's commands. Leaving out a step, such as the installation, is how many failure rows are
// made. The coordinator's internal tables are read under its lock, with guard.held() passed as
// proof.
class TstCoordinatorRequests : public QObject {
    Q_OBJECT
private slots:
    // Visible calls that have not ended, ordered by their start text.
    void activeCallSnapshots()
    {
        CoordinatorRig rig;
        VelmoraCallRecord later = testRecord("later", "outgoing", "active");
        // The start texts have the same fixed-width form, so comparing them as text also orders
        // them by time: "09:59:59Z" sorts before "10:00:00Z".
        later.startedAtISO = "2024-05-01T10:00:00Z";
        VelmoraCallRecord earlier = testRecord("earlier", "incoming", "ringing");
        earlier.startedAtISO = "2024-05-01T09:59:59Z";
        VelmoraCallRecord ended = testRecord("ended", "incoming", "ended");
        VelmoraCallRecord failed = testRecord("failed", "outgoing", "failed");
        VelmoraCallRecord hidden = testRecord("hidden");
        hidden.isVisibleToApp = false;
        // The later call is stored before the earlier one, so the expected order cannot come from
        // the order of storing. Of the five records, two drop out by their state and one by its
        // visibility flag, which leaves two.
        for (const auto &r : {later, earlier, ended, failed, hidden})
            rig.store(r);
        const QVariantList snapshots = rig.coordinator->activeCallSnapshots();
        QCOMPARE(snapshots.size(), 2);
        QCOMPARE(snapshots[0].toMap().value("callId").toString(), QStringLiteral("earlier"));
        QCOMPARE(snapshots[1].toMap().value("callId").toString(), QStringLiteral("later"));
        QCOMPARE(snapshots[0].toMap().size(), 12);
        // The key itself must be missing for a call without a cause; an entry with an empty value
        // would fail here.
        QVERIFY(!snapshots[0].toMap().contains("cause"));
    }

    // One "system" output labelled after the output in use; "selectedId" is "system" unless
    // a pending output among the outputs waits for inactive call audio.
    void audioOutputs_data()
    {
        QTest::addColumn<bool>("devices");
        QTest::addColumn<QString>("pending");  // "" for none
        QTest::addColumn<bool>("audioActive");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("selected");
        const QString fixtureSpeaker = QString::fromUtf8("Colunas do Mac");
        QTest::newRow("pending system, audio inactive") << true << "system" << false << fixtureSpeaker << "system";
        // "bluetooth-1" is not among the outputs, whose only id is "system", so the selection
        // falls back to "system" although an output is pending and the audio is inactive.
        QTest::newRow("pending unknown output") << true << "bluetooth-1" << false << fixtureSpeaker << "system";
        QTest::newRow("pending system, audio active") << true << "system" << true << fixtureSpeaker << "system";
        QTest::newRow("nothing pending") << true << "" << false << fixtureSpeaker << "system";
        QTest::newRow("no known output") << false << "" << false << QString::fromUtf8("Áudio do Mac") << "system";
    }
    void audioOutputs()
    {
        QFETCH(bool, devices);
        QFETCH(QString, pending);
        QFETCH(bool, audioActive);
        QFETCH(QString, label);
        QFETCH(QString, selected);
        QTemporaryDir dir;
        UserDefaults defaults(dir.filePath("defaults.ini"));
        // The inventory callback gives an empty inventory in each row, so the first argument is
        // what decides whether the list has an output to name.
        audio::MacAudioDevices list(devices, defaults, {}, [] { return audio::MacAudioInventory{}; }, false);
        // This rig only lends its keychain. The coordinator under test is built separately so that
        // it can take the device list, and it receives both as pointers, which is why they are
        // declared first.
        CoordinatorRig base;
        VelmoraCallCoordinator::Fixed fixed;
        fixed.keychain = &base.keychain;
        fixed.audioDevices = &list;
        auto coordinator = VelmoraCallCoordinator::make(fixed);
        // A pending output is a pair of call id and output id. In the row with an empty text the
        // setter is not called at all.
        if (!pending.isEmpty())
            coordinator->setPendingAudioOutput(std::make_pair(QStringLiteral("c1"), pending));
        coordinator->setCallKitAudioActive(audioActive);
        const QVariantMap snapshot = coordinator->audioOutputsSnapshot();
        const QVariantList outputs = snapshot.value("outputs").toList();
        QCOMPARE(outputs.size(), 1);
        const QVariantMap output = outputs[0].toMap();
        QCOMPARE(output.value("id").toString(), QStringLiteral("system"));
        QCOMPARE(output.value("kind").toString(), QStringLiteral("other"));
        // With devices, the label only has to be non-empty; the exact text is compared in the row
        // without a known output, where the fallback label is expected.
        if (devices)
            QVERIFY(!output.value("label").toString().isEmpty());
        else
            QCOMPARE(output.value("label").toString(), label);
        QCOMPARE(snapshot.value("selectedId").toString(), selected);
    }

    // requestEnd(): the cause is kept for the end action while its transaction is open.
    void requestEnd_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("failure");   // "pending" while the call system performs it
        QTest::addColumn<bool>("causeKept");
        // The cause is kept in the accepted row only, because there the end action is still open
        // when the tables are read. In the other rows the request has already been answered with
        // an error.
        QTest::newRow("unknown call") << "unknown" << "callNotFound" << false;
        QTest::newRow("transaction accepted") << "" << "pending" << true;
        QTest::newRow("transaction refused") << "refused" << "transactionFailed" << false;
        QTest::newRow("admission closed") << "closed" << "closed" << false;
    }
    void requestEnd()
    {
        QFETCH(QString, setup);
        QFETCH(QString, failure);
        QFETCH(bool, causeKept);
        CoordinatorRig rig;
        log::Capture capture;
        const VelmoraCallRecord record = testRecord("c1", "outgoing", "active");
        if (setup != "unknown")
            rig.store(record);
        if (setup == "refused")
            rig.surface->error = std::make_exception_ptr(
                callsystem::CallSystemError::requestTransaction(callsystem::RequestTransactionErrorCode::unknownCallUUID));
        // The guard lives only inside this block, so the lock is free again before requestEnd() is
        // called.
        if (setup == "closed") {
            VelmoraCoordinatorLockGuard guard(rig.coordinator->lock());
            rig.coordinator->closeCommandAdmission(guard.held());
        }
        Completed done;
        rig.coordinator->requestEnd("c1", "normal-clearing", done.handler());
        if (failure == "pending") {
            // The surface takes the action but does not perform it, so the request has to stay
            // open. The 50 ms give a completion that comes too early time to show itself.
            QTest::qWait(50);
            QVERIFY(!done.called);
            QCOMPARE(int(rig.surface->requested.size()), 1);
            QVERIFY(std::dynamic_pointer_cast<callsystem::EndCallAction>(rig.surface->requested[0]));
        } else {
            QVERIFY(done.wait());
            QCOMPARE(done.failure, failure);
        }
        // The references into the coordinator's tables are read while this guard holds the lock,
        // which it does until the end of the test.
        VelmoraCoordinatorLockGuard guard(rig.coordinator->lock());
        const auto &causes = rig.coordinator->pendingEndCauses(guard.held());
        QCOMPARE(!causes.empty(), causeKept);
        if (causeKept)
            QCOMPARE(causes.begin()->second, QStringLiteral("normal-clearing"));
        // The two tables must agree: one cause and one completion for the accepted transaction,
        // none of either in the other rows. A refused transaction therefore has to remove both
        // entries.
        QCOMPARE(rig.coordinator->pendingActionCompletions(guard.held()).size(), std::size_t(causeKept ? 1 : 0));
        if (setup == "refused")
            QVERIFY(!capture.linesStartingWith("callkit.request.rejected operation=transaction causes=").isEmpty());
    }

    // requestHold(): a transaction unless the call system already shows the wanted state; then
    // nothing when the record agrees, the hold command when it does not, one reconcile at a time.
    void requestHold_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QStringList>("commands");
        QTest::addColumn<int>("transactions");
        // In this row and the next one the surface already shows the call as held, yet the request
        // fails. The engine and the record are thus required before the shown state can count.
        QTest::newRow("no engine") << "no engine" << "sipEngineUnavailable" << QStringList{} << 0;
        QTest::newRow("unknown call") << "unknown" << "callNotFound" << QStringList{} << 0;
        QTest::newRow("call system not showing it held") << "not shown" << "pending" << QStringList{} << 1;
        QTest::newRow("refused transaction") << "refused" << "transactionFailed" << QStringList{} << 1;
        QTest::newRow("already held, media ready") << "held ready" << "none" << QStringList{} << 0;
        QTest::newRow("shown held, record not held") << "reconcile" << "none" << QStringList{"setHeld c1"} << 0;
        // Expects neither a command nor a transaction, but the reconcile log line is still checked
        // for this row. The reconcile is therefore announced before the closed admission stops it.
        QTest::newRow("reconcile while admission closed") << "reconcile closed" << "closed" << QStringList{} << 0;
    }
    void requestHold()
    {
        QFETCH(QString, setup);
        QFETCH(QString, failure);
        QFETCH(QStringList, commands);
        QFETCH(int, transactions);
        CoordinatorRig rig;
        log::Capture capture;
        if (setup != "no engine")
            rig.coordinator->install(rig.engine, std::nullopt);
        VelmoraCallRecord record = testRecord("c1", "outgoing", "active");
        // True in one row only, the one where the record agrees with what the surface shows and
        // nothing is left to do.
        record.locallyHeld = setup == "held ready";
        if (setup != "unknown")
            rig.store(record);
        // The two rows left out are the ones that must go through a transaction, which happens
        // when the call system does not show the call as held.
        if (setup != "not shown" && setup != "refused")
            rig.surface->shown = {callsystem::Call{record.uuid, true, true, true, false}};
        if (setup == "refused")
            rig.surface->error = std::make_exception_ptr(
                callsystem::CallSystemError::requestTransaction(callsystem::RequestTransactionErrorCode::unknownCallUUID));
        if (setup == "reconcile closed") {
            VelmoraCoordinatorLockGuard guard(rig.coordinator->lock());
            rig.coordinator->closeCommandAdmission(guard.held());
        }
        // Lets the work started by the installation finish before the request, so it does not run
        // in between the steps checked below.
        QVERIFY(rig.settle());
        Completed done;
        rig.coordinator->requestHold("c1", true, done.handler());
        if (setup == "reconcile") {
            // answered once the engine reports the call held with its media
            QVERIFY(rig.engine->log.waitFor("setHeld c1", 5000));
            rig.coordinator->engineCallStateDidChange("c1", "held", "local-hold");
        }
        if (failure == "pending") {
            QTest::qWait(50);
            QVERIFY(!done.called);
        } else {
            QVERIFY(done.wait());
            QCOMPARE(done.failure, failure);
        }
        // Settles once more so that a command sent late is also part of the comparison; the rows
        // that expect no command depend on this.
        QVERIFY(rig.settle());
        QCOMPARE(rig.engineCommands(), commands);
        QCOMPARE(int(rig.surface->requested.size()), transactions);
        if (transactions)
            QVERIFY(std::dynamic_pointer_cast<callsystem::SetHeldCallAction>(rig.surface->requested[0]));
        if (setup.startsWith("reconcile"))
            QVERIFY(capture.lines().contains("telephony: callkit.hold.reconcile held=true"));
        // The reservation must be gone in each row, failed ones included. One left behind would
        // make the next reconcile for the call fail with actionFailed, as secondReconcileFails()
        // shows.
        VelmoraCoordinatorLockGuard guard(rig.coordinator->lock());
        QVERIFY(rig.coordinator->holdTransitionReservations(guard.held()).empty());
    }

    // A second reconcile while the first holds the call's reservation fails with actionFailed.
    void secondReconcileFails()
    {
        CoordinatorRig rig;
        rig.coordinator->install(rig.engine, std::nullopt);
        const VelmoraCallRecord record = testRecord("c1", "outgoing", "active");
        rig.store(record);
        rig.surface->shown = {callsystem::Call{record.uuid, true, true, true, false}};
        // Stops the engine inside the setHeld command, which keeps the first request unfinished
        // and its reservation taken.
        rig.engine->hold("setHeld");
        Completed first, second;
        rig.coordinator->requestHold("c1", true, first.handler());
        // Without this wait the second request could arrive before the first one has reached the
        // engine, and the outcome would depend on timing.
        QVERIFY(rig.engine->waitUntilHeld("setHeld", 5000));
        rig.coordinator->requestHold("c1", true, second.handler());
        // Checked without waiting: the refusal is delivered before requestHold() returns.
        QVERIFY(second.called);
        QCOMPARE(second.failure, QStringLiteral("actionFailed"));
        // Once released, the first request goes on as usual: the command reaches the log, the
        // reported state answers it, and it succeeds despite the refused second one.
        rig.engine->release("setHeld");
        QVERIFY(rig.engine->log.waitFor("setHeld c1", 5000));
        rig.coordinator->engineCallStateDidChange("c1", "held", "local-hold");
        QVERIFY(first.wait());
        QCOMPARE(first.failure, QStringLiteral("none"));
        QVERIFY(first.onMain);
    }

    // One rig passes through three stages, with no engine, with an engine but no record, and with
    // both. Each stage removes the reason for the previous failure.
    void requestDTMF()
    {
        CoordinatorRig rig;
        Completed noEngine;
        rig.coordinator->requestDTMF("c1", "12#", noEngine.handler());
        // Read straight after the call, as is the next failure, so both errors are delivered
        // before requestDTMF() returns.
        QCOMPARE(noEngine.failure, QStringLiteral("sipEngineUnavailable"));
        rig.coordinator->install(rig.engine, std::nullopt);
        Completed unknown;
        rig.coordinator->requestDTMF("c1", "12#", unknown.handler());
        QCOMPARE(unknown.failure, QStringLiteral("callNotFound"));
        const VelmoraCallRecord record = testRecord("c1", "outgoing", "active");
        rig.store(record);
        Completed sent;
        rig.coordinator->requestDTMF("c1", "12#", sent.handler());
        // The count covers all three requests, so it also shows that the two failed ones never
        // reached the call system.
        QCOMPARE(int(rig.surface->requested.size()), 1);
        const auto action = std::dynamic_pointer_cast<callsystem::PlayDTMFCallAction>(rig.surface->requested[0]);
        QVERIFY(action);
        QCOMPARE(action->callUUID(), record.uuid);
        QCOMPARE(action->digits(), QStringLiteral("12#"));
        // The three characters of "12#" travel in one action whose type is still singleTone; the
        // type does not follow from the number of digits.
        QCOMPARE(action->type(), callsystem::PlayDTMFCallAction::Type::singleTone);
    }

    // waitForHoldState(): the time-out counts 25 ms sleeps: 5 s is 201 checks, then
    // actionTimedOut; a call that goes away ends the wait with callNotFound.
    void waitForHoldState_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<int>("sleeps");
        // 200 sleeps of 25 ms make exactly 5000 ms, which is not yet past the limit. The wait
        // sleeps once more and gives up after the 201st, at 5025 ms.
        QTest::newRow("never ready") << "" << "actionTimedOut" << 201;
        // The state is checked before the first sleep, so a call that is already held costs no
        // waiting. The unknown call below also ends without a sleep.
        QTest::newRow("ready at once") << "ready" << "none" << 0;
        QTest::newRow("ready after three sleeps") << "ready later" << "none" << 3;
        QTest::newRow("call goes away") << "removed" << "callNotFound" << 2;
        QTest::newRow("unknown call") << "unknown" << "callNotFound" << 0;
        // The token is cancelled during the first sleep, and the wait ends without starting a
        // second one.
        QTest::newRow("cancelled") << "cancelled" << "cancellation" << 1;
    }
    void waitForHoldState()
    {
        QFETCH(QString, setup);
        QFETCH(QString, failure);
        QFETCH(int, sleeps);
        CoordinatorRig rig;
        VelmoraCallRecord record = testRecord("c1", "outgoing", "active");
        record.locallyHeld = setup == "ready";
        if (setup != "unknown")
            rig.store(record);
        CancellationToken cancellation;
        int slept = 0;
        // Stands in for the real sleep and returns at once, so the 5 s row takes no real time.
        // Changes made in here fall between two checks, which makes the number of sleeps exact.
        VelmoraCallCoordinator::HoldStateSleep sleep = [&](std::chrono::nanoseconds interval) -> QCoro::Task<void> {
            // The expected counts hold for 25 ms steps only; with 50 ms steps, for example, 5 s
            // would be reached after 100 sleeps. Another interval therefore ends the wait with an
            // exception.
            if (interval != std::chrono::nanoseconds(25'000'000))
                throw std::logic_error("unexpected interval");
            ++slept;
            // The record becomes held during the third sleep. The check that follows sees it, so
            // the count stays at 3.
            if (setup == "ready later" && slept == 3) {
                record.locallyHeld = true;
                rig.store(record);
            }
            // The call's resources are released during the second sleep, and the next check
            // reports callNotFound instead of waiting for the time-out.
            if (setup == "removed" && slept == 2)
                rig.coordinator->releaseCallResources("c1", std::nullopt, CallEndedReason::remoteEnded);
            if (setup == "cancelled")
                cancellation.cancel();
            co_return;
        };
        const Ran<void> ran = runTask(rig.coordinator->waitForHoldState(
            "c1", true, std::chrono::nanoseconds(5'000'000'000), cancellation, sleep));
        QCOMPARE(kindOf(ran.failure), failure);
        QCOMPARE(slept, sleeps);
    }

    // attendedTransfer(): command 17 for the two calls and its log lines, or the failure.
    void attendedTransfer_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("transferred") << "" << "none"
                                     << QStringList{"transfer.attended.requested", "transfer.attended.submitted"};
        // A missing target is logged as rejected, with no "requested" line before it. Without an
        // engine or with admission closed, no transfer line is written at all.
        QTest::newRow("target missing") << "no target" << "callNotFound"
                                        << QStringList{"transfer.attended.rejected reason=call-not-found"};
        QTest::newRow("no engine") << "no engine" << "sipEngineUnavailable" << QStringList{};
        QTest::newRow("admission closed") << "closed" << "closed" << QStringList{};
        // Here "requested" is logged first and "failed" takes the place of "submitted", because
        // the error comes from the engine's answer.
        QTest::newRow("engine answers 100")
            << "fails" << "native:100"
            << QStringList{"transfer.attended.requested", "transfer.attended.failed type=sip_engine"};
    }
    void attendedTransfer()
    {
        QFETCH(QString, setup);
        QFETCH(QString, failure);
        QFETCH(QStringList, lines);
        CoordinatorRig rig;
        if (setup != "no engine")
            rig.coordinator->install(rig.engine, std::nullopt);
        QVERIFY(rig.settle());
        rig.store(testRecord("c1", "outgoing", "held"));
        if (setup != "no target")
            rig.store(testRecord("c2", "outgoing", "active"));
        // Closed only after the engine is installed and both records are stored, so the closed
        // admission is the one thing that can stop the transfer.
        if (setup == "closed") {
            VelmoraCoordinatorLockGuard guard(rig.coordinator->lock());
            rig.coordinator->closeCommandAdmission(guard.held());
        }
        if (setup == "fails")
            rig.engine->setResult("attendedTransfer", 100);
        // The capture starts after the setup, so the lines compared below come from the transfer
        // alone.
        log::Capture capture;
        const Ran<void> ran = runTask(rig.coordinator->attendedTransfer("c1", "c2"));
        QCOMPARE(kindOf(ran.failure), failure);
        QStringList transferLines;
        // Captured lines carry a category in front, as in "telephony: callkit.hold.reconcile
        // held=true". Taking the part after the first ": " leaves just the message.
        for (const QString &line : capture.linesStartingWith("transfer."))
            transferLines << line.section(QStringLiteral(": "), 1);
        QCOMPARE(transferLines, lines);
        // The command must have reached the engine in the "fails" row too, which shows that 100 is
        // the engine's own answer. In the other failing rows it must not be sent.
        QCOMPARE(rig.engineCommands().contains("attendedTransfer c1 c2"), failure == "none" || setup == "fails");
    }

    // failOutstandingActions(): every requested action is failed and its completion called
    // once with the error; later settlements find nothing.
    void failOutstandingActions()
    {
        CoordinatorRig rig;
        rig.coordinator->install(rig.engine, std::nullopt);
        const VelmoraCallRecord record = testRecord("c1", "outgoing", "active");
        rig.store(record);
        int calls = 0;
        QString failure;
        rig.coordinator->requestEnd("c1", "normal-clearing", [&](std::exception_ptr error) {
            ++calls;
            failure = kindOf(error);
        });
        // The surface leaves the accepted action unperformed, so it is still outstanding when
        // failOutstandingActions() is called.
        QCOMPARE(int(rig.surface->requested.size()), 1);
        rig.coordinator->failOutstandingActions(std::make_exception_ptr(VelmoraTelephonyError::actionFailed()));
        // Read without waiting: the completion has been called by the time
        // failOutstandingActions() returns.
        QCOMPARE(calls, 1);
        QCOMPARE(failure, QStringLiteral("actionFailed"));
        QVERIFY(rig.surface->requested[0]->isComplete());
        // A late success for the same action must find no completion left. The count stays at 1
        // and the requester keeps the first result.
        rig.coordinator->completeAction(rig.surface->requested[0], nullptr);
        QCOMPARE(calls, 1);
        VelmoraCoordinatorLockGuard guard(rig.coordinator->lock());
        // The cause kept for the end action must go together with its completion, or it would
        // outlive the action it was meant for.
        QVERIFY(rig.coordinator->pendingEndCauses(guard.held()).empty());
    }

    // The completion wrappers hand the same error on, on the calling thread; reportEndedOnMain
    // ends the call only without an error.
    void completionWrappers()
    {
        CoordinatorRig rig;
        log::Capture capture;
        const auto refused = std::make_exception_ptr(
            callsystem::CallSystemError::requestTransaction(callsystem::RequestTransactionErrorCode::unentitled));
        QString seen;
        rig.coordinator->recordCallKitTransactionRejection(refused, [&](std::exception_ptr e) { seen = kindOf(e); });
        QVERIFY(!seen.isEmpty() && seen != "none");
        // Without an error the completion is still called, with null, but nothing is logged. That
        // is why the count of transaction lines below stays at 1 after two calls.
        rig.coordinator->recordCallKitTransactionRejection(nullptr, [&](std::exception_ptr e) { seen = kindOf(e); });
        QCOMPARE(seen, QStringLiteral("none"));
        QCOMPARE(capture.linesStartingWith("callkit.request.rejected operation=transaction").size(), 1);
        // Unlike the transaction variant, which calls the completion itself, this one returns a
        // wrapper. The rejection is logged when the wrapper is called with the error.
        auto wrapped = rig.coordinator->recordCallKitIncomingRejection([&](std::exception_ptr e) { seen = kindOf(e); });
        wrapped(refused);
        QCOMPARE(capture.linesStartingWith("callkit.request.rejected operation=incoming").size(), 1);

        FakeCoordinator provider;
        Completed ended;
        const QUuid uuid = uuid::generate();
        VelmoraCallCoordinator::reportEndedOnMain(nullptr, provider, uuid, ended.handler());
        // Even when called from the main thread, the completion does not run inside the call. It
        // comes later on the main thread, so the provider and the Completed must live until then.
        QVERIFY(!ended.called);
        QVERIFY(ended.wait());
        QVERIFY(ended.onMain);
        QVERIFY(provider.log.lines().contains(QStringLiteral("ended %1 1").arg(uuid.toString(QUuid::WithoutBraces))));
        Completed refusedEnd;
        // With an error the completion still runs, but the provider is not told that the call
        // ended. The single "ended" line below is the one from the first call.
        VelmoraCallCoordinator::reportEndedOnMain(refused, provider, uuid::generate(), refusedEnd.handler());
        QVERIFY(refusedEnd.wait());
        QCOMPARE(provider.log.lines().filter("ended ").size(), 1);
    }
};

// Runs the tests with a QCoreApplication, which gives the main thread an event loop without
// needing a display.
QTEST_GUILESS_MAIN(TstCoordinatorRequests)
#include "tst_coordinator_requests.moc"
