// Signalling path changes in the call coordinator: the engine's path update, network recovery,
// the active-call handover, the outgoing-call grace and the marks of ringing incoming calls.
// The coordinator runs over the real executor and a FakeSipEngine, with a path source the test
// drives and a manual clock and scheduler for the grace timers.
#include "manual_schedule.h"
#include "observed_notifications.h"
#include "telephony_fakes.h"

#include "platform/log.h"
#include "platform/notification_center.h"
#include "platform/uuid.h"
#include "storage/memory_keychain_backend.h"
#include "support/child_process.h"
#include "telephony/coordinator/call_coordinator.h"
#include "telephony/coordinator/network_change_errors.h"

#include <QCoreApplication>
#include <QTest>

#include <thread>

namespace velmora::telephony {

// The coordinator's fields these tests set up without a flow of their own.
struct NetworkChangesProbe {
    // The unnamed lock argument is not read. It makes the caller show that it holds the
    // coordinator's lock while it uses the returned reference.
    static bool &admissionOpen(VelmoraCallCoordinator &c, const VelmoraLockHeld &) { return c.commandAdmissionOpen_; }
    static std::map<QUuid, VelmoraPendingHoldConfirmation> &holdConfirmations(VelmoraCallCoordinator &c,
                                                                            const VelmoraLockHeld &)
    {
        return c.pendingHoldConfirmations_;
    }
};

}  // namespace velmora::telephony

using namespace velmora;
using namespace velmora::telephony;
using namespace velmora::telephony::test;

using Reason = VelmoraIncomingExecutionLease::FinishReason;

namespace {

// The two online paths differ only in their interface, so moving between them is a change without
// any loss of availability. The offline path has no interfaces at all.
const VelmoraSignallingPath wifi{true, {"wlan0"}};
const VelmoraSignallingPath ethernet{true, {"eth0"}};
const VelmoraSignallingPath offline{false, {}};

// Hands the coordinator's report callback to the test instead of watching a network. It writes
// through a pointer it does not own, so the callback's holder must outlive it; cancelling empties
// the callback, after which Rig::change fails its check.
class DrivenPathSource final : public VelmoraSignallingPathSource {
public:
    explicit DrivenPathSource(std::function<void(const VelmoraSignallingPath &)> *report) : report_(report) {}
    void start(std::function<void(const VelmoraSignallingPath &)> report) override { *report_ = std::move(report); }
    void cancel() override { *report_ = nullptr; }

private:
    std::function<void(const VelmoraSignallingPath &)> *report_;
};

VelmoraCallRecord makeRecord(const QString &callId, const QString &direction, const QString &state)
{
    VelmoraCallRecord r;
    r.signallingDeadline = 100;
    r.callId = callId;
    r.uuid = uuid::generate();
    // Every record gets a fresh generation, so two records made with the same call id still count
    // as different calls. The tests of re-created calls depend on this.
    r.lifecycleGeneration = uuid::generate();
    r.state = state;
    r.direction = direction;
    r.from = QStringLiteral("201");
    r.to = QStringLiteral("+351912345678");
    r.startedAtISO = QStringLiteral("2024-05-01T10:00:00Z");
    r.isVisibleToApp = true;
    // Media is ready by default, so it does not hold back a handover unless a test clears the
    // flag.
    r.holdMediaReady = true;
    return r;
}

// Joins the real coordinator and executor to a fake engine, a manual clock and a path callback. A
// test stores calls, reports a path, settles, and then reads the engine log, the log capture or
// the coordinator's fields under the lock.
struct Rig {
    storage::VelmoraKeychainStore keychain{QStringLiteral("velmora.test.network-changes"),
                                           std::make_shared<storage::MemoryKeychainBackend>()};
    std::shared_ptr<VelmoraCallCoordinator> coordinator;
    std::shared_ptr<FakeSipEngine> engine = std::make_shared<FakeSipEngine>();
    ManualSchedule schedule;
    std::function<void(const VelmoraSignallingPath &)> report;
    int baseline = 0;
    int pathBaseline = 0;

    // A started coordinator with the engine installed and, unless told otherwise, a first path.
    explicit Rig(std::optional<VelmoraSignallingPath> first = wifi)
    {
        VelmoraCallCoordinator::Fixed fixed;
        // The coordinator gets a plain pointer to the rig's keychain, so the keychain has to live
        // at least as long as the coordinator does.
        fixed.keychain = &keychain;
        coordinator = VelmoraCallCoordinator::make(fixed);
        // The clock and the scheduler come from the same manual schedule, so a grace timer fires
        // only when a test advances the time, and a deadline and its delay always agree.
        coordinator->injected.networkRecoveryNow = schedule.clock();
        coordinator->injected.scheduleOutgoingNetworkTimeout = schedule.scheduler();
        // The expiry handler is dropped and a fixed task id returned, so no background task can
        // run out in the middle of a test.
        coordinator->injected.beginRejectionBackgroundTask = [](std::function<void()>) {
            return VelmoraBackgroundTaskId(9);
        };
        coordinator->injected.endRejectionBackgroundTask = [](VelmoraBackgroundTaskId) {};
        coordinator->injected.makeSignallingPathSource = [this] { return std::make_unique<DrivenPathSource>(&report); };
        // The hooks above must be set first, because starting creates the path source, which in
        // turn fills in the report callback that change() needs.
        coordinator->start();
        coordinator->install(engine, std::nullopt);
        // The first report has nothing to be compared with. Spending it here means that the next
        // path a test reports is judged against a known one, wifi by default.
        if (first)
            change(*first);
        settle();
        // Taken only after settling, so the commands of installation and of the first path fall
        // before the baseline and a test sees just what it caused itself.
        baseline = int(engine->log.lines().size());
        pathBaseline = int(engine->pathUpdates.lines().size());
    }

    // The coordinator goes first: it cancels the source, which uses `report`.
    ~Rig() { coordinator.reset(); }

    // Runs queued commands and the main-queue work they post until nothing is left.
    void settle()
    {
        // One pass is not enough: a command's completion runs on the main queue and may submit
        // another command, whose completion is posted in turn. For example, a grace expiry queues
        // failOutgoing, its completion ends the call, and that lets a reregister follow. Six
        // rounds give such a chain room to finish.
        for (int round = 0; round < 6; ++round) {
            if (const auto executor = coordinator->commandExecutor())
                QVERIFY(executor->waitForQueuedWork(std::chrono::milliseconds(5000)));
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
    }
    void change(const VelmoraSignallingPath &path)
    {
        // The callback is empty before the coordinator starts and after the source is cancelled.
        // The check returns from this helper only, so the test is marked failed but its body goes
        // on.
        QVERIFY(report);
        report(path);
    }
    // Engine commands and path updates since the rig was ready.
    QStringList commands() const { return engine->log.lines().mid(baseline); }
    QStringList pathUpdates() const { return engine->pathUpdates.lines().mid(pathBaseline); }
    int count(const QString &command) const
    {
        int n = 0;
        // Matches the bare command or the command followed by a space and its arguments. A longer
        // command name that merely begins with the same letters is therefore not counted.
        for (const QString &line : commands())
            n += line == command || line.startsWith(command + ' ') ? 1 : 0;
        return n;
    }

    // Puts a call straight into the coordinator's tables, with no admission flow and no
    // notification. Both tables are filled so that lookups by call id and by UUID agree; storing
    // the same call id again replaces the record.
    void store(const VelmoraCallRecord &record, bool sipReady = false)
    {
        VelmoraCoordinatorLockGuard guard(coordinator->lock());
        coordinator->calls(guard.held())[record.callId] = record;
        coordinator->callIdsByUUID(guard.held())[record.uuid] = record.callId;
        if (sipReady)
            coordinator->sipReadyIncomingCallIds(guard.held()).insert(record.callId);
    }
    // Ends a call through the coordinator's own release, unlike erasing it from the table. The
    // release is what lets a waiting recovery or handover start, so tests use it when that
    // follow-up matters.
    void release(const QString &callId)
    {
        coordinator->releaseCallResources(callId, std::nullopt, CallEndedReason::remoteEnded);
    }
    // Runs f with the lock held and passes it the proof that the field accessors ask for. The
    // result is returned by value, so what a test reads here is a snapshot that stays valid once
    // the lock is gone.
    template <typename F>
    auto locked(F f)
    {
        VelmoraCoordinatorLockGuard guard(coordinator->lock());
        return f(*coordinator, guard.held());
    }
    std::optional<QUuid> recoveryID()
    {
        return locked([](VelmoraCallCoordinator &c, const VelmoraLockHeld &h) { return c.networkRecoveryID(h); });
    }
    std::optional<QUuid> handoverID()
    {
        return locked([](VelmoraCallCoordinator &c, const VelmoraLockHeld &h) { return c.activeHandoverID(h); });
    }
    // Plants a recovery identifier without any call. The line is idle, so the next available path
    // can start the recovery at once, which saves a test the ringing call that would normally ask
    // for it.
    void wantRecovery()
    {
        locked([](VelmoraCallCoordinator &c, const VelmoraLockHeld &h) { c.networkRecoveryID(h) = uuid::generate(); });
    }
    void setAdmissionOpen(bool open)
    {
        locked([open](VelmoraCallCoordinator &c, const VelmoraLockHeld &h) { NetworkChangesProbe::admissionOpen(c, h) = open; });
    }
};

// The prefix is matched against the message, but the captured line also carries its category.
// Expected texts therefore start with "telephony: ", and lines of other categories are left out.
QStringList telephonyLines(const log::Capture &capture, const QString &prefix)
{
    QStringList out;
    for (const QString &line : capture.linesStartingWith(prefix))
        if (line.startsWith(QStringLiteral("telephony: ")))
            out << line;
    return out;
}

}  // namespace

// Each test holds, releases or fails commands of the fake engine to place an event at an exact
// point between submission, execution and completion. In the comments, command 2 is logged as
// reregister, 4 as networkChanged, 5 as updateNetworkPath, 11 as hangUp and 12 as failOutgoing.
class TstNetworkChanges : public QObject {
    Q_OBJECT
private slots:
    // ---- engine path update and the path-change table ----

    // The first report and a report equal to the stored path send command 5 with the flag
    // false and nothing else; a change of availability or of the interface set sends it with
    // the flag true and logs the change.
    void pathReports_data()
    {
        QTest::addColumn<bool>("hasFirst");
        QTest::addColumn<bool>("nextAvailable");
        QTest::addColumn<QStringList>("nextInterfaces");
        QTest::addColumn<QString>("update");
        QTest::addColumn<QString>("logLine");  // empty: none
        QTest::newRow("first report") << false << true << QStringList{"wlan0"} << "available=true changed=false" << "";
        QTest::newRow("equal report") << true << true << QStringList{"wlan0"} << "available=true changed=false" << "";
        QTest::newRow("wifi to ethernet") << true << true << QStringList{"eth0"} << "available=true changed=true"
                                          << "sip.network.path-changed online=true pending=0";
        // The old interface is still there, yet this counts as a change because the whole set is
        // compared, not just whether wlan0 survived.
        QTest::newRow("interface added") << true << true << QStringList{"eth0", "wlan0"} << "available=true changed=true"
                                         << "sip.network.path-changed online=true pending=0";
        QTest::newRow("goes offline") << true << false << QStringList{} << "available=false changed=true"
                                      << "sip.network.path-changed online=false pending=0";
    }
    void pathReports()
    {
        QFETCH(bool, hasFirst);
        QFETCH(bool, nextAvailable);
        QFETCH(QStringList, nextInterfaces);
        QFETCH(QString, update);
        QFETCH(QString, logLine);
        // Without a first path the reported one is the very first, so it is not a change even
        // though nothing equal was stored before.
        Rig rig(hasFirst ? std::optional(wifi) : std::nullopt);
        ObservedNotifications registration(VelmoraCallCoordinator::registrationChangedNotification);
        // The capture begins after the rig is built, so nothing logged during its set-up can be
        // taken for a line of this report.
        log::Capture capture;
        const VelmoraSignallingPath next{nextAvailable, {nextInterfaces.begin(), nextInterfaces.end()}};
        rig.change(next);
        rig.settle();
        // No row has a call, so the path update must be the only command, whether or not the path
        // changed.
        QCOMPARE(rig.commands(), QStringList{"updateNetworkPath"});
        QCOMPARE(rig.pathUpdates(), QStringList{update});
        QCOMPARE(telephonyLines(capture, "sip.network."), logLine.isEmpty() ? QStringList{} : QStringList{"telephony: " + logLine});
        QCOMPARE(rig.coordinator->signallingPath(), next);
        QVERIFY(!rig.recoveryID());
        QVERIFY(!rig.handoverID());
        QVERIFY(registration.received.empty());
    }

    // With admission closed a change stores the path, submits and marks nothing and logs
    // pending=0; grace, recovery and handover do nothing.
    void admissionClosed()
    {
        Rig rig;
        // Each of the three calls would trigger something if admission were open: a mark for the
        // ringing one, a handover for the active one and a grace timer for the dialling one.
        // Together they show that closed admission stops all three.
        rig.store(makeRecord("in", "incoming", "ringing"), true);
        rig.store(makeRecord("up", "incoming", "active"));
        rig.store(makeRecord("out", "outgoing", "dialing"));
        rig.setAdmissionOpen(false);
        log::Capture capture;
        rig.change(ethernet);
        rig.settle();
        QCOMPARE(rig.commands(), QStringList{});
        // The SIP-ready ringing call would normally give pending=1. It reads 0 here because the
        // call was never marked.
        QCOMPARE(telephonyLines(capture, "sip.network."), QStringList{"telephony: sip.network.path-changed online=true pending=0"});
        QCOMPARE(rig.coordinator->signallingPath(), ethernet);
        QVERIFY(!rig.recoveryID());
        QVERIFY(!rig.handoverID());
        QCOMPARE(rig.schedule.pending(), 0);
        rig.locked([](VelmoraCallCoordinator &c, const VelmoraLockHeld &h) {
            QVERIFY(c.changedIncomingPaths(h).empty());
            QVERIFY(c.changedActivePaths(h).empty());
            QVERIFY(c.outgoingNetworkAttempts(h).empty());
        });
    }

    // The engine update reads the availability when it runs, not when it was submitted.
    void updateReadsTheLatestAvailability()
    {
        Rig rig;
        // Holding an earlier command keeps both path updates queued until both reports are stored,
        // so submission and execution see different paths.
        rig.engine->hold("clearPathChanges", 5000);
        rig.coordinator->submitClearPathChangeFlags();
        QVERIFY(rig.engine->waitUntilHeld("clearPathChanges", 5000));
        rig.change(offline);  // both queued behind the held command
        rig.change(ethernet);
        rig.engine->release("clearPathChanges");
        rig.settle();
        QCOMPARE(rig.commands(), (QStringList{"clearPathChanges", "updateNetworkPath", "updateNetworkPath"}));
        // The first update was submitted for the offline path, yet it reports available=true
        // because ethernet was already stored when it ran. Had the value been fixed at submission,
        // this entry would read available=false.
        QCOMPARE(rig.pathUpdates(), (QStringList{"available=true changed=true", "available=true changed=true"}));
    }

    // ---- network recovery ----

    // A ringing SIP-ready call wants a recovery that waits until the call, a rejection and a
    // detached cleanup are all gone; then one "registering"/"network-recovery" and one command 2.
    void recoveryWaitsForAnIdleLine()
    {
        Rig rig;
        ObservedNotifications registration(VelmoraCallCoordinator::registrationChangedNotification);
        log::Capture capture;
        const VelmoraCallRecord call = makeRecord("in", "incoming", "ringing");
        rig.store(call, true);
        rig.change(ethernet);
        rig.settle();
        QVERIFY(rig.recoveryID());
        QCOMPARE(telephonyLines(capture, "sip.network.path-changed"),
                 QStringList{"telephony: sip.network.path-changed online=true pending=1"});
        const QUuid cleanup = uuid::generate();
        // Both obstacles are added before the call is released, otherwise its release would find
        // the line idle and start the recovery straight away.
        rig.locked([&](VelmoraCallCoordinator &c, const VelmoraLockHeld &h) {
            c.incomingRejections(h)["in"] = {call, nullptr};
            c.detachedCleanupIDs(h).insert(cleanup);
        });
        rig.release("in");
        rig.settle();
        QCOMPARE(rig.count("reregister"), 0);
        // Removes one obstacle and leaves the cleanup in place, which shows that each of them
        // blocks on its own. Clearing a table directly starts nothing, hence the explicit start
        // that follows.
        rig.locked([](VelmoraCallCoordinator &c, const VelmoraLockHeld &h) { c.incomingRejections(h).clear(); });
        rig.coordinator->startNetworkRecovery();
        rig.settle();
        QCOMPARE(rig.count("reregister"), 0);
        QVERIFY(registration.received.empty());
        rig.locked([](VelmoraCallCoordinator &c, const VelmoraLockHeld &h) { c.detachedCleanupIDs(h).clear(); });
        rig.coordinator->startNetworkRecovery();
        rig.coordinator->startNetworkRecovery();  // a second start while in flight adds nothing
        rig.settle();
        QCOMPARE(rig.count("reregister"), 1);
        QCOMPARE(registration.pairs(), QStringList{"registering/network-recovery"});
        QVERIFY(!rig.recoveryID());
        QCOMPARE(telephonyLines(capture, "sip.network.recovery"),
                 QStringList{"telephony: sip.network.recovery.register-submitted"});
        // The test runs on the main thread, so a different thread id shows that the engine command
        // went through the executor.
        QVERIFY(rig.engine->threadOf("reregister") != std::this_thread::get_id());
    }

    // Changes with no call: no recovery unless one was already wanted; an unavailable path
    // keeps a wanted one waiting for a later change.
    void recoveryWanted_data()
    {
        QTest::addColumn<bool>("wanted");
        QTest::addColumn<bool>("available");
        QTest::addColumn<int>("reregisters");
        QTest::addColumn<bool>("stillWanted");
        QTest::newRow("nothing wanted") << false << true << 0 << false;
        QTest::newRow("wanted, path available") << true << true << 1 << false;
        // The recovery is not lost while offline: no command is sent, but the identifier stays for
        // the next available path.
        QTest::newRow("wanted, path unavailable") << true << false << 0 << true;
    }
    void recoveryWanted()
    {
        QFETCH(bool, wanted);
        QFETCH(bool, available);
        QFETCH(int, reregisters);
        QFETCH(bool, stillWanted);
        Rig rig;
        if (wanted)
            rig.wantRecovery();
        // Kept so that a waiting recovery can be told from a renewed one. The change must replace
        // the identifier, not just leave the old one standing.
        const std::optional<QUuid> before = rig.recoveryID();
        rig.change(available ? ethernet : offline);
        rig.settle();
        QCOMPARE(rig.count("reregister"), reregisters);
        QCOMPARE(rig.recoveryID().has_value(), stillWanted);
        if (stillWanted)
            QVERIFY(rig.recoveryID() != before);  // renewed
    }

    // A second change while the re-register is still queued: the queued one is deferred and
    // exactly one newer command 2 follows.
    void secondChangeWhileQueued()
    {
        Rig rig;
        ObservedNotifications registration(VelmoraCallCoordinator::registrationChangedNotification);
        rig.wantRecovery();
        // The re-register is queued behind the path update. Holding that update leaves the
        // recovery claimed but not yet run, which is the moment the second change has to hit.
        rig.engine->hold("updateNetworkPath", 5000);
        rig.change(ethernet);
        QVERIFY(rig.engine->waitUntilHeld("updateNetworkPath", 5000));
        // The claimed identifier is read from the in-flight field so that it can be compared with
        // the wanted one, which the second change renews.
        const std::optional<QUuid> first = rig.locked(
            [](VelmoraCallCoordinator &c, const VelmoraLockHeld &h) { return c.networkRecoveryInFlight(h); });
        QVERIFY(first);
        rig.change(wifi);
        QVERIFY(rig.recoveryID() != first);
        rig.engine->release("updateNetworkPath");
        rig.settle();
        // The first re-register leaves no trace in the log because its guard turned it away before
        // it reached the engine. Both path updates run, and then the single newer re-register.
        QCOMPARE(rig.commands(), (QStringList{"updateNetworkPath",
                                              "updateNetworkPath", "reregister"}));
        QCOMPARE(registration.pairs(), QStringList{"registering/network-recovery"});
        QVERIFY(!rig.recoveryID());
        QVERIFY(!rig.locked([](VelmoraCallCoordinator &c, const VelmoraLockHeld &h) { return c.networkRecoveryInFlight(h); }));
    }

    // When the first command already ran, its success leaves the renewed identifier and the
    // newer recovery still follows.
    void renewedWhileRunning()
    {
        Rig rig;
        log::Capture capture;
        rig.wantRecovery();
        // A lease for a call that no longer exists makes the end of the recovery visible. It has
        // to survive the first success and finish only with the newer recovery.
        rig.coordinator->makeCleanupLease(makeRecord("gone", "incoming", "ringing"));
        rig.engine->hold("reregister", 5000);
        rig.change(ethernet);
        QVERIFY(rig.engine->waitUntilHeld("reregister", 5000));
        rig.change(wifi);
        const std::optional<QUuid> renewed = rig.recoveryID();
        QVERIFY(renewed);
        rig.engine->release("reregister");
        // Waiting on the engine's log does not run the main queue, so the first completion is
        // still undelivered. That gap allows the hold to be set again before the newer re-register
        // can be submitted.
        QVERIFY(rig.engine->log.waitFor("reregister", 5000));  // main-queue work waits meanwhile
        rig.engine->hold("reregister", 5000);                   // the newer one waits too
        QVERIFY(velmora::test::waitUntil([&] { return rig.engine->held("reregister") == 1; }, 5000));
        // The newer command is held but not yet logged, since a command enters the log when it
        // runs. The count of 1 is the first command.
        QCOMPARE(rig.count("reregister"), 1);
        QVERIFY(rig.coordinator->networkRecoveryLease());  // a newer recovery is still wanted
        rig.engine->release("reregister");
        rig.settle();
        QCOMPARE(rig.count("reregister"), 2);
        QVERIFY(!rig.recoveryID());
        QVERIFY(!rig.coordinator->networkRecoveryLease());
        QCOMPARE(telephonyLines(capture, "sip.network.cleanup-lease"),
                 QStringList{"telephony: sip.network.cleanup-lease.finished reason=nativeEnded"});
    }

    // A deferred guard leaves "registering"/"network-recovery" until the engine's next
    // registration event corrects it.
    void deferredLeavesRegistering()
    {
        Rig rig;
        rig.wantRecovery();
        rig.engine->hold("updateNetworkPath", 5000);
        rig.change(ethernet);
        QVERIFY(rig.engine->waitUntilHeld("updateNetworkPath", 5000));
        // Stored directly while the re-register is queued, so only the check made when the command
        // runs can notice that the line is busy.
        rig.store(makeRecord("out", "outgoing", "dialing"));  // the line is no longer idle
        rig.engine->release("updateNetworkPath");
        rig.settle();
        QCOMPARE(rig.count("reregister"), 0);
        // The recovery was put off, not dropped, so its identifier remains for the time the line
        // is idle again.
        QVERIFY(rig.recoveryID());
        QCOMPARE(rig.coordinator->registrationState(),
                 (std::pair<QString, std::optional<QString>>{"registering", QStringLiteral("network-recovery")}));
        rig.coordinator->engineRegistrationDidChange("registered", std::nullopt);
        QCOMPARE(rig.coordinator->registrationState(),
                 (std::pair<QString, std::optional<QString>>{"registered", std::nullopt}));
    }

    // A failed re-register drops the recovery and sets "error"/"network-recovery-register-failed".
    void recoveryFails()
    {
        Rig rig;
        ObservedNotifications registration(VelmoraCallCoordinator::registrationChangedNotification);
        log::Capture capture;
        rig.wantRecovery();
        // The lease shows that a failure ends it as well, with the reason commandFailed in place
        // of nativeEnded.
        rig.coordinator->makeCleanupLease(makeRecord("gone", "incoming", "ringing"));
        rig.engine->setResult("reregister", 5);
        rig.change(ethernet);
        rig.settle();
        QVERIFY(!rig.coordinator->networkRecoveryLease());
        QCOMPARE(telephonyLines(capture, "sip.network.cleanup-lease"),
                 QStringList{"telephony: sip.network.cleanup-lease.finished reason=commandFailed"});
        // The order matters: the recovery is announced when it is submitted, and the error
        // replaces that state only once the engine has answered.
        QCOMPARE(registration.pairs(),
                 (QStringList{"registering/network-recovery", "error/network-recovery-register-failed"}));
        QVERIFY(!rig.recoveryID());
        QCOMPARE(rig.count("reregister"), 1);
        QVERIFY(telephonyLines(capture, "sip.network.recovery").isEmpty());
    }

    // A completion after a reinstall (new executor) or a renewed epoch changes nothing.
    void staleRecoveryCompletion_data()
    {
        QTest::addColumn<bool>("reinstall");
        QTest::newRow("engine reinstalled") << true;
        QTest::newRow("admission epoch renewed") << false;
    }
    void staleRecoveryCompletion()
    {
        QFETCH(bool, reinstall);
        Rig rig;
        log::Capture capture;
        rig.wantRecovery();
        // A failing result is used because it would leave marks if it were applied: the error
        // state and a dropped recovery. An ignored success would be harder to tell from an
        // accepted one.
        rig.engine->setResult("reregister", 5);
        rig.engine->hold("reregister", 5000);
        rig.change(ethernet);
        QVERIFY(rig.engine->waitUntilHeld("reregister", 5000));
        // Kept because a reinstall gives the coordinator a new executor, and the old one must
        // still be drained for its late completion to be delivered.
        const auto oldExecutor = rig.coordinator->commandExecutor();
        const auto newEngine = std::make_shared<FakeSipEngine>();
        if (reinstall)
            rig.coordinator->install(newEngine, std::nullopt);
        else
            rig.coordinator->reopenCommandAdmission(oldExecutor);
        // Planted after the reinstall or the new epoch. If the stale failure were accepted it
        // would drop this identifier, so finding it unchanged proves that the completion was
        // ignored.
        const QUuid wanted = uuid::generate();
        rig.locked([&](VelmoraCallCoordinator &c, const VelmoraLockHeld &h) { c.networkRecoveryID(h) = wanted; });
        rig.engine->release("reregister");
        QVERIFY(oldExecutor->waitForQueuedWork(std::chrono::milliseconds(5000)));
        rig.settle();
        QCOMPARE(rig.recoveryID(), std::optional(wanted));
        // The state is still the one set when the first recovery was submitted; the late failure
        // did not turn it into an error.
        QCOMPARE(rig.coordinator->registrationState().first, QStringLiteral("registering"));
        QVERIFY(!newEngine->log.lines().contains("reregister"));
        QCOMPARE(rig.count("reregister"), 1);
        QVERIFY(telephonyLines(capture, "sip.network.recovery").isEmpty());
    }

    // ---- active handover ----

    // One active call with media ready: exactly one command 4, the ".submitted" line, marks gone.
    void handoverOfOneActiveCall()
    {
        Rig rig;
        log::Capture capture;
        rig.store(makeRecord("c1", "outgoing", "active"));
        rig.change(ethernet);
        rig.settle();
        // The engine learns of the new path before it is told to move the call, so the order of
        // these two commands is part of the check.
        QCOMPARE(rig.commands(), (QStringList{"updateNetworkPath", "networkChanged"}));
        QCOMPARE(telephonyLines(capture, "sip.network.active-handover"),
                 QStringList{"telephony: sip.network.active-handover.submitted"});
        QVERIFY(!rig.handoverID());
        QVERIFY(rig.locked([](VelmoraCallCoordinator &c, const VelmoraLockHeld &h) { return c.changedActivePaths(h).empty(); }));
        QVERIFY(rig.coordinator->registrationState().first == QStringLiteral("disconnected"));
        // With the handover identifier already gone, another start finds nothing to claim and
        // sends no second command.
        rig.coordinator->startActiveHandover();
        rig.settle();
        QCOMPARE(rig.count("networkChanged"), 1);
    }

    // What holds a handover back, and how it goes once that is gone: one command 4.
    void handoverReadiness_data()
    {
        QTest::addColumn<QString>("obstacle");
        QTest::newRow("second call ringing") << "ringing";
        QTest::newRow("hold reservation") << "reservation";
        QTest::newRow("hold confirmation") << "confirmation";
        QTest::newRow("media not ready") << "media";
        QTest::newRow("rejection pending") << "rejection";
        QTest::newRow("detached cleanup") << "cleanup";
        QTest::newRow("path unavailable") << "offline";
    }
    void handoverReadiness()
    {
        QFETCH(QString, obstacle);
        Rig rig;
        // The media row uses a held call whose media is not ready. It is still marked for the
        // handover, so a held call counts as well as an active one, but the command has to wait.
        VelmoraCallRecord up = makeRecord("c1", "incoming", obstacle == "media" ? "held" : "active");
        up.holdMediaReady = obstacle != "media";
        rig.store(up);
        const VelmoraCallRecord ringing = makeRecord("c2", "incoming", "ringing");
        const QUuid reservation = uuid::generate();
        const QUuid confirmation = uuid::generate();
        const QUuid cleanup = uuid::generate();
        if (obstacle == "ringing")
            rig.store(ringing);
        rig.locked([&](VelmoraCallCoordinator &c, const VelmoraLockHeld &h) {
            // Each obstacle is planted in its own table, and only the one named by the row, so a
            // row fails if the coordinator stops looking at that table.
            if (obstacle == "reservation")
                c.holdTransitionReservations(h)["c1"] = {reservation, up.lifecycleGeneration, true};
            if (obstacle == "confirmation")
                NetworkChangesProbe::holdConfirmations(c, h)[confirmation] = VelmoraPendingHoldConfirmation{};
            if (obstacle == "rejection")
                c.incomingRejections(h)["c9"] = {ringing, nullptr};
            if (obstacle == "cleanup")
                c.detachedCleanupIDs(h).insert(cleanup);
        });
        rig.change(obstacle == "offline" ? offline : ethernet);
        rig.settle();
        QCOMPARE(rig.count("networkChanged"), 0);
        // A blocked handover must stay wanted; otherwise removing the obstacle would have nothing
        // to start.
        QVERIFY(rig.handoverID());

        if (obstacle == "ringing") {
            rig.release("c2");  // its release starts the handover
        } else if (obstacle == "reservation") {
            // Both the identifier and the generation are passed, matching the reservation planted
            // above, and releasing it starts the handover without further help from the test.
            rig.coordinator->releaseHoldTransitionReservation("c1", reservation, up.lifecycleGeneration);
        } else if (obstacle == "offline") {
            rig.change(wifi);
        } else {
            // These obstacles are removed by editing the fields, which triggers nothing, so the
            // handover is started by hand afterwards. Clearing the tables that the row did not use
            // has no effect.
            rig.locked([&](VelmoraCallCoordinator &c, const VelmoraLockHeld &h) {
                NetworkChangesProbe::holdConfirmations(c, h).clear();
                c.incomingRejections(h).clear();
                c.detachedCleanupIDs(h).clear();
                c.calls(h)["c1"].holdMediaReady = true;
            });
            rig.coordinator->startActiveHandover();
        }
        rig.settle();
        QCOMPARE(rig.count("networkChanged"), 1);
        QVERIFY(!rig.handoverID());
    }

    // Two changes before the first command 4 ran: the first is deferred, one second follows.
    void handoverRenewedWhileQueued()
    {
        Rig rig;
        log::Capture capture;
        rig.store(makeRecord("c1", "outgoing", "active"));
        rig.engine->hold("updateNetworkPath", 5000);
        rig.change(ethernet);
        QVERIFY(rig.engine->waitUntilHeld("updateNetworkPath", 5000));
        // Renews the handover while the first networkChanged is still queued. The queued one no
        // longer carries the wanted identifier and is put off, so the engine is told once and not
        // twice.
        rig.change(wifi);
        rig.engine->release("updateNetworkPath");
        rig.settle();
        QCOMPARE(rig.count("networkChanged"), 1);
        QCOMPARE(telephonyLines(capture, "sip.network.active-handover"),
                 QStringList{"telephony: sip.network.active-handover.submitted"});
    }

    // The only marked call ends first: the claim prunes it and drops the handover; a change
    // with no active call clears a wanted handover.
    void handoverDropped()
    {
        Rig rig;
        rig.store(makeRecord("c1", "outgoing", "active"));
        // The ringing call keeps the handover waiting, so the active call can end before anything
        // is sent. Without it the command would go out during the first settle.
        rig.store(makeRecord("c2", "incoming", "ringing"));
        rig.change(ethernet);
        rig.settle();
        QVERIFY(rig.handoverID());
        rig.release("c1");
        rig.settle();
        QVERIFY(!rig.handoverID());
        QCOMPARE(rig.count("networkChanged"), 0);

        // Plants an identifier with no marked call behind it. The next change finds no active call
        // to move and must clear it, or it would linger and block or start something later.
        rig.locked([](VelmoraCallCoordinator &c, const VelmoraLockHeld &h) { c.activeHandoverID(h) = uuid::generate(); });
        rig.change(wifi);
        rig.settle();
        QVERIFY(!rig.handoverID());
        QCOMPARE(rig.count("networkChanged"), 0);
    }

    // A failing command 4 drops the handover and logs ".command-failed"; no call or
    // registration state changes.
    void handoverCommandFails()
    {
        Rig rig;
        log::Capture capture;
        ObservedNotifications registration(VelmoraCallCoordinator::registrationChangedNotification);
        ObservedNotifications calls(VelmoraCallCoordinator::callChangedNotification);
        const VelmoraCallRecord up = makeRecord("c1", "outgoing", "active");
        rig.store(up);
        // A failure here costs only the handover. The checks below make sure that the call is
        // still current and that neither the registration nor the call is announced as changed.
        rig.engine->setResult("networkChanged", 2);
        rig.change(ethernet);
        rig.settle();
        QCOMPARE(rig.count("networkChanged"), 1);
        QCOMPARE(telephonyLines(capture, "sip.network.active-handover"),
                 QStringList{"telephony: sip.network.active-handover.command-failed"});
        QVERIFY(!rig.handoverID());
        QVERIFY(rig.coordinator->isCurrent(up));
        QVERIFY(registration.received.empty());
        QVERIFY(calls.received.empty());
    }

    // ---- outgoing grace ----

    // Offline during ringing: 30 s; back online 5 s later: 10 s from then (both lines); a later
    // change to an unavailable path leaves the timer alone.
    void graceIsBroughtForward()
    {
        Rig rig;
        log::Capture capture;
        rig.store(makeRecord("out", "outgoing", "ringing"));
        // A round starting time makes the deadlines easy to follow: offline at 100 gives 130, and
        // coming back online at 105 gives 105 + 10 = 115, which is earlier and so replaces it.
        rig.schedule.now = 100;
        rig.change(offline);
        rig.settle();
        QCOMPARE(rig.schedule.delays, std::vector<double>{30.0});
        QVERIFY(rig.recoveryID());
        rig.schedule.advance(5);
        rig.change(ethernet);
        rig.settle();
        QCOMPARE(rig.schedule.delays, (std::vector<double>{30.0, 10.0}));
        QCOMPARE(rig.schedule.pending(), 1);  // the 30 s timer was cancelled
        // A fresh 30 s grace would end at 105 + 30 = 135, later than the 115 already set. A
        // deadline may only move forward to an earlier time, so no new delay appears.
        rig.change(offline);
        rig.settle();
        QCOMPARE(rig.schedule.delays.size(), size_t(2));
        QCOMPARE(rig.schedule.pending(), 1);
        QCOMPARE(telephonyLines(capture, "sip.network.outgoing-grace"),
                 (QStringList{"telephony: sip.network.outgoing-grace seconds=30.000000",
                              "telephony: sip.network.outgoing-grace seconds=10.000000"}));
        // Read from the attempt itself, because the list of delays shows what was scheduled but
        // not the absolute time the coordinator compares against.
        const double deadline = rig.locked([](VelmoraCallCoordinator &c, const VelmoraLockHeld &h) {
            return c.outgoingNetworkAttempts(h).at("out").deadline;
        });
        QCOMPARE(deadline, 115.0);
        QCOMPARE(rig.count("failOutgoing"), 0);
    }

    // An interface change while online during dialling: 10 s at once; a second one 4 s later
    // would move the deadline later and leaves the timer alone.
    void graceOnlineChange()
    {
        Rig rig;
        rig.store(makeRecord("out", "outgoing", "dialing"));
        rig.change(ethernet);
        rig.settle();
        QCOMPARE(rig.schedule.delays, std::vector<double>{10.0});
        // The first deadline is 10 s after the change. At 4 s a new grace would end at 14 s, so
        // the timer with 6 s left is kept.
        rig.schedule.advance(4);
        rig.change(wifi);
        rig.settle();
        QCOMPARE(rig.schedule.delays, std::vector<double>{10.0});
        QCOMPARE(rig.schedule.pending(), 1);
    }

    // Answered within the grace: timer cancelled, attempt removed, call marked for the handover.
    void graceAnswered()
    {
        Rig rig;
        VelmoraCallRecord call = makeRecord("out", "outgoing", "dialing");
        rig.store(call);
        rig.change(ethernet);
        rig.settle();
        QCOMPARE(rig.schedule.pending(), 1);
        call.state = "active";
        // The table is updated before the state change is reported, so the coordinator sees the
        // same active call in its table and in the record it is given.
        rig.locked([&](VelmoraCallCoordinator &c, const VelmoraLockHeld &h) { c.calls(h)["out"] = call; });
        rig.coordinator->outgoingCallStateDidChange(call);
        // Checked without settling, so the timer has to be cancelled within the call itself and
        // cannot fire in between.
        QCOMPARE(rig.schedule.pending(), 0);
        QVERIFY(rig.handoverID());
        rig.locked([&](VelmoraCallCoordinator &c, const VelmoraLockHeld &h) {
            QVERIFY(c.outgoingNetworkAttempts(h).empty());
            // The mark holds the call's generation and not just its id, so a later call that
            // reuses the id would not inherit the handover.
            QCOMPARE(c.changedActivePaths(h), (std::map<QString, QUuid>{{"out", call.lifecycleGeneration}}));
        });
        rig.coordinator->startActiveHandover();
        rig.settle();
        QCOMPARE(rig.count("networkChanged"), 1);
        // Goes well past the original 10 s to show that the cancelled timer does not fire late.
        rig.schedule.advance(60);
        rig.settle();
        QCOMPARE(rig.count("failOutgoing"), 0);
    }

    // Answered (through the engine's event) while command 12 is still queued: its token is
    // cancelled and the command never runs; the call stays.
    void answeredWhileCleanupQueued()
    {
        Rig rig;
        ObservedNotifications calls(VelmoraCallCoordinator::callChangedNotification);
        const VelmoraCallRecord call = makeRecord("out", "outgoing", "ringing");
        rig.store(call);
        rig.change(ethernet);
        rig.settle();
        // Set only after the first change has settled, so the update held here is the second one
        // and the grace timer is already running.
        rig.engine->hold("updateNetworkPath", 5000);
        rig.change(wifi);  // its command 5 holds the queue
        QVERIFY(rig.engine->waitUntilHeld("updateNetworkPath", 5000));
        // The timer fires and queues failOutgoing behind the held update. From here until the
        // release the command can still be withdrawn through its token.
        rig.schedule.advance(10);
        std::shared_ptr<VelmoraSipCommandToken> token = rig.locked([](VelmoraCallCoordinator &c, const VelmoraLockHeld &h) {
            return c.outgoingNetworkAttempts(h).at("out").token;
        });
        QVERIFY(token);
        // The answer arrives as the engine's own event, which runs the coordinator's full state
        // handling and so cancels the token. The next test skips that path on purpose.
        rig.coordinator->engineCallStateDidChange("out", "active", std::nullopt);
        QVERIFY(token->cancellationRequested());
        rig.engine->release("updateNetworkPath");
        rig.settle();
        QCOMPARE(rig.count("failOutgoing"), 0);
        QVERIFY(rig.coordinator->isCurrent(call));
        QCOMPARE(calls.received.back().value("state").toString(), QStringLiteral("active"));
        // The expiry had registered a cleanup for the call. A cancelled command must take it back,
        // since a leftover cleanup would block every later recovery and handover.
        rig.locked([](VelmoraCallCoordinator &c, const VelmoraLockHeld &h) { QVERIFY(c.detachedCleanupIDs(h).empty()); });
    }

    // The call is answered after the expiry was claimed but before command 12 ran: the guard
    // refuses, nothing ends the call.
    void guardRefusesAnAnsweredCall()
    {
        Rig rig;
        ObservedNotifications calls(VelmoraCallCoordinator::callChangedNotification);
        const VelmoraCallRecord call = makeRecord("out", "outgoing", "ringing");
        rig.store(call);
        rig.change(ethernet);
        rig.settle();
        rig.engine->hold("clearPathChanges", 5000);
        rig.coordinator->submitClearPathChangeFlags();
        QVERIFY(rig.engine->waitUntilHeld("clearPathChanges", 5000));
        rig.schedule.advance(10);  // command 12 queued behind the held command
        // Written straight into the table, so no state handling runs and the token is not
        // cancelled. Only the check made as the command runs is left to refuse it.
        rig.locked([](VelmoraCallCoordinator &c, const VelmoraLockHeld &h) { c.calls(h)["out"].state = "active"; });
        rig.engine->release("clearPathChanges");
        rig.settle();
        QCOMPARE(rig.count("failOutgoing"), 0);
        QVERIFY(rig.coordinator->isCurrent(call));
        // Empty because the state was changed without an event. An entry here would mean that the
        // refused command had still ended or altered the call.
        QVERIFY(calls.received.empty());
        rig.locked([](VelmoraCallCoordinator &c, const VelmoraLockHeld &h) { QVERIFY(c.detachedCleanupIDs(h).empty()); });
    }

    // Command 12's outcomes: 0 ends the call, 37 leaves it, any other code ends it too, sets
    // "error"/"outgoing-network-cleanup-failed" and hangs the engine's call up (command 11).
    void graceExpires_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("hangUpCode");
        QTest::addColumn<bool>("ended");
        QTest::addColumn<QStringList>("registration");
        QTest::addColumn<QStringList>("lines");
        // On success the call is over and the line idle, so the recovery that was waiting behind
        // it is submitted, and the lease finishes only after that.
        QTest::newRow("0 success") << 0 << 0 << true << QStringList{"registering/network-recovery"}
                                   << QStringList{"sip.network.outgoing-grace.expired",
                                                  "sip.network.recovery.register-submitted",
                                                  "sip.network.cleanup-lease.finished reason=nativeEnded"};
        // The engine reports the call as established, so it stays, and with a call still on the
        // line no re-registration follows.
        QTest::newRow("37 already established") << 37 << 0 << false << QStringList{}
                                                << QStringList{"sip.network.outgoing-grace.expired"};
        QTest::newRow("22 failed") << 22 << 0 << true << QStringList{"error/outgoing-network-cleanup-failed"}
                                   << QStringList{"sip.network.outgoing-grace.expired",
                                                  "sip.network.cleanup-lease.finished reason=sessionEnded",
                                                  "sip.network.outgoing-cleanup.failed"};
        // The hang-up's own failure adds one log line and changes nothing else: the call has ended
        // and the registration error is the same as in the row above.
        QTest::newRow("22 failed, hang-up fails") << 22 << 57 << true << QStringList{"error/outgoing-network-cleanup-failed"}
                                                  << QStringList{"sip.network.outgoing-grace.expired",
                                                                 "sip.network.cleanup-lease.finished reason=sessionEnded",
                                                                 "sip.network.outgoing-cleanup.failed",
                                                                 "sip.network.outgoing-cleanup.hangup-failed error=The native SIP engine failed with code 57."};
    }
    void graceExpires()
    {
        QFETCH(int, code);
        QFETCH(int, hangUpCode);
        QFETCH(bool, ended);
        QFETCH(QStringList, registration);
        QFETCH(QStringList, lines);
        Rig rig;
        const VelmoraCallRecord call = makeRecord("out", "outgoing", "ringing");
        rig.store(call);
        // Going offline selects the 30 s grace, which the two steps of 29.9 s and 0.1 s below then
        // approach and reach.
        rig.change(offline);
        rig.settle();
        // Observers and capture are created after the offline change has settled, so the line
        // announcing the grace and the first path change are not part of the expected lists.
        ObservedNotifications registrations(VelmoraCallCoordinator::registrationChangedNotification);
        ObservedNotifications calls(VelmoraCallCoordinator::callChangedNotification);
        log::Capture capture;
        rig.engine->setResult("failOutgoing", code);
        rig.engine->setResult("hangUp", hangUpCode);
        rig.schedule.advance(29.9);
        rig.settle();
        QCOMPARE(rig.count("failOutgoing"), 0);
        rig.schedule.advance(0.1);
        // The lease is there as soon as the timer has fired, before any command has run, so it
        // covers the whole time from the expiry to the end of the cleanup.
        QVERIFY(rig.coordinator->networkRecoveryLease());
        rig.change(wifi);  // a change during expiry leaves the attempt alone
        rig.settle();
        QCOMPARE(rig.schedule.pending(), 0);

        QCOMPARE(rig.count("failOutgoing"), 1);
        // Only a real failure is followed by a hang-up. After 0 the engine's call is already over,
        // and after 37 it must not be touched.
        QCOMPARE(rig.count("hangUp"), code == 22 ? 1 : 0);
        QCOMPARE(rig.coordinator->isCurrent(call), !ended);
        QCOMPARE(int(calls.received.size()), ended ? 1 : 0);
        if (ended) {
            QCOMPARE(calls.received[0].value("state").toString(), QStringLiteral("failed"));
            QCOMPARE(calls.received[0].value("cause").toString(), QStringLiteral("outgoing-network-change-timeout"));
        }
        QCOMPARE(registrations.pairs(), registration);
        QStringList seen;
        // The change to wifi made during the expiry logs its own line. It is filtered out because
        // this test compares only the lines of the cleanup and of what follows it.
        for (const QString &line : telephonyLines(capture, "sip.network."))
            if (!line.contains("path-changed"))
                seen << line.mid(QStringLiteral("telephony: ").size());
        QCOMPARE(seen, lines);
        rig.locked([&](VelmoraCallCoordinator &c, const VelmoraLockHeld &h) {
            QVERIFY(c.detachedCleanupIDs(h).empty());
            // After a failed cleanup the wanted recovery is dropped too, so the error state is not
            // replaced by "registering" a moment later.
            if (code == 22) {
                QVERIFY(!c.networkRecoveryID(h));
                QVERIFY(c.changedIncomingPaths(h).empty());
            }
        });
        // The lease lasts until the recovery after the call, a failed cleanup or its deadline.
        QCOMPARE(static_cast<bool>(rig.coordinator->networkRecoveryLease()), code == 37);
    }

    // Stale expiries submit nothing: the call already answered, gone, re-created, or admission
    // closed.
    void staleExpiry_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("answered") << "answered";
        QTest::newRow("ended") << "ended";
        QTest::newRow("re-created") << "recreated";
        QTest::newRow("admission closed") << "closed";
    }
    void staleExpiry()
    {
        QFETCH(QString, change);
        Rig rig;
        // A new record is made for every row, and its generation is the one that the attempt
        // remembers.
        VelmoraCallRecord call = makeRecord("out", "outgoing", "dialing");
        rig.store(call);
        rig.change(ethernet);
        rig.settle();
        // Each change is made behind the coordinator's back, so the timer stays armed and really
        // fires. The expiry itself has to find out that its call or its admission is gone.
        if (change == "answered") {
            rig.locked([](VelmoraCallCoordinator &c, const VelmoraLockHeld &h) { c.calls(h)["out"].state = "active"; });
        } else if (change == "ended") {
            rig.locked([](VelmoraCallCoordinator &c, const VelmoraLockHeld &h) { c.calls(h).clear(); });
        } else if (change == "recreated") {
            // Same call id, new generation. Looking up the id alone would find a dialling outgoing
            // call and end the wrong one.
            VelmoraCallRecord again = makeRecord("out", "outgoing", "dialing");
            rig.locked([&](VelmoraCallCoordinator &c, const VelmoraLockHeld &h) { c.calls(h)["out"] = again; });
        } else {
            rig.setAdmissionOpen(false);
        }
        log::Capture capture;
        rig.schedule.advance(10);
        rig.settle();
        QCOMPARE(rig.count("failOutgoing"), 0);
        QVERIFY(telephonyLines(capture, "sip.network.outgoing-grace.expired").isEmpty());
        // The lease is taken only for an expiry that is accepted, so a stale one must not leave
        // one behind.
        QVERIFY(!rig.coordinator->networkRecoveryLease());
    }

    // A reinstall while command 12 is queued: its completion is ignored.
    void reinstallWhileCleanupQueued()
    {
        Rig rig;
        ObservedNotifications calls(VelmoraCallCoordinator::callChangedNotification);
        const VelmoraCallRecord call = makeRecord("out", "outgoing", "ringing");
        rig.store(call);
        rig.change(ethernet);
        rig.settle();
        // Code 22 would end the call, set the error state and hang up if its completion were
        // accepted, so each of the checks below would notice.
        rig.engine->setResult("failOutgoing", 22);
        rig.engine->hold("failOutgoing", 5000);
        rig.schedule.advance(10);
        QVERIFY(rig.engine->waitUntilHeld("failOutgoing", 5000));
        // The queued command still belongs to this executor after the reinstall. Draining it makes
        // sure the late completion has been delivered before the test looks.
        const auto oldExecutor = rig.coordinator->commandExecutor();
        rig.coordinator->install(std::make_shared<FakeSipEngine>(), std::nullopt);
        rig.engine->release("failOutgoing");
        QVERIFY(oldExecutor->waitForQueuedWork(std::chrono::milliseconds(5000)));
        rig.settle();
        // The reinstall alone does not end the call. It stays in the table, and only the attempt
        // and its timer are gone.
        QVERIFY(rig.coordinator->isCurrent(call));
        QVERIFY(calls.received.empty());
        QCOMPARE(rig.count("hangUp"), 0);
        QVERIFY(rig.coordinator->registrationState().first != QStringLiteral("error"));
        rig.locked([](VelmoraCallCoordinator &c, const VelmoraLockHeld &h) { QVERIFY(c.outgoingNetworkAttempts(h).empty()); });
    }

    // Installation takes every attempt out and cancels its timer.
    void installCancelsAttempts()
    {
        Rig rig;
        rig.store(makeRecord("out", "outgoing", "ringing"));
        // A marked incoming call is added so that the test also covers the other things an
        // installation must clear: the recovery identifier and the incoming marks.
        rig.store(makeRecord("in", "incoming", "ringing"), true);
        rig.change(ethernet);
        rig.settle();
        QCOMPARE(rig.schedule.pending(), 1);
        rig.coordinator->install(std::make_shared<FakeSipEngine>(), std::nullopt);
        // Checked straight after the installation, without settling, because a timer still pending
        // at this point could fire against the new engine.
        QCOMPARE(rig.schedule.pending(), 0);
        QVERIFY(!rig.recoveryID());
        rig.locked([](VelmoraCallCoordinator &c, const VelmoraLockHeld &h) {
            QVERIFY(c.outgoingNetworkAttempts(h).empty());
            QVERIFY(c.changedIncomingPaths(h).empty());
        });
    }

    // ---- incoming calls across changes ----

    // Two SIP-ready ringing calls give pending=2; a call whose INVITE is not matched, an
    // outgoing one and an active one are not counted.
    void incomingMarks()
    {
        Rig rig;
        log::Capture capture;
        const VelmoraCallRecord a = makeRecord("a", "incoming", "ringing");
        // Has the state "incoming" where the first call has "ringing". Both states count as not
        // yet answered, so both calls are marked.
        const VelmoraCallRecord b = makeRecord("b", "incoming", "incoming");
        rig.store(a, true);
        rig.store(b, true);
        rig.store(makeRecord("push", "incoming", "ringing"));
        // Listed as SIP-ready although it is outgoing, to show that the direction is checked as
        // well as the list.
        rig.store(makeRecord("out", "outgoing", "ringing"), true);
        rig.change(offline);
        rig.settle();
        QCOMPARE(telephonyLines(capture, "sip.network.path-changed"),
                 QStringList{"telephony: sip.network.path-changed online=false pending=2"});
        rig.locked([&](VelmoraCallCoordinator &c, const VelmoraLockHeld &h) {
            QCOMPARE(c.changedIncomingPaths(h),
                     (std::map<QString, QUuid>{{"a", a.lifecycleGeneration}, {"b", b.lifecycleGeneration}}));
            QVERIFY(c.hasIncomingPathChange(h, a));
            QVERIFY(!c.hasIncomingPathChange(h, makeRecord("push", "incoming", "ringing")));
            // Identical to the marked call except for its generation, which is enough for the mark
            // not to apply to it.
            VelmoraCallRecord recreated = a;
            recreated.lifecycleGeneration = uuid::generate();
            QVERIFY(!c.hasIncomingPathChange(h, recreated));
        });
    }

    // A call reported by push whose INVITE is not matched does not want a recovery on its own;
    // once the last marked call is gone exactly one re-registration follows.
    void incomingRecovery()
    {
        Rig rig;
        rig.store(makeRecord("push", "incoming", "ringing"));
        rig.change(ethernet);
        rig.settle();
        QVERIFY(!rig.recoveryID());
        // Only this call is SIP-ready, so it is the one that makes the second change ask for a
        // recovery; the first change, with the push call alone, did not.
        rig.store(makeRecord("a", "incoming", "ringing"), true);
        rig.change(wifi);
        rig.settle();
        QVERIFY(rig.recoveryID());
        // The recovery stays wanted, but one call is still on the line, so releasing the other
        // must not start it.
        rig.release("push");
        rig.settle();
        QCOMPARE(rig.count("reregister"), 0);
        rig.release("a");
        rig.settle();
        QCOMPARE(rig.count("reregister"), 1);
    }

    // ---- threads ----

    // Path reports from another thread, executor completions and timers all act on the main
    // thread (the handlers stop the process otherwise); engine commands run off it.
    void everythingActsOnTheMainThread()
    {
        Rig rig;
        log::Capture capture;
        rig.store(makeRecord("out", "outgoing", "dialing"));
        // The callback is copied into the thread, and the join means that the report has been
        // handed over before the test goes on. Nothing is applied yet, because the main queue has
        // not run.
        std::thread([report = rig.report] { report(ethernet); }).join();
        // Runs the main loop until the report has crossed over. Reading the path straight after
        // the join could still give wifi.
        QVERIFY(velmora::test::waitUntil([&] { return rig.coordinator->signallingPath() == ethernet; }, 5000));
        rig.settle();
        QCOMPARE(rig.schedule.pending(), 1);
        rig.schedule.advance(10);
        rig.settle();
        QCOMPARE(rig.count("failOutgoing"), 1);
        QVERIFY(rig.engine->threadOf("failOutgoing") != std::this_thread::get_id());
        QVERIFY(rig.engine->threadOf("updateNetworkPath") != std::this_thread::get_id());
        QCOMPARE(rig.count("reregister"), 1);  // the recovery after the call
        // Confirms that the lock's own checks are switched on in this build, so the steps above
        // ran with them in force.
        QVERIFY(VelmoraCoordinatorLock::isChecking());
    }
};

// Creates an application without a GUI, which is enough for the main-thread event queue that
// settle() has to pump.
QTEST_GUILESS_MAIN(TstNetworkChanges)
#include "tst_network_changes.moc"
