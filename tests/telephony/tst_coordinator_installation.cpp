// Engine installation, registration, reopening admission and the account's application, over a
// fake engine: what is sent to the engine, the registration states posted and the failures.
#include "coordinator_rig.h"
#include "manual_schedule.h"

#include "api/models/json.h"
#include "platform/log.h"
#include "support/child_process.h"

#include <QTest>

using namespace velmora;
using namespace velmora::telephony;
using namespace velmora::telephony::test;

// Installs a fake engine in the call coordinator and checks three things: the commands the engine
// logs, the registration states posted and the failure each operation ends in. A rig supplies the
// coordinator, the engine, the call store and an in-memory keychain. The tests prepare these
// first, start listening for notifications, run one operation and compare after the queued work
// has settled. Admission is the shared thread: it can be closed and reopened, each reopening gives
// a new epoch, and work that names an older epoch is refused.
class TstCoordinatorInstallation : public QObject {
    Q_OBJECT
private slots:
    // What install() sends and the registration state it ends in.
    void install_data()
    {
        QTest::addColumn<QString>("account");  // "", "tls", "udp"
        QTest::addColumn<QString>("calls");    // "", "ringing", "ringing-central", "hidden", "ended", "outgoing"
        QTest::addColumn<int>("configureCode");
        QTest::addColumn<int>("claimCode");
        QTest::addColumn<QStringList>("commands");
        QTest::addColumn<QStringList>("posts");
        QTest::addColumn<bool>("accountKept");
        QTest::newRow("nothing") << "" << "" << 0 << 0 << QStringList{} << QStringList{} << false;
        QTest::newRow("account") << "tls" << "" << 0 << 0 << QStringList{"configure 201"} << QStringList{} << true;
        // The transport is refused before the engine is asked, so no command is logged.
        QTest::newRow("udp account")
            << "udp" << "" << 0 << 0 << QStringList{}
            << QStringList{"error/sip-engine-startup-failed:unsupported-transport"} << false;
        QTest::newRow("engine answers 12")
            << "tls" << "" << 12 << 0 << QStringList{"configure 201"}
            << QStringList{"error/sip-engine-startup-failed:native:12"} << false;
        // Without a central id the call's own id is sent in both places, hence "c1 c1"; the row
        // with a central id sends "c1 central-1".
        QTest::newRow("no account, a ringing call without central id")
            << "" << "ringing" << 0 << 0 << QStringList{"claim c1 c1"} << QStringList{} << false;
        QTest::newRow("account and a ringing call with central id")
            << "tls" << "ringing-central" << 0 << 0 << QStringList{"configure 201", "claim c1 central-1"}
            << QStringList{} << true;
        // The engine had already accepted the account, but a failed claim counts as a failed
        // startup, so the account is not kept as applied either.
        QTest::newRow("claim answers 35")
            << "tls" << "ringing" << 0 << 35 << QStringList{"configure 201", "claim c1 c1"}
            << QStringList{"error/sip-engine-startup-failed:native:35"} << false;
        QTest::newRow("hidden call is not claimed") << "" << "hidden" << 0 << 0 << QStringList{} << QStringList{} << false;
        QTest::newRow("ended call is not claimed") << "" << "ended" << 0 << 0 << QStringList{} << QStringList{} << false;
        QTest::newRow("outgoing call is not claimed") << "" << "outgoing" << 0 << 0 << QStringList{} << QStringList{} << false;
    }
    // Prepares the engine's answers and at most one stored call, installs, and compares what was
    // sent, what was posted and what the coordinator holds afterwards. Answers and call must be in
    // place before install(), because installation is what reads them.
    void install()
    {
        QFETCH(QString, account);
        QFETCH(QString, calls);
        QFETCH(int, configureCode);
        QFETCH(int, claimCode);
        QFETCH(QStringList, commands);
        QFETCH(QStringList, posts);
        QFETCH(bool, accountKept);
        CoordinatorRig rig;
        log::Capture capture;
        rig.engine->setResult("configure", configureCode);
        rig.engine->setResult("claim", claimCode);
        if (!calls.isEmpty()) {
            VelmoraCallRecord r = testRecord("c1", calls == "outgoing" ? "outgoing" : "incoming",
                                             calls == "ended" ? "ended" : "ringing");
            if (calls == "ringing-central")
                r.centralCallId = "central-1";
            if (calls == "hidden")
                r.isVisibleToApp = false;
            rig.store(r);
        }
        // Created before install() so that a post made during installation is caught.
        Notifications registration(VelmoraCallCoordinator::registrationChangedNotification);
        std::optional<VelmoraSipAccount> given;
        if (!account.isEmpty())
            given = testAccount(account);
        rig.coordinator->install(rig.engine, given);
        // The engine's work is queued, so the comparisons below are meaningful only after the
        // queue has drained.
        QVERIFY(rig.settle());

        QCOMPARE(rig.engineCommands(), commands);
        QCOMPARE(registration.states(), posts);
        // From here to the delegate check the same things are asked of the failing rows too. A
        // failed startup drops the applied account but leaves the engine installed, its executor
        // present and admission open, so a later configure can still reach it.
        QCOMPARE(rig.coordinator->appliedEngineAccount().has_value(), accountKept);
        // Both sides need the same pointer type to be compared; the cast changes the type and
        // still points to the same object.
        QCOMPARE(rig.coordinator->engine(), std::static_pointer_cast<SipEngine>(rig.engine));
        QVERIFY(rig.coordinator->commandExecutor());
        QVERIFY(rig.coordinator->isCommandAdmissionOpen());
        QCOMPARE(rig.engine->delegate(), std::static_pointer_cast<SipEngineDelegate>(rig.coordinator));
        if (!posts.isEmpty()) {
            // Takes what follows the first slash: "error/sip-engine-startup-failed:native:12"
            // gives "sip-engine-startup-failed:native:12", and the log line must name that same
            // cause.
            const QString cause = posts.first().section('/', 1);
            QVERIFY(capture.lines().contains("telephony: Native SIP engine startup failed: " + cause));
        }
        // A successful installation posts nothing and stays "disconnected"; registering is a
        // separate step.
        if (posts.isEmpty())
            QCOMPARE(rig.coordinator->registrationState().first, QStringLiteral("disconnected"));
    }

    // A ringing call claimed at installation gets its lease back (with its deadline) and its
    // lifecycle checks once; a call of the previous installation's leases is finished first.
    void claimedCallsKeepTheirChecks()
    {
        CoordinatorRig rig;
        ManualSchedule schedule;
        // The clock stands at 990 and the call's signalling deadline is 1000. The lease runs 30
        // past that deadline, to 1030, so the timeout is scheduled 1030 - 990 = 40 ahead.
        schedule.now = 990;
        // The clock and the scheduler are replaced before install(), which starts the lease and
        // reads both.
        rig.coordinator->injected.ringingNow = schedule.clock();
        rig.coordinator->injected.scheduleRingingTimeout = schedule.scheduler();
        VelmoraCallRecord ringing = testRecord("c1");
        ringing.signallingDeadline = 1000;
        rig.store(ringing);
        // An active call is claimed as well, but it no longer rings: it gets no lease and no
        // lifecycle check.
        rig.store(testRecord("c2", "incoming", "active"));
        rig.coordinator->install(rig.engine, std::nullopt);
        QVERIFY(rig.settle());
        QCOMPARE(rig.watched, std::vector<QString>{"c1"});
        {
            // The lease table is reached only with the guard's proof that the lock is held, and
            // the reference is used only inside this block.
            VelmoraCoordinatorLockGuard guard(rig.coordinator->lock());
            const auto &leases = rig.coordinator->incomingRingingLeases(guard.held());
            QCOMPARE(int(leases.size()), 1);
            QCOMPARE(leases.at("c1").lease->deadline(), 1030.0);
            QVERIFY(leases.at("c1").lease->isActive());
        }
        QCOMPARE(rig.engineCommands(), QStringList({"claim c1 c1", "claim c2 c2"}));
        QCOMPARE(schedule.delays, std::vector<double>{40.0});

        // A second installation ends the first lease and starts one again.
        std::shared_ptr<VelmoraIncomingExecutionLease> first;
        {
            // The pointer is copied out under the lock. It keeps the first lease alive after the
            // table has been refilled, so its state can still be read.
            VelmoraCoordinatorLockGuard guard(rig.coordinator->lock());
            first = rig.coordinator->incomingRingingLeases(guard.held()).at("c1").lease;
        }
        rig.coordinator->install(std::make_shared<FakeSipEngine>(), std::nullopt);
        // Read without settling first: the old lease has to be over by the time install() returns.
        QVERIFY(!first->isActive());
        // The count goes from one to two: the second installation checks c1 once more and still
        // leaves c2 out.
        QCOMPARE(rig.watched.size(), std::size_t(2));
    }

    // The engine learns the path at installation (command 5) and the previous executor's
    // path marks are cleared (command 6).
    void installUpdatesThePath()
    {
        CoordinatorRig rig;
        rig.coordinator->install(rig.engine, std::nullopt);
        QVERIFY(rig.settle());
        // The raw log is compared here. engineCommands() leaves this line out, which is why the
        // row "nothing" above expects an empty list after the same installation.
        QCOMPARE(rig.engine->log.lines(), QStringList({"updateNetworkPath"}));
        auto second = std::make_shared<FakeSipEngine>();
        rig.coordinator->install(second, std::nullopt);
        // The clearing goes to the engine being replaced and may come after install() has
        // returned, so it is waited for on the first engine's log.
        QVERIFY(rig.engine->log.waitFor("clearPathChanges", 5000));
        QVERIFY(rig.settle());
        // The new engine is told the path and gets no clearing, since it has no earlier marks.
        QCOMPARE(second->log.lines(), QStringList({"updateNetworkPath"}));
    }

    // register_() refusals change no state; a failure is "error"/"register-command-failed".
    void registerOutcomes_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QStringList>("posts");
        QTest::newRow("registers") << "" << "none" << QStringList{"registering"};
        QTest::newRow("device offline") << "offline" << "incomingCallAdmissionClosed" << QStringList{};
        QTest::newRow("no stored account") << "no account" << "accountNotConfigured" << QStringList{};
        QTest::newRow("no engine") << "no engine" << "sipEngineUnavailable" << QStringList{};
        QTest::newRow("admission closed") << "closed" << "closed" << QStringList{};
        QTest::newRow("pre-reopen epoch") << "stale epoch" << "closed" << QStringList{};
        // "registering" is posted before the engine answers, so a failing engine leaves two posts,
        // while the refusals above stop earlier and leave none.
        QTest::newRow("engine answers 60")
            << "fails" << "native:60" << QStringList{"registering", "error/register-command-failed"};
        QTest::newRow("unreadable account") << "keychain locked" << "keychain:-25308" << QStringList{};
    }
    // Sets up one obstacle for each row, calls register_() and compares the failure, the posts and
    // whether the engine was asked. The obstacles are put in place after installation has settled,
    // so they affect only the registration.
    void registerOutcomes()
    {
        QFETCH(QString, setup);
        QFETCH(QString, failure);
        QFETCH(QStringList, posts);
        CoordinatorRig rig;
        if (setup != "no account")
            rig.storeAccount(testAccount());
        // Installed without an account even when one is stored: register_() looks the account up
        // itself, which is how "no account" and "keychain locked" come to fail there.
        if (setup != "no engine")
            rig.coordinator->install(rig.engine, std::nullopt);
        QVERIFY(rig.settle());
        std::optional<QUuid> epoch;
        if (setup == "offline")
            rig.offline = true;
        if (setup == "closed") {
            VelmoraCoordinatorLockGuard guard(rig.coordinator->lock());
            rig.coordinator->closeCommandAdmission(guard.held());
        }
        if (setup == "stale epoch") {
            // The epoch is read first and admission reopened afterwards, so the value handed to
            // register_() is already out of date. The other rows pass no epoch.
            epoch = rig.coordinator->currentAdmissionEpoch();
            rig.coordinator->reopenCommandAdmission(rig.coordinator->commandExecutor());
        }
        if (setup == "fails")
            rig.engine->setResult("reregister", 60);
        if (setup == "keychain locked")
            rig.backend->failWith(storage::MemoryKeychainBackend::Operation::Copy, -25308);
        // Starts listening only now, so the list holds nothing but the posts of the registration.
        Notifications registration(VelmoraCallCoordinator::registrationChangedNotification);
        const Ran<void> ran = runTask(rig.coordinator->register_(epoch));
        QCOMPARE(kindOf(ran.failure), failure);
        QCOMPARE(registration.states(), posts);
        // The engine sees the command only if the registration passed every check; the two rows
        // that get so far differ only in the engine's answer.
        QCOMPARE(rig.engine->log.lines().contains("reregister"), failure == "none" || failure == "native:60");
    }

    // A registration whose result arrives after admission was closed throws `closed` and
    // leaves the state the closing set.
    void registerResultAfterClosing()
    {
        CoordinatorRig rig;
        rig.storeAccount(testAccount());
        rig.coordinator->install(rig.engine, std::nullopt);
        QVERIFY(rig.settle());
        // The fake engine stops inside this command until it is released, which leaves time to
        // close admission while the registration is under way.
        rig.engine->hold("reregister");
        Notifications registration(VelmoraCallCoordinator::registrationChangedNotification);
        Ran<void> ran;
        bool done = false;
        // The coroutine reaches its variables through this lambda object, so the lambda is kept in
        // a named variable that lives until the coroutine is done; a temporary would be gone at
        // the first suspension.
        auto task = [&]() -> QCoro::Task<void> {
            QCoro::Task<Ran<void>> registering = settleTask(rig.coordinator->register_());
            ran = co_await registering;
            done = true;
        };
        task();
        // Closing before this point would test a refused registration, not a late result.
        QVERIFY(rig.engine->waitUntilHeld("reregister", 5000));
        std::optional<Notification> closing;
        {
            // Closing admission and setting the state happen under one lock, so nothing can come
            // between them. The notification is only built here and is posted after the block,
            // when the lock is free and a receiver may take it.
            VelmoraCoordinatorLockGuard guard(rig.coordinator->lock());
            rig.coordinator->closeCommandAdmission(guard.held());
            closing = rig.coordinator->setRegistrationStateLocked(guard.held(), "disconnected", std::nullopt);
        }
        VelmoraCallCoordinator::postNotification(closing);
        rig.engine->release("reregister");
        QVERIFY(velmora::test::waitUntil([&] { return done; }, 5000));
        QCOMPARE(kindOf(ran.failure), QStringLiteral("closed"));
        // The late result adds no third entry: neither a success nor "error" may replace the state
        // that closing set.
        QCOMPARE(registration.states(), QStringList({"registering", "disconnected"}));
        QCOMPARE(rig.coordinator->registrationState().first, QStringLiteral("disconnected"));
    }

    // After a reopen, submissions naming the previous epoch are refused.
    void reopenRefusesThePreviousEpoch()
    {
        CoordinatorRig rig;
        rig.coordinator->install(rig.engine, std::nullopt);
        const QUuid before = rig.coordinator->currentAdmissionEpoch();
        const auto executor = rig.coordinator->commandExecutor();
        // Reopening keeps the same executor and gives it a new epoch; the coordinator and the
        // executor must agree on it, or current work would be refused.
        const QUuid after = rig.coordinator->reopenCommandAdmission(executor);
        QVERIFY(after != before);
        QCOMPARE(rig.coordinator->currentAdmissionEpoch(), after);
        QCOMPARE(executor->admissionEpoch(), after);
        // Same executor, same command: only the epoch differs between this submission and the
        // accepted one below.
        const Ran<void> stale = runTask(executor->submit(before, before, [](SipEngine &e) { e.reregister(); }));
        QCOMPARE(kindOf(stale.failure), QStringLiteral("closed"));
        const Ran<void> current = runTask(executor->submit(after, after, [](SipEngine &e) { e.reregister(); }));
        QCOMPARE(kindOf(current.failure), QStringLiteral("none"));
    }

    // The desktop report's refusal runs only on the installed engine under the current epoch.
    void submitEngineCommand_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<bool>("runs");
        QTest::newRow("current") << "" << true;
        QTest::newRow("stale epoch") << "stale" << false;
        QTest::newRow("another engine") << "other engine" << false;
        QTest::newRow("admission closed") << "closed" << false;
        QTest::newRow("engine gone") << "gone" << false;
    }
    // Changes one of three things for each row, the epoch, the target engine or admission, and
    // checks whether the command arrives. A refusal is not reported to the caller here, so the
    // engine's log is the only evidence.
    void submitEngineCommand()
    {
        QFETCH(QString, setup);
        QFETCH(bool, runs);
        CoordinatorRig rig;
        rig.coordinator->install(rig.engine, std::nullopt);
        QUuid epoch = rig.coordinator->currentAdmissionEpoch();
        std::weak_ptr<SipEngine> target = rig.engine;
        // This engine is alive but never installed, so its row tests the comparison with the
        // installed engine; the row "gone" tests a weak pointer that leads nowhere.
        auto other = std::make_shared<FakeSipEngine>();
        // A fresh id that no reopening ever handed out.
        if (setup == "stale")
            epoch = uuid::generate();
        if (setup == "other engine")
            target = other;
        if (setup == "closed") {
            VelmoraCoordinatorLockGuard guard(rig.coordinator->lock());
            rig.coordinator->closeCommandAdmission(guard.held());
        }
        if (setup == "gone")
            target = std::weak_ptr<SipEngine>();
        rig.coordinator->submitEngineCommand(rig.coordinator->commandExecutor(), target, epoch,
                                             [](SipEngine &e) { e.reject("c1"); });
        QVERIFY(rig.settle());
        QCOMPARE(rig.engine->log.lines().contains("reject c1"), runs);
        // A command meant for another engine is dropped, not redirected, so the engine that was
        // not installed stays silent as well.
        QVERIFY(other->log.lines().isEmpty());
    }

    // The result of an incoming report: the first success announces the call once; a failure
    // with no report left releases it.
    void incomingReportResult()
    {
        // Plays two reports of c1, a success and then a failure, and afterwards a single failing
        // report of c2. The same error has opposite effects: c1 stays because one report had
        // succeeded, c2 is released because nothing else holds it.
        CoordinatorRig rig;
        const VelmoraCallRecord record = testRecord("c1", "incoming", "incoming");
        QUuid generation;
        {
            VelmoraCoordinatorLockGuard guard(rig.coordinator->lock());
            rig.coordinator->admitIncomingCall(guard.held(), "c1", record);
            generation = rig.coordinator->beginIncomingReport(guard.held(), record);
            // A second report of the same call is now open, so the first result does not close the
            // matter. Both results below carry the generation returned by the first.
            rig.coordinator->beginIncomingReport(guard.held(), record);
        }
        Notifications changed(VelmoraCallCoordinator::callChangedNotification);
        QStringList outcomes;
        auto completion = [&outcomes](std::exception_ptr e) { outcomes << kindOf(e); };
        // A null exception pointer stands for success.
        rig.coordinator->handleIncomingReportResult(nullptr, record, generation, false, true, "c1", completion);
        const auto refused = std::make_exception_ptr(
            callsystem::CallSystemError::incomingCall(callsystem::IncomingCallErrorCode::callUUIDAlreadyExists));
        rig.coordinator->handleIncomingReportResult(refused, record, generation, false, true, "c1", completion);
        // The completions may run later than the calls above, so their number is waited for before
        // the list is read.
        QVERIFY(velmora::test::waitUntil([&] { return outcomes.size() == 2; }, 5000));
        QCOMPARE(outcomes.first(), QStringLiteral("none"));
        QVERIFY(outcomes.last() != "none");
        // Two results came in but the change was announced once.
        QCOMPARE(changed.received.size(), std::size_t(1));
        QVERIFY(rig.coordinator->isCurrent(record));  // a report succeeded: the call stays

        const VelmoraCallRecord lone = testRecord("c2", "incoming", "incoming");
        {
            VelmoraCoordinatorLockGuard guard(rig.coordinator->lock());
            rig.coordinator->admitIncomingCall(guard.held(), "c2", lone);
            rig.coordinator->beginIncomingReport(guard.held(), lone);
        }
        rig.coordinator->handleIncomingReportResult(refused, lone, lone.lifecycleGeneration, true, true, "c2", completion);
        QVERIFY(velmora::test::waitUntil([&] { return outcomes.size() == 3; }, 5000));
        QVERIFY(!rig.coordinator->isCurrent(lone));
    }

    void startupFailureCauses_data()
    {
        // The rows name their error by its position in the vector built in the test, so rows and
        // vector have to stay in the same order.
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("cause");
        QTest::newRow("unsupported transport") << 0 << "sip-engine-startup-failed:unsupported-transport";
        QTest::newRow("trust store") << 1 << "sip-engine-startup-failed:trust-store-unavailable";
        QTest::newRow("engine code") << 2 << "sip-engine-startup-failed:native:12";
        // Errors that are not the engine's own are written as a domain and a code after the common
        // prefix.
        QTest::newRow("keychain status") << 3 << "sip-engine-startup-failed:NSOSStatusErrorDomain:-25308";
        QTest::newRow("keychain without data") << 4 << "sip-engine-startup-failed:VelmoraKeychainError:1";
        QTest::newRow("stored account unreadable") << 5 << "sip-engine-startup-failed:DecodingError:0";
    }
    void startupFailureCauses()
    {
        QFETCH(int, index);
        QFETCH(QString, cause);
        const std::vector<std::exception_ptr> errors{
            std::make_exception_ptr(BaresipEngineError::unsupportedTransport()),
            std::make_exception_ptr(BaresipEngineError::trustStoreUnavailable()),
            std::make_exception_ptr(BaresipEngineError::operationFailed(12)),
            std::make_exception_ptr(storage::VelmoraKeychainError::unexpectedStatus(-25308)),
            std::make_exception_ptr(storage::VelmoraKeychainError::invalidData()),
            std::make_exception_ptr(json::DecodeError(QStringLiteral("host"), QStringLiteral("missing"))),
        };
        // at() throws if a row has no matching entry, where plain indexing would read past the
        // end.
        QCOMPARE(VelmoraCallCoordinator::startupFailureCause(errors.at(index)), cause);
    }

    // The stored account: none, the JSON of one account, or a decoding failure.
    void loadStoredAccount()
    {
        CoordinatorRig rig;
        // No entry is an ordinary result and gives an empty optional; only an entry that cannot be
        // decoded throws.
        QVERIFY(!rig.coordinator->loadStoredAccount());
        QVERIFY(!rig.coordinator->hasStoredAccount());
        rig.storeAccount(testAccount());
        QCOMPARE(rig.coordinator->loadStoredAccount(), std::optional(testAccount()));
        // Valid JSON, but the host is a number, so the decoding of the fields fails; the later
        // "not json" fails already in the parser.
        rig.keychain.write("{\"host\":1}", "sip-account-v1");
        QVERIFY_THROWS_EXCEPTION(std::exception, rig.coordinator->loadStoredAccount());
        rig.keychain.write("not json", "sip-account-v1");
        QVERIFY_THROWS_EXCEPTION(std::exception, rig.coordinator->loadStoredAccount());
    }

    // configure(account:): when it applies, stores and posts, and when it refuses.
    void configure_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("result");  // "true", "false" or the failure
        QTest::addColumn<QStringList>("commands");
        QTest::addColumn<bool>("stored");
        QTest::addColumn<QStringList>("posts");
        // "false" means there was nothing to do: the account equals the stored one, and either the
        // engine already runs with it or there is no engine to give it to.
        QTest::newRow("equal and applied") << "applied" << "false" << QStringList{} << true << QStringList{};
        QTest::newRow("equal, no engine") << "stored only" << "false" << QStringList{} << true << QStringList{};
        QTest::newRow("no engine") << "no engine" << "true" << QStringList{} << true << QStringList{};
        QTest::newRow("engine installed") << "engine" << "true" << QStringList{"configure 201"} << true << QStringList{};
        // An equal account is still sent when the engine was installed without it; being stored is
        // not the same as being applied.
        QTest::newRow("stored but not applied") << "stored, engine" << "true" << QStringList{"configure 201"} << true << QStringList{};
        QTest::newRow("after sign-out") << "signed out" << "true" << QStringList{"configure 201"} << true << QStringList{};
        QTest::newRow("closed with an account") << "closed" << "closed" << QStringList{} << true << QStringList{};
        QTest::newRow("device offline") << "offline" << "incomingCallAdmissionClosed" << QStringList{} << false << QStringList{};
        // The engine is asked before the keychain is written, so a refused account is not stored.
        QTest::newRow("engine refuses") << "engine answers 100" << "native:100" << QStringList{"configure 201"} << false << QStringList{};
        QTest::newRow("keychain write fails")
            << "write fails" << "keychain:-25308" << QStringList{"configure 201"} << false << QStringList{};
    }
    // Brings the rig into the state a row names, calls configure() and checks its result, the
    // commands sent, the stored entry and the posts.
    void configure()
    {
        QFETCH(QString, setup);
        QFETCH(QString, result);
        QFETCH(QStringList, commands);
        QFETCH(bool, stored);
        QFETCH(QStringList, posts);
        CoordinatorRig rig;
        const VelmoraSipAccount account = testAccount();
        if (setup == "applied" || setup == "stored only" || setup == "stored, engine" || setup == "closed")
            rig.storeAccount(account);
        // The one row whose engine is installed with the account is "applied"; the other
        // installations pass none, so a later configure command can only come from the call under
        // test.
        if (setup != "no engine" && setup != "stored only" && setup != "offline")
            rig.coordinator->install(rig.engine, setup == "applied" ? std::optional(account) : std::nullopt);
        QVERIFY(rig.settle());
        // A marker in the log: the commands that follow it are cut out below with mid(), from one
        // position after the marker.
        rig.engine->log.add("-");  // what installation sent is not counted
        // Both setups close admission in the same way and differ only in the stored account. With
        // none stored, configuring opens admission again; with one stored, it is refused as
        // closed.
        if (setup == "signed out" || setup == "closed") {
            VelmoraCoordinatorLockGuard guard(rig.coordinator->lock());
            rig.coordinator->closeCommandAdmission(guard.held());
        }
        if (setup == "offline")
            rig.offline = true;
        if (setup == "engine answers 100")
            rig.engine->setResult("configure", 100);
        if (setup == "write fails") {
            // Adding and updating both fail, so it does not matter which of the two the store
            // uses. Reading still works, and the check of the stored entry below depends on that.
            rig.backend->failWith(storage::MemoryKeychainBackend::Operation::Add, -25308);
            rig.backend->failWith(storage::MemoryKeychainBackend::Operation::Update, -25308);
        }
        // The state a configured account leaves is "disconnected"; start from another one.
        rig.coordinator->setRegistrationState("error", QStringLiteral("x"));
        // Listens only after the state was set to "error", so that post is not counted.
        Notifications registration(VelmoraCallCoordinator::registrationChangedNotification);
        const Ran<bool> ran = runTask(rig.coordinator->configure(account));
        // The value is dereferenced only when there is no failure, since a failed run has none.
        const QString outcome = ran.failure ? kindOf(ran.failure) : (*ran.value ? "true" : "false");
        QCOMPARE(outcome, result);
        const QStringList sent = rig.engineCommands().mid(rig.engineCommands().indexOf("-") + 1);
        QCOMPARE(sent, commands);
        // Asks the backend directly, so the answer does not pass through the coordinator's own
        // loading.
        QCOMPARE(rig.backend->value("velmora.test.coordinator", "sip-account-v1").has_value(), stored);
        // A successful configure posts "disconnected" once; the rows that return false or fail
        // leave the state alone, so their list is empty.
        const QStringList expectedPosts = result == "true" ? QStringList{"disconnected"} : posts;
        QCOMPARE(registration.states(), expectedPosts);
        // When only the keychain write fails, the engine has already taken the account, so it
        // counts as applied although it is not stored.
        if (result == "true" || setup == "write fails")
            QCOMPARE(rig.coordinator->appliedEngineAccount(), std::optional(account));
        if (setup == "signed out")
            QVERIFY(rig.coordinator->isCommandAdmissionOpen());
    }
};

QTEST_GUILESS_MAIN(TstCoordinatorInstallation)
#include "tst_coordinator_installation.moc"
