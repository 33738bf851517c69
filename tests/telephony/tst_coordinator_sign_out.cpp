// Sign-out over a fake engine: what is sent to the engine, the registration and call posts, the
// stored account, admission afterwards and the outstanding actions; the per-call cleanup; the
// registration snapshot.
#include "coordinator_rig.h"
#include "manual_schedule.h"

#include "callsystem/actions.h"
#include "callsystem/call_observer.h"
#include "platform/log.h"
#include "support/temp_env.h"
#include "telephony/coordinator/engine_cleanup.h"

#include <QTest>

using namespace velmora;
using namespace velmora::telephony;
using namespace velmora::telephony::test;

namespace {

// "c1 incoming ringing", with "answered" as a fourth word for a call whose answer was requested.
VelmoraCallRecord recordFrom(const QString &spec)
{
    // QStringList::value() gives an empty string past the end, so a three-word spec leaves
    // answerRequested false. "c1 incoming ringing answered" has a word 3 equal to "answered" and
    // sets it.
    const QStringList words = spec.split(' ');
    VelmoraCallRecord record = testRecord(words.value(0), words.value(1), words.value(2));
    record.answerRequested = words.value(3) == QLatin1String("answered");
    return record;
}

// Reports its one path once started; counts its cancellations.
class FixedPathSource final : public VelmoraSignallingPathSource {
public:
    // The counter is shared because the source itself is handed away in a unique_ptr: a test keeps
    // its own pointer and can still read the count afterwards. Callers that leave it out each get
    // a fresh counter.
    explicit FixedPathSource(VelmoraSignallingPath path, std::shared_ptr<int> cancelled = std::make_shared<int>(0))
        : path_(std::move(path)), cancelled_(std::move(cancelled))
    {
    }
    // The path is reported from inside start(), on the caller's stack, so the callback has already
    // run when start() returns.
    void start(std::function<void(const VelmoraSignallingPath &)> report) override { report(path_); }
    void cancel() override { ++*cancelled_; }

private:
    VelmoraSignallingPath path_;
    std::shared_ptr<int> cancelled_;
};

// Adds to the common rig one outstanding action with its recorded outcomes, and a mark in the
// engine's command log that separates setup commands from those of the step under test.
struct SignOutRig : CoordinatorRig {
    std::shared_ptr<callsystem::EndCallAction> action = std::make_shared<callsystem::EndCallAction>(uuid::generate());
    // One entry per completion, so a test can tell an action completed once from one never
    // completed or completed twice.
    std::vector<std::exception_ptr> actionOutcomes;
    int mark = 0;

    // No path source is made unless a test sets its own factory, which it has to do before calling
    // start().
    SignOutRig() { coordinator->injected.makeSignallingPathSource = nullptr; }

    void installEngine(bool withAccount)
    {
        // The account handed to the engine is separate from the one in the keychain. Storing it is
        // the test's own step, through storeAccount().
        std::optional<VelmoraSipAccount> account;
        if (withAccount)
            account = testAccount();
        coordinator->install(engine, account);
        // Lets the work started by the installation finish, so that its commands land in the log
        // before markCommands() is called.
        settle();
    }
    bool registerAction()
    {
        VelmoraCoordinatorLockGuard guard(coordinator->lock());
        // The callback captures this and appends to actionOutcomes, so the rig must outlive the
        // registered action.
        return coordinator->registerRequestedAction(guard.held(), action,
                                                    [this](std::exception_ptr e) { actionOutcomes.push_back(e); });
    }
    void setState(const QString &state)
    {
        VelmoraCoordinatorLockGuard guard(coordinator->lock());
        // Writes the state with no cause. Tests call this before they create their registration
        // recorder, so a post made by this setup step is not counted as one of the sign-out's.
        coordinator->storeRegistrationState(guard.held(), state, std::nullopt);
    }
    void closeAdmission()
    {
        VelmoraCoordinatorLockGuard guard(coordinator->lock());
        coordinator->closeCommandAdmission(guard.held());
    }
    // The mark is a length, not a copy: with 3 commands logged it becomes 3, and mid(3) later
    // returns the fourth onwards, or an empty list if nothing followed.
    void markCommands() { mark = int(engineCommands().size()); }
    QStringList commandsSinceMark() const { return engineCommands().mid(mark); }
    // Asks the backend directly and not the coordinator, so the answer is what the keychain holds,
    // whatever the coordinator remembers.
    bool accountStored() { return backend->value(keychain.service(), QStringLiteral("sip-account-v1")).has_value(); }
    QStringList storedCalls()
    {
        QStringList out;
        // The ids are copied while the lock is held, so the returned list stays valid once the
        // guard is gone.
        VelmoraCoordinatorLockGuard guard(coordinator->lock());
        for (const auto &entry : coordinator->calls(guard.held()))
            out << entry.first;
        return out;
    }
};

QStringList callPosts(const Notifications &posts)
{
    QStringList out;
    // Gives lines such as "c1 ended logout". A missing key reads as an empty string, so a post
    // without a cause ends in a space.
    for (const QVariantMap &info : posts.received)
        out << QStringLiteral("%1 %2 %3").arg(info.value("callId").toString(), info.value("state").toString(),
                                             info.value("cause").toString());
    return out;
}

}  // namespace

class TstCoordinatorSignOut : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // Qt Test runs initTestCase() once before the other tests, so both isolations are in force
        // before the first rig is built.
        velmora::test::isolateDataHome();
        velmora::test::isolateUserDefaults();
    }

    void logout_data()
    {
        QTest::addColumn<bool>("engine");
        QTest::addColumn<bool>("account");  // stored, and applied when an engine is installed
        QTest::addColumn<bool>("open");     // admission open before sign-out
        QTest::addColumn<bool>("offline");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QStringList>("results");  // "LINE=CODE" for the fake engine
        QTest::addColumn<int>("removeStatus");     // the keychain's answer to the deletion; 0: none forced
        QTest::addColumn<QString>("error");
        QTest::addColumn<QStringList>("commands");
        // Each entry is a state, or state/cause where a cause was posted, as in
        // "error/device-offline-cleanup-failed".
        QTest::addColumn<QStringList>("registration");
        QTest::addColumn<QStringList>("posts");
        QTest::addColumn<bool>("accountKept");
        QTest::addColumn<bool>("openAfter");

        // Row values must match their column's type exactly, so the empty list needs a typed name.
        // The same rule is behind the int() casts around the keychain statuses.
        const QStringList none;
        QTest::newRow("no engine, no calls: deleted")
            << false << true << true << false << none << none << 0 << "none" << none << QStringList{"disconnected"}
            << none << false << true;
        // A stored call that no engine can end stops the sign-out before it changes anything: no
        // posts, the account kept, admission still open.
        QTest::newRow("no engine, a call: nothing deleted")
            << false << true << true << false << QStringList{"c1 incoming ringing"} << none << 0
            << "sipEngineUnavailable" << none << none << none << true << true;
        // Closed admission with no account and no calls counts as already signed out and succeeds.
        // With an account still present, as in the two rows below, the same closed admission is an
        // error.
        QTest::newRow("second sign-out only sets disconnected")
            << true << false << false << false << none << none << 0 << "none" << none << QStringList{"disconnected"}
            << none << false << false;
        QTest::newRow("admission closed with a call")
            << true << true << false << false << QStringList{"c1 outgoing active"} << none << 0 << "closed" << none
            << none << none << true << false;
        QTest::newRow("admission closed, account stored")
            << true << true << false << false << none << none << 0 << "closed" << none << none << none << true << false;
        QTest::newRow("missing item counts as deleted")
            << true << false << true << false << none << none << 0 << "none" << QStringList{"unregister"}
            << QStringList{"disconnected"} << none << false << false;
        // Succeeds like the row above. The account is still there only because the forced answer
        // replaced the removal, so accountKept being true does not mean failure here.
        QTest::newRow("deletion answers item-not-found")
            << true << true << true << false << none << none << int(storage::keychain_status::itemNotFound) << "none"
            << QStringList{"unregister"} << QStringList{"disconnected"} << none << true << false;
        // The calls' commands come first and unregister last. Both calls are then posted as ended,
        // in the same order as their commands.
        QTest::newRow("ringing call rejected, active one hung up")
            << true << true << true << false << QStringList{"c1 incoming ringing", "c2 outgoing active"} << none << 0
            << "none" << QStringList{"reject c1", "hangUp c2", "unregister"} << QStringList{"disconnected"}
            << QStringList{"c1 ended logout", "c2 ended logout"} << false << false;
        // The failure on c2 stops neither c3's hang-up nor unregister, but it fails the sign-out
        // for all three calls. Each keeps its state, even c1 and c3 whose commands succeeded, and
        // the rollback sends reregister and opens admission again.
        QTest::newRow("one of three hang-ups fails")
            << true << true << true << false
            << QStringList{"c1 outgoing active", "c2 incoming active", "c3 outgoing held"}
            << QStringList{"hangUp c2=35"} << 0 << "native:35"
            << QStringList{"hangUp c1", "hangUp c2", "hangUp c3", "unregister", "reregister"}
            << QStringList{"registering"}
            << QStringList{"c1 active logout-engine-cleanup-failed", "c2 active logout-engine-cleanup-failed",
                           "c3 held logout-engine-cleanup-failed"}
            << true << true;
        // All three commands fail, and 57 is reported because c1's command ran first. The order in
        // which the results are listed plays no part, since each is set for its own command.
        QTest::newRow("first error wins over unregister's")
            << true << true << true << false << QStringList{"c1 outgoing active", "c2 outgoing active"}
            << QStringList{"hangUp c2=35", "hangUp c1=57", "unregister=12"} << 0 << "native:57"
            << QStringList{"hangUp c1", "hangUp c2", "unregister", "reregister"} << QStringList{"registering"}
            << QStringList{"c1 active logout-engine-cleanup-failed", "c2 active logout-engine-cleanup-failed"} << true
            << true;
        QTest::newRow("unregister fails")
            << true << true << true << false << none << QStringList{"unregister=12"} << 0 << "native:12"
            << QStringList{"unregister", "reregister"} << QStringList{"registering"} << none << true << true;
        // The rollback sends no reregister while the device is offline. It posts an error state in
        // place of "registering", yet still opens admission again.
        QTest::newRow("offline and a failure: no registration")
            << true << true << true << true << QStringList{"c1 incoming ringing"} << QStringList{"reject c1=35"} << 0
            << "native:35" << QStringList{"reject c1", "unregister"}
            << QStringList{"error/device-offline-cleanup-failed"}
            << QStringList{"c1 ringing logout-engine-cleanup-failed"} << true << true;
        // The failed reregister shows up only in the registration posts. The sign-out's own error
        // stays the first one, 12 and not 35.
        QTest::newRow("rollback's registration fails")
            << true << true << true << false << none << QStringList{"unregister=12", "reregister=35"} << 0
            << "native:12" << QStringList{"unregister", "reregister"}
            << QStringList{"registering", "error/logout-rollback-register-failed"} << none << true << true;
        // The deletion comes after the engine's commands, so by the time it fails the call is
        // already gone and is posted as ended. Only the registration is rolled back.
        QTest::newRow("deletion fails: calls ended, rollback")
            << true << true << true << false << QStringList{"c1 incoming ringing"} << none
            << int(storage::keychain_status::interactionNotAllowed) << "keychain:-25308"
            << QStringList{"reject c1", "unregister", "reregister"} << QStringList{"registering"}
            << QStringList{"c1 ended logout"} << true << true;
        QTest::newRow("deletion fails while offline")
            << true << true << true << true << none << none << int(storage::keychain_status::internalComponent)
            << "keychain:-2070" << QStringList{"unregister"} << QStringList{"error/device-offline-cleanup-failed"}
            << none << true << true;
    }
    void logout()
    {
        QFETCH(bool, engine);
        QFETCH(bool, account);
        QFETCH(bool, open);
        QFETCH(bool, offline);
        QFETCH(QStringList, calls);
        QFETCH(QStringList, results);
        QFETCH(int, removeStatus);
        QFETCH(QString, error);
        QFETCH(QStringList, commands);
        QFETCH(QStringList, registration);
        QFETCH(QStringList, posts);
        QFETCH(bool, accountKept);
        QFETCH(bool, openAfter);

        SignOutRig rig;
        rig.offline = offline;
        // One flag drives both copies of the account: the stored one here and, if there is an
        // engine, the applied one through installEngine().
        if (account)
            rig.storeAccount(testAccount());
        if (engine)
            rig.installEngine(account);
        for (const QString &spec : calls)
            rig.store(recordFrom(spec));
        // Registered before admission is closed, so the closed rows too start with an outstanding
        // action whose outcome can be checked.
        QVERIFY(rig.registerAction());
        if (!open)
            rig.closeAdmission();
        // "hangUp c2=35" splits into the command "hangUp c2" and the code 35.
        for (const QString &result : results)
            rig.engine->setResult(result.section('=', 0, 0), result.section('=', 1).toInt());
        // Forced only after the account has been stored, and only for removals. With 0 the memory
        // backend really deletes the item.
        if (removeStatus != 0)
            rig.backend->failWith(storage::MemoryKeychainBackend::Operation::Remove, removeStatus);
        // The state is set, the log marked and only then are the recorders created, so the
        // comparisons below see the sign-out's effects and none of the setup's.
        rig.setState(QStringLiteral("registered"));
        rig.markCommands();

        Notifications registrationPosts(VelmoraCallCoordinator::registrationChangedNotification);
        Notifications calledPosts(VelmoraCallCoordinator::callChangedNotification);
        const Ran<void> ran = runTask(rig.coordinator->logout());
        // Posts and action outcomes may still be queued when the task is done, so the checks wait
        // for them.
        QVERIFY(rig.settle());

        QCOMPARE(kindOf(ran.failure), error);
        QCOMPARE(rig.commandsSinceMark(), commands);
        QCOMPARE(registrationPosts.states(), registration);
        QCOMPARE(callPosts(calledPosts), posts);
        QCOMPARE(rig.accountStored(), accountKept);
        QCOMPARE(rig.coordinator->isCommandAdmissionOpen(), openAfter);
        if (engine && openAfter) {
            // Admission was reopened on the executor and the coordinator under one epoch.
            QCOMPARE(rig.coordinator->commandExecutor()->admissionEpoch(), rig.coordinator->currentAdmissionEpoch());
            QVERIFY(rig.coordinator->commandExecutor()->isAcceptingCommands());
        }
        if (engine && error == QLatin1String("none")) {
            QVERIFY(!rig.coordinator->appliedEngineAccount());
            if (!commands.isEmpty())  // the last command closed the executor too
                QVERIFY(!rig.coordinator->commandExecutor()->isAcceptingCommands());
        }
        // Calls stay unless they were ended.
        const bool ended = !posts.isEmpty() && posts.first().endsWith(QLatin1String(" logout"));
        // The leading space in " logout" matters little, but the ending does: "c1 ended logout"
        // matches and "c1 active logout-engine-cleanup-failed" does not. The first post is enough,
        // because a row's calls are either all ended or all kept.
        QCOMPARE(rig.storedCalls().size(), ended ? 0 : calls.size());
        // Every outcome fails the outstanding actions.
        QCOMPARE(int(rig.actionOutcomes.size()), 1);
        // This holds for successful sign-outs too: the action fails even where the sign-out itself
        // reports "none".
        QCOMPARE(kindOf(rig.actionOutcomes.front()), QStringLiteral("actionFailed"));
        QVERIFY(rig.action->isComplete());
    }

    // A sign-out after a successful one changes nothing but the registration state.
    void secondSignOutAfterFirst()
    {
        SignOutRig rig;
        rig.storeAccount(testAccount());
        rig.installEngine(true);
        rig.store(recordFrom("c1 incoming ringing"));
        QVERIFY(!runTask(rig.coordinator->logout()).failure);
        // Marks the log after the first sign-out, so its reject and unregister are not counted
        // against the second.
        rig.markCommands();
        // Put back to "registered" so that the second sign-out has a state to change, and its one
        // "disconnected" post can be seen.
        rig.setState(QStringLiteral("registered"));
        Notifications registrationPosts(VelmoraCallCoordinator::registrationChangedNotification);
        const Ran<void> again = runTask(rig.coordinator->logout());
        QVERIFY(rig.settle());
        QCOMPARE(kindOf(again.failure), QStringLiteral("none"));
        QCOMPARE(rig.commandsSinceMark(), QStringList{});
        QCOMPARE(registrationPosts.states(), QStringList{"disconnected"});
        QVERIFY(!rig.coordinator->isCommandAdmissionOpen());
    }

    // An installation during the sign-out's last command: the sign-out fails with actionFailed
    // and leaves the new installation's admission alone.
    void executorReplacedMeanwhile()
    {
        SignOutRig rig;
        rig.storeAccount(testAccount());
        rig.installEngine(true);
        rig.store(recordFrom("c1 outgoing active"));
        // Keeps the hang-up from returning, which holds the sign-out in the middle of its engine
        // operation while the test installs another engine.
        rig.engine->hold("hangUp");
        Notifications calledPosts(VelmoraCallCoordinator::callChangedNotification);
        // A QCoro task runs as soon as it is called, so the sign-out is already under way here
        // although it is awaited only further down.
        QCoro::Task<void> task = rig.coordinator->logout();
        // Without this wait the installation could come before the hang-up had started, and the
        // test would no longer cover a replacement in mid-command.
        QVERIFY(rig.engine->waitUntilHeld("hangUp", 5000));

        auto replacement = std::make_shared<FakeSipEngine>();
        rig.coordinator->install(replacement, testAccount());
        // Released only after the installation, so the sign-out resumes to find another executor
        // in place.
        rig.engine->release("hangUp");
        const Ran<void> ran = runTask(std::move(task));
        QVERIFY(rig.settle());

        QCOMPARE(kindOf(ran.failure), QStringLiteral("actionFailed"));
        QCOMPARE(callPosts(calledPosts), QStringList{"c1 active logout-engine-cleanup-failed"});
        const auto executor = rig.coordinator->commandExecutor();
        // QCOMPARE needs both sides to have the same type, hence the cast to the base class
        // pointer.
        QCOMPARE(executor->engine(), std::static_pointer_cast<SipEngine>(replacement));
        QVERIFY(executor->isAcceptingCommands());
        QCOMPARE(executor->admissionEpoch(), rig.coordinator->currentAdmissionEpoch());
        // The rollback belongs to the old engine, so the new one must not be told to register
        // because of it.
        QVERIFY(!replacement->log.lines().contains("reregister"));
        QVERIFY(rig.accountStored());
    }

    // Which engine command each call gets from the cleanup.
    void perCallCleanup_data()
    {
        // Reject is for an incoming call in state incoming or ringing whose answer has not been
        // requested. In the other rows, outgoing ringing among them, the call is hung up.
        QTest::addColumn<QString>("call");
        QTest::addColumn<QString>("command");
        QTest::newRow("incoming, state incoming") << "c1 incoming incoming" << "reject c1";
        QTest::newRow("incoming ringing") << "c1 incoming ringing" << "reject c1";
        QTest::newRow("ringing, answer requested") << "c1 incoming ringing answered" << "hangUp c1";
        QTest::newRow("incoming, answer requested") << "c1 incoming incoming answered" << "hangUp c1";
        QTest::newRow("incoming active") << "c1 incoming active" << "hangUp c1";
        QTest::newRow("incoming held") << "c1 incoming held" << "hangUp c1";
        QTest::newRow("outgoing dialling") << "c1 outgoing dialing" << "hangUp c1";
        QTest::newRow("outgoing ringing") << "c1 outgoing ringing" << "hangUp c1";
        QTest::newRow("outgoing active") << "c1 outgoing active" << "hangUp c1";
        QTest::newRow("outgoing held") << "c1 outgoing held" << "hangUp c1";
    }
    void perCallCleanup()
    {
        QFETCH(QString, call);
        QFETCH(QString, command);
        FakeSipEngine engine;
        // The operation is a plain callable built from the records, so it runs here directly on a
        // fake engine with no coordinator or executor.
        VelmoraCallCoordinator::engineCleanupOperation({recordFrom(call)})(engine);
        QCOMPARE(engine.log.lines(), QStringList{command});
        // A second engine keeps the two logs apart. The sign-out's operation gives the call the
        // same command and adds unregister.
        FakeSipEngine signingOut;
        VelmoraCallCoordinator::logoutEngineOperation({recordFrom(call)})(signingOut);
        QCOMPARE(signingOut.log.lines(), QStringList({command, "unregister"}));
    }

    // The termination's operation tries every call and throws the first failure.
    void cleanupTriesEveryCall()
    {
        FakeSipEngine engine;
        engine.setResult("reject c1", 57);
        engine.setResult("hangUp c2", 35);
        std::exception_ptr failure;
        try {
            VelmoraCallCoordinator::engineCleanupOperation(
                {recordFrom("c1 incoming ringing"), recordFrom("c2 outgoing active"), recordFrom("c3 incoming held")})(
                engine);
        } catch (...) {
            // The exception is kept and not checked in the handler, so that the log can also be
            // compared after the throw and show that c3 was still hung up.
            failure = std::current_exception();
        }
        QCOMPARE(kindOf(failure), QStringLiteral("native:57"));
        QCOMPARE(engine.log.lines(), QStringList({"reject c1", "hangUp c2", "hangUp c3"}));
    }

    // A call taken down by sign-out is reported as ended by the remote side (raw value 2).
    void signedOutCallEndsAsRemoteEnded()
    {
        auto provider = std::make_shared<FakeCoordinator>();
        const VelmoraCallRecord record = recordFrom("c1 incoming ringing");
        engine_cleanup::reportSignedOut(*provider, record, 1000);
        // The provider is told the call's UUID and not its id "c1".
        QCOMPARE(provider->log.lines(), QStringList{"ended " + record.uuid.toString(QUuid::WithoutBraces) + " 2"});
    }

    // The sign-out's ended report reaches the call system: the call it showed is gone.
    void signOutEndsTheShownCall()
    {
        SignOutRig rig;
        rig.installEngine(true);
        const VelmoraCallRecord record = recordFrom("c1 outgoing active");
        rig.store(record);
        CallUpdate update;
        update.remoteHandle = CallHandle{CallHandle::Type::PhoneNumber, QStringLiteral("+351912345678")};
        bool reported = false;
        // Reported under the record's own UUID, so that the sign-out's ended report names the same
        // call.
        rig.coordinator->callSystemProvider().reportNewIncomingCall(record.uuid, update,
                                                                    [&](std::exception_ptr) { reported = true; });
        QTRY_VERIFY_WITH_TIMEOUT(reported, 5000);
        // Shows that the call system has the call at first; otherwise the empty list after the
        // sign-out would prove nothing.
        QCOMPARE(int(callsystem::CallObserver().calls().size()), 1);
        QVERIFY(!runTask(rig.coordinator->logout()).failure);
        QVERIFY(callsystem::CallObserver().calls().empty());
    }

    // Termination in the process: what it returns and logs, the engine's command, the ringing
    // lease and the path source; admission stays closed.
    void termination_data()
    {
        QTest::addColumn<QString>("setup");  // "none", "closed", "ringing", "failing"
        QTest::addColumn<QString>("result");
        QTest::addColumn<QStringList>("logged");
        QTest::addColumn<QStringList>("commands");
        QTest::newRow("no executor") << "none" << "unavailable" << QStringList{} << QStringList{};
        QTest::newRow("admission closed") << "closed" << "unavailable" << QStringList{} << QStringList{};
        QTest::newRow("ringing call rejected")
            << "ringing" << "submitted" << QStringList{"telephony: sip.process-termination result=submitted calls=1"}
            << QStringList{"reject c1"};
        // A failed rejection changes only the result: the command is still sent and the line still
        // logged.
        QTest::newRow("rejection fails")
            << "failing" << "failed" << QStringList{"telephony: sip.process-termination result=failed calls=1"}
            << QStringList{"reject c1"};
    }
    void termination()
    {
        QFETCH(QString, setup);
        QFETCH(QString, result);
        QFETCH(QStringList, logged);
        QFETCH(QStringList, commands);
        SignOutRig rig;
        ManualSchedule schedule;
        // The clock and scheduler must be in place before the lease starts, so that its timeout
        // follows the test's schedule and not real time.
        rig.coordinator->injected.ringingNow = schedule.clock();
        rig.coordinator->injected.scheduleRingingTimeout = schedule.scheduler();
        auto cancelled = std::make_shared<int>(0);
        rig.coordinator->injected.makeSignallingPathSource = [cancelled] {
            return std::make_unique<FixedPathSource>(VelmoraSignallingPath{true, {"eth0"}}, cancelled);
        };
        rig.coordinator->start();
        std::shared_ptr<VelmoraIncomingExecutionLease> lease;
        if (setup != QLatin1String("none"))
            rig.installEngine(false);
        if (setup == QLatin1String("closed"))
            rig.closeAdmission();
        if (setup == QLatin1String("ringing") || setup == QLatin1String("failing")) {
            const VelmoraCallRecord record = recordFrom("c1 incoming ringing");
            rig.store(record);
            rig.coordinator->startIncomingRingingLease(record);
            VelmoraCoordinatorLockGuard guard(rig.coordinator->lock());
            // A copy of the lease pointer, because termination empties the coordinator's map and
            // the lease's own state is checked after that.
            lease = rig.coordinator->incomingRingingLeases(guard.held()).at("c1").lease;
        }
        // The result is set for the command name alone, without a call id, and applies to "reject
        // c1".
        if (setup == QLatin1String("failing"))
            rig.engine->setResult("reject", 57);
        rig.markCommands();
        log::Capture capture;

        const auto outcome = rig.coordinator->prepareForProcessTermination(1.0);
        QCOMPARE(VelmoraSipCommandExecutor::rawValue(outcome), result);
        QCOMPARE(capture.linesStartingWith("sip.process-termination"), logged);
        QCOMPARE(rig.commandsSinceMark(), commands);
        QVERIFY(!rig.coordinator->isCommandAdmissionOpen());
        // The path source is cancelled exactly once when there was something to terminate, even if
        // the rejection failed, and not at all when the result is "unavailable".
        QCOMPARE(*cancelled, result == QLatin1String("unavailable") ? 0 : 1);
        if (lease) {
            QVERIFY(!lease->isActive());
            VelmoraCoordinatorLockGuard guard(rig.coordinator->lock());
            QVERIFY(rig.coordinator->incomingRingingLeases(guard.held()).empty());
        }
        // Nothing opens admission again: a second termination has nothing to do.
        QCOMPARE(rig.coordinator->prepareForProcessTermination(1.0),
                 VelmoraSipCommandExecutor::TerminationResult::unavailable);
        // In the "closed" row only the coordinator's admission was closed by the rig, so the
        // executor's own state is left open there. The "none" row has no executor to ask.
        if (const auto executor = rig.coordinator->commandExecutor())
            QVERIFY(!executor->isAcceptingCommands() || setup == QLatin1String("closed"));
    }

    void snapshot_data()
    {
        QTest::addColumn<bool>("recovery");
        QTest::addColumn<bool>("call");
        QTest::addColumn<QString>("path");   // "none", "available", "unavailable"
        QTest::addColumn<QString>("cause");  // stored with state "registered"; "" for none
        QTest::addColumn<QVariantMap>("snapshot");
        using M = QVariantMap;
        // Without a cause the key is absent from the map, not present with an empty value.
        QTest::newRow("stored state, no cause") << false << false << "available" << "" << M{{"state", "registered"}};
        QTest::newRow("stored state and cause")
            << false << true << "none" << "network-recovery" << M{{"state", "registered"}, {"cause", "network-recovery"}};
        QTest::newRow("recovery, no path")
            << true << false << "none" << "" << M{{"state", "disconnected"}, {"cause", "network-recovery-pending"}};
        // The pending recovery replaces the stored cause "x" as well as the stored state.
        QTest::newRow("recovery, path unavailable")
            << true << false << "unavailable" << "x" << M{{"state", "disconnected"}, {"cause", "network-recovery-pending"}};
        QTest::newRow("recovery, path available")
            << true << false << "available" << "" << M{{"state", "registering"}, {"cause", "network-recovery-pending"}};
        // A call outweighs the pending recovery, so the stored state is shown although a recovery
        // id is set.
        QTest::newRow("recovery with a call: stored state")
            << true << true << "available" << "" << M{{"state", "registered"}};
    }
    void snapshot()
    {
        QFETCH(bool, recovery);
        QFETCH(bool, call);
        QFETCH(QString, path);
        QFETCH(QString, cause);
        QFETCH(QVariantMap, snapshot);
        SignOutRig rig;
        // For "none" the coordinator is not started, so no path was ever reported. That is a
        // different case from a reported path that is unavailable, though both give
        // "disconnected".
        if (path != QLatin1String("none")) {
            VelmoraSignallingPath reported;
            reported.available = path == QLatin1String("available");
            rig.coordinator->injected.makeSignallingPathSource = [reported] {
                return std::make_unique<FixedPathSource>(reported);
            };
            rig.coordinator->start();
        }
        if (call)
            rig.store(recordFrom("c1 outgoing active"));
        // Held to the end of the test, since storing the state, setting the recovery id and
        // reading the snapshot each need the held lock.
        VelmoraCoordinatorLockGuard guard(rig.coordinator->lock());
        rig.coordinator->storeRegistrationState(guard.held(), QStringLiteral("registered"),
                                                cause.isEmpty() ? std::nullopt : std::optional<QString>(cause));
        if (recovery)
            rig.coordinator->networkRecoveryID(guard.held()) = uuid::generate();
        QCOMPARE(rig.coordinator->registrationSnapshot(guard.held()), snapshot);
    }
};

// Runs the tests under a QCoreApplication, with an event loop but no GUI. The .moc include below
// is needed because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TstCoordinatorSignOut)
#include "tst_coordinator_sign_out.moc"
