// The push service attached to a real call coordinator (over a scripted engine and the call
// system without alerts): the coordinator's defaults come from the service's stores, pushes are
// admitted, reported and prepared by the coordinator, a VoIP push completes at the gate, and
// disabling registration signs the coordinator out.
#include "push_coordinator.h"
#include "push_rig.h"

#include "../telephony/telephony_fakes.h"
#include "../telephony/stored_calls.h"

#include "callsystem/call_observer.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/uuid.h"
#include "push/coordinator_defaults.h"
#include "telephony/coordinator/call_coordinator.h"

#include <QJsonDocument>
#include <QTest>

using namespace velmora;
using namespace velmora::push;
using velmora::telephony::VelmoraCallCoordinator;
using velmora::telephony::VelmoraCallRecord;
using velmora::telephony::VelmoraSipAccount;
using velmora::telephony::test::FakeSipEngine;

namespace {

// Name under which PostRecorder listens for the service's post that a push was taken in; tests
// create the recorder before the push, because a post made earlier would be missed.
const QString kReceived = QString::fromLatin1(VelmoraPushService::pushReceivedName);

// Builds a payload that decodes as it stands, with tenant t1 and extension 201 to match the
// account the rig installs. linkedId is added only when given, so a payload without one lacks the
// key instead of carrying an empty value.
QVariantMap eventInfo(const QString &type, const QString &eventId, const QString &callId = "c1",
                      const QString &linkedId = QString())
{
    QVariantMap info{{"schemaVersion", "1"},  {"eventId", eventId},   {"type", type},
                     {"callId", callId},      {"tenantId", "t1"},     {"occurredAt", "2026-01-01T10:00:00.250Z"},
                     {"callerNumber", "+351210000000"}, {"extension", "201"}};
    if (!linkedId.isEmpty())
        info.insert("linkedId", linkedId);
    return info;
}

// Joins the push service to a real coordinator whose engine, gate clock and gate timer are under
// the test's control. The hooks capture this, so a rig has to stay where it was built.
struct CoordinatorPushRig : test::PushRig {
    std::shared_ptr<FakeSipEngine> engine = std::make_shared<FakeSipEngine>();
    std::shared_ptr<VelmoraCallCoordinator> coordinator;
    log::Capture capture;
    // Time the completion gate reads instead of the real clock; it stays at 0 unless a test moves
    // it.
    double gateNow = 0;
    // Re-checks the gate has asked for. They are parked here rather than timed, and run only
    // through runGateChecks().
    std::vector<WorkItem> gateChecks;

    CoordinatorPushRig()
    {
        coordinator = test::makePushTestCoordinator(*store, false);
        // Both gate hooks are in place before start(), so the coordinator does not run with its
        // own clock or timer. The requested delay is dropped: a re-check is due whenever the test
        // says so.
        coordinator->pushKitCompletionNow = [this] { return gateNow; };
        coordinator->schedulePushKitCompletionCheck = [this](double, WorkItem item) { gateChecks.push_back(item); };
        coordinator->start();
        signIn();  // first: the keychain's first-run reset would remove the account
        VelmoraSipAccount account;
        account.host = "sip.velmora.test";
        account.port = 5061;
        account.transport = "tls";
        account.domain = "velmora.test";
        account.username = "201";
        account.authorizationUser = "201";
        account.password = "not-a-real-password";
        account.tenantId = "t1";
        account.extensionNumber = "201";
        // The same account goes into the store and into install(), so what the service reads back
        // and what the coordinator runs with agree.
        store->write(QJsonDocument(account.toJson()).toJson(QJsonDocument::Compact), "sip-account-v1");
        coordinator->install(engine, account);
        // The coordinator is attached before registration is enabled, so enabling already finds it
        // in place.
        service->attachCoordinator(coordinator);
        test::EnableOutcome *ignored = new test::EnableOutcome;  // its 12 s waiter never fires here
        // The rig owns the outcome for its whole life, because the service may still hold the
        // completion made from it after this constructor returns.
        enableOutcome.reset(ignored);
        service->enableRegistration(ignored->completion());
        settle();
    }

    // Runs one push; the outcome once the main queue settled (-1: not completed).
    int push(const QVariantMap &info, bool voip, bool mustReport = true)
    {
        // Shared with the completion, which may run long after push() has returned; a plain local
        // would be gone by then. lastHandled lets the test watch that late result, and the next
        // push replaces it.
        auto handled = std::make_shared<int>(-1);
        service->handlePush(info, VelmoraPushSource{voip, mustReport}, [handled](bool h) { *handled = h ? 1 : 0; });
        settle();
        lastHandled = handled;
        return *handled;
    }
    // Runs the gate's pending re-checks once, at the gate clock's time.
    void runGateChecks()
    {
        // The list is taken out before anything runs, because a re-check may schedule another one
        // through the hook and so append to gateChecks during the loop. Such new entries wait for
        // the next call.
        std::vector<WorkItem> due = std::move(gateChecks);
        gateChecks.clear();
        for (const WorkItem &item : due)
            item.perform();
    }
    std::optional<VelmoraCallRecord> stored(const QString &callId)
    {
        return telephony::test::storedCall(*coordinator, callId);
    }
    std::size_t callCount()
    {
        // calls() wants proof that the lock is held, which the guard supplies; the size is read
        // before the guard is released on return.
        telephony::VelmoraCoordinatorLockGuard guard(coordinator->lock());
        return coordinator->calls(guard.held()).size();
    }
    // The engine reports the claimed INVITE of the call.
    void inviteArrives(const QString &callId)
    {
        coordinator->engineCallStateDidChange(callId, "incoming", std::nullopt);
        settle();
    }
    static std::size_t systemCalls() { return callsystem::CallObserver().calls().size(); }

    std::unique_ptr<test::EnableOutcome> enableOutcome;
    std::shared_ptr<int> lastHandled;
};

}  // namespace

// Each test builds its own rig, so calls, pending pushes and captured log lines do not carry over
// through it.
class TstPushCoordinator : public QObject {
    Q_OBJECT
private slots:

    // No push is needed here: the coordinator's own admission answer must follow the marker in the
    // rig's availability store in both directions, without a restart or a new attach.
    void receptionFollowsTheOfflineMarker()
    {
        CoordinatorPushRig rig;
        QVERIFY(rig.coordinator->receptionAllowed());
        rig.availability.setOffline(true, "dev-1");
        QVERIFY(!rig.coordinator->receptionAllowed());
        rig.availability.setOffline(false, "dev-1");
        QVERIFY(rig.coordinator->receptionAllowed());
    }

    // An end learned by the coordinator makes the late notification of that call a known end:
    // taken in, nothing admitted or reported.
    void observedEndKeepsALateNotificationFromRinging()
    {
        CoordinatorPushRig rig;
        telephony::VelmoraIncomingCallIdentity identity;
        identity.callId = "c1";
        identity.tenantId = "t1";
        // Calls the hook the service installed on the coordinator, as if the coordinator had seen
        // the call end. Call id and tenant equal those of the payload below, which is how the late
        // push is recognised.
        rig.coordinator->injected.incomingAttemptObserved(
            identity, "201", {VelmoraIncomingAttemptTerminal::ended, QString("rt-1"), QString("2026-01-01T10:00:01Z")});
        test::PostRecorder received(kReceived);
        // Handled is 1 although nothing rings: a known end counts as taken in, not as a failure.
        QCOMPARE(rig.push(eventInfo("incoming", "e1"), false), 1);
        QCOMPARE(rig.callCount(), std::size_t(0));
        QCOMPARE(CoordinatorPushRig::systemCalls(), std::size_t(0));
        QVERIFY(received.posts.empty());
        QVERIFY(rig.capture.linesStartingWith("incoming.report.submit").isEmpty());
    }

    // Follows one notification through both of its stages: the claim on the engine, during which
    // the completion is withheld, and the INVITE, which releases it. The linkedId L1 travels along
    // as the second part of the claim and as the record's centralCallId.
    void notificationIsAdmittedAndReportedByTheCoordinator()
    {
        CoordinatorPushRig rig;
        test::PostRecorder received(kReceived);
        test::PostRecorder changed(QString::fromLatin1(VelmoraCallCoordinator::callChangedNotification));
        QCOMPARE(rig.push(eventInfo("incoming", "e1", "c1", "L1"), false), -1);  // preparing its signalling
        QVERIFY(rig.engine->log.lines().contains("claim c1 L1"));
        QVERIFY(received.posts.empty());
        rig.inviteArrives("c1");
        QTRY_COMPARE_WITH_TIMEOUT(*rig.lastHandled, 1, 3000);

        const std::optional<VelmoraCallRecord> record = rig.stored("c1");
        QVERIFY(record);
        QCOMPARE(record->state, QString("incoming"));
        QCOMPARE(record->centralCallId, std::optional<QString>("L1"));
        QCOMPARE(record->to, QString("201"));
        QVERIFY(record->isVisibleToApp);
        QCOMPARE(CoordinatorPushRig::systemCalls(), std::size_t(1));
        // Record and system call must share one uuid, since that is the link between the two.
        QCOMPARE(callsystem::CallObserver().calls().front().uuid, record->uuid);
        QCOMPARE(rig.capture.linesStartingWith("incoming.report.submit").size(), 1);
        QVERIFY(!changed.posts.empty());  // announced (then the engine's state of the INVITE)
        // Only the first announcement is checked, because the INVITE's own state change may add
        // further ones.
        QCOMPARE(changed.posts.front().userInfo.value("state").toString(), QString("incoming"));
        QCOMPARE(received.posts.size(), std::size_t(1));
        QVERIFY(rig.service->pendingStore().snapshot().pending.empty());

        // A tap on the same notification is a repeat: the ringing call is reported again, not a second call.
        QCOMPARE(rig.push(eventInfo("incoming", "e1", "c1", "L1"), false), 1);
        QCOMPARE(rig.callCount(), std::size_t(1));
        QCOMPARE(CoordinatorPushRig::systemCalls(), std::size_t(1));
        QCOMPARE(received.posts.size(), std::size_t(1));
    }

    // A call already reported from its INVITE under another call id is not reported again.
    void pushOfACallReportedFromItsInviteIsARepeat()
    {
        // The stored record and the push share no call id (engine-1 against c1); only the central
        // id L1, sent as linkedId, and the tenant tie them together.
        CoordinatorPushRig rig;
        VelmoraCallRecord invite;
        invite.callId = "engine-1";
        invite.uuid = uuid::generate();
        invite.lifecycleGeneration = uuid::generate();
        invite.centralCallId = "L1";
        invite.tenantId = "t1";
        invite.state = "incoming";
        invite.direction = "incoming";
        invite.isVisibleToApp = true;
        telephony::test::storeCall(*rig.coordinator, invite);

        // Even a VoIP push that must report gets no new report and no placeholder here, because
        // the call it speaks of is already with the system.
        QCOMPARE(rig.push(eventInfo("incoming", "e1", "c1", "L1"), true), 1);
        QCOMPARE(rig.callCount(), std::size_t(1));
        QVERIFY(!rig.stored("c1"));
        QVERIFY(rig.capture.linesStartingWith("incoming.report.submit").isEmpty());
        QVERIFY(rig.service->pendingStore().snapshot().pending.empty());
    }

    // The completion and the pending entry are held together: both stay open after the report, and
    // both are released once the INVITE is there.
    void voipPushCompletesOnceItsInviteIsThere()
    {
        CoordinatorPushRig rig;
        QCOMPARE(rig.push(eventInfo("incoming", "e1"), true), -1);
        QVERIFY(rig.stored("c1"));
        QCOMPARE(rig.service->pendingStore().snapshot().pending.size(), std::size_t(1));
        QVERIFY(rig.gateChecks.empty());  // the gate is entered once the signalling is prepared
        QVERIFY(rig.capture.linesStartingWith("pushkit.completion.").isEmpty());

        rig.inviteArrives("c1");
        QTRY_COMPARE_WITH_TIMEOUT(*rig.lastHandled, 1, 3000);
        QTRY_COMPARE_WITH_TIMEOUT(*rig.lastHandled, 1, 3000);
        // Exactly one line shows that the gate closed because the signalling was ready, and that
        // it did so once.
        QCOMPARE(rig.capture.linesStartingWith("pushkit.completion.sip-ready").size(), 1);
        QVERIFY(rig.service->pendingStore().snapshot().pending.empty());
    }

    void invalidVoipPayloadGetsThePlaceholder()
    {
        CoordinatorPushRig rig;
        QVariantMap info = eventInfo("incoming", "e1");
        // Without a callId the payload cannot be decoded, so there is no call to report, yet a
        // VoIP push that must report still owes the system one.
        info.remove("callId");
        QCOMPARE(rig.push(info, true), 1);
        // Joining the lines checks text and count at once: a second report would add a line break
        // and fail the comparison.
        QCOMPARE(rig.capture.linesStartingWith("pushkit.rejected.report").join('\n'),
                 QString("telephony: pushkit.rejected.report cause=invalid-payload"));
        QCOMPARE(rig.callCount(), std::size_t(0));
        QCOMPARE(CoordinatorPushRig::systemCalls(), std::size_t(0));  // reported, then ended at once
    }

    // Signing out has to reach both ends: the engine is told to unregister and the coordinator's
    // own state becomes disconnected. A null exception pointer means the service finished without
    // an error.
    void disablingRegistrationSignsTheCoordinatorOut()
    {
        CoordinatorPushRig rig;
        bool done = false;
        std::exception_ptr error;
        rig.service->disableRegistration([&](std::exception_ptr e) {
            done = true;
            error = e;
        });
        QTRY_VERIFY_WITH_TIMEOUT(done, 5000);
        QVERIFY(!error);
        QVERIFY(rig.engine->log.lines().contains("unregister"));
        QCOMPARE(rig.coordinator->registrationState().first, QString("disconnected"));
    }
};

// Supplies a main() with a core application but no GUI, whose event loop the waits above depend
// on. The moc include below is needed because the Q_OBJECT class lives in a .cpp file.
QTEST_GUILESS_MAIN(TstPushCoordinator)
#include "tst_push_coordinator.moc"
