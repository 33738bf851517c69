// Network changes end to end, in a private network namespace: the coordinator over the real
// engine registered with kamailio (SIP runs over loopback), a sipp UAS as the far end, and the
// rtnetlink path monitor following veth links that carry the default route.
#include "support/private_network.h"
#include "observed_notifications.h"
#include "telephony_fakes.h"

#include "engine/call_rig.h"

#include "audio/audio_devices.h"
#include "platform/log.h"
#include "platform/notification_center.h"
#include "platform/user_defaults.h"
#include "platform/uuid.h"
#include "storage/memory_keychain_backend.h"
#include "support/temp_env.h"
#include "support/test_pki.h"
#include "telephony/baresip_engine.h"
#include "telephony/coordinator/call_coordinator.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTest>

#include <atomic>

using namespace velmora;
using namespace velmora::telephony;
using velmora::telephony::test::ObservedNotifications;
using velmora::telephony::test::QuietAudioSession;

namespace {

// The real engine, counting the coordinator's re-registrations (command 2).
class CountingEngine final : public SipEngine {
public:
    // Takes shared ownership of the engine it wraps. Apart from the count in reregister(), the
    // methods forward their arguments unchanged, so the coordinator drives the real engine through
    // this object.
    explicit CountingEngine(std::shared_ptr<BaresipEngine> inner) : inner_(std::move(inner)) {}
    // Atomic because it is raised inside an engine command, which the coordinator submits to its
    // executor, and is read by the test body.
    std::atomic<int> reregisters{0};

    std::shared_ptr<SipEngineDelegate> delegate() const override { return inner_->delegate(); }
    // The delegate goes straight to the inner engine and no copy is kept here, so events from the
    // engine reach the coordinator without passing through this wrapper.
    void setDelegate(std::weak_ptr<SipEngineDelegate> delegate) override { inner_->setDelegate(std::move(delegate)); }
    void configure(const VelmoraSipAccount &account) override { inner_->configure(account); }
    void reregister() override
    {
        // Counted before forwarding, so the number means requests made through this interface,
        // whatever becomes of them. A re-registration that the inner engine starts by itself, for
        // example inside networkChanged(), does not pass here and leaves the count alone.
        ++reregisters;
        inner_->reregister();
    }
    void unregister() override { inner_->unregister(); }
    void networkChanged() override { inner_->networkChanged(); }
    void updateNetworkPath(bool available, bool changed) override { inner_->updateNetworkPath(available, changed); }
    void clearPathChanges() override { inner_->clearPathChanges(); }
    void claimIncomingCall(const QString &callId, const QString &linkedId) override
    {
        inner_->claimIncomingCall(callId, linkedId);
    }
    void dial(const QString &callId, const QString &to) override { inner_->dial(callId, to); }
    void answer(const QString &callId) override { inner_->answer(callId); }
    void reject(const QString &callId) override { inner_->reject(callId); }
    void hangUp(const QString &callId) override { inner_->hangUp(callId); }
    void failOutgoingNetworkChange(const QString &callId) override { inner_->failOutgoingNetworkChange(callId); }
    void setMuted(bool muted, const QString &callId) override { inner_->setMuted(muted, callId); }
    void setHeld(bool held, const QString &callId) override { inner_->setHeld(held, callId); }
    void sendDTMF(const QString &digits, const QString &callId) override { inner_->sendDTMF(digits, callId); }
    void transfer(const QString &callId, const QString &to) override { inner_->transfer(callId, to); }
    void attendedTransfer(const QString &callId, const QString &otherCallId) override
    {
        inner_->attendedTransfer(callId, otherCallId);
    }
    void setAudioSessionActive(bool active) override { inner_->setAudioSessionActive(active); }

private:
    std::shared_ptr<BaresipEngine> inner_;
};

// Returns the result of the command, which callers compare with 0 when they care about it. The
// output is collected into a local and dropped; input is what the command reads from its standard
// input.
int ip(const QStringList &args, const QByteArray &input = QByteArray())
{
    QByteArray output;
    return velmora::test::runCommand(QStringLiteral("ip"), args, &output, 10000,
                                     QProcessEnvironment::systemEnvironment(), input);
}

// With "-" as the batch file, ip reads one command per line from standard input. It stops at the
// first command that fails and returns non-zero, so a single check of the result covers the whole
// list.
int batch(const QByteArray &commands)
{
    return ip({QStringLiteral("-batch"), QStringLiteral("-")}, commands);
}

// Registrations kamailio accepted for alice.
int registrations(const velmora::test::KamailioFixture &kamailio)
{
    // Counts over the whole log since kamailio started, including the registration made in
    // Rig::start. Tests therefore take a baseline first and wait for the number to grow beyond it.
    return kamailio.log().count(QStringLiteral("REGISTERED sip:alice@velmora.test"));
}

// The coordinator over the real engine, registered as alice.
struct Rig {
    // Declared first so that it is destroyed last: the servers are still there while the
    // coordinator and the engine shut down.
    velmora::test::CallRig calls;  // kamailio, the sound server and sipp; the coordinator runs the engine
    // The coordinator is given the plain address of this store, so it has to outlive the
    // coordinator. Being declared earlier, and with the coordinator reset in the destructor, it
    // does.
    storage::VelmoraKeychainStore keychain{QStringLiteral("velmora.test.network-e2e"),
                                           std::make_shared<storage::MemoryKeychainBackend>()};
    QuietAudioSession session;
    std::shared_ptr<CountingEngine> engine;
    std::shared_ptr<VelmoraCallCoordinator> coordinator;
    VelmoraSipAccount account;

    // Brings the parts up in the order they depend on each other: servers, engine, coordinator, a
    // known network path, and last the registration. On false, the text in *error says which step
    // stopped it, and the rig is not usable for a call.
    bool start(QString *error)
    {
        if (!calls.kamailio.start(error) || !calls.pulse.start(error))
            return false;
        // The test CA is placed in a fresh folder under the name VelmoraSipTrust.pem, and that
        // folder becomes the engine's resource bundle. The account below uses TLS, so the CA has
        // to be there before the engine is created.
        const QString trust = velmora::test::makeTempDir("trust");
        QFile::copy(velmora::test::TestPki::shared().caFile, trust + "/VelmoraSipTrust.pem");
        BaresipEngine::Options options;
        options.audioModel = &audio::MacAudioDevices::fixture;
        // The report options have to exist before the next two lines write their members through
        // the arrow operator.
        options.report.emplace();
        options.report->microphonePermissionGranted = [] { return true; };
        options.report->loadSession = [] { return std::optional<api::MobileSession>(); };
        engine = std::make_shared<CountingEngine>(BaresipEngine::create(ResourceBundle({trust}), session, options));

        account.host = "127.0.0.1";
        account.port = calls.kamailio.tlsPort();
        account.transport = "tls";
        account.domain = calls.kamailio.domain();
        account.username = "alice";
        account.authorizationUser = "alice";
        account.password = "alice-secret";
        account.displayName = "Alice Velmora";

        VelmoraCallCoordinator::Fixed fixed;
        fixed.keychain = &keychain;
        coordinator = VelmoraCallCoordinator::make(fixed);
        coordinator->start();  // the default source: the rtnetlink path monitor
        // The path has to be known before the engine is installed. Otherwise the first sight of
        // va0 could arrive during a test and look like a network change.
        if (!velmora::test::waitUntil([&] { return coordinator->signallingPath() == up({"va0"}); }, 5000)) {
            *error = QStringLiteral("the path monitor did not see va0");
            return false;
        }
        coordinator->install(engine, account);
        // This explicit request already raises the wrapper's count, which is why the tests compare
        // differences of reregisters and not its absolute value.
        run([](SipEngine &e) { e.reregister(); });
        if (!velmora::test::waitUntil([&] { return coordinator->registrationState().first == "registered"; }, 10000)) {
            *error = QStringLiteral("not registered: ") + calls.kamailio.log().right(2000);
            return false;
        }
        return true;
    }
    ~Rig()
    {
        // The coordinator goes first because it uses the engine and holds the address of the
        // keychain. The engine follows while the session it was created with still exists.
        coordinator.reset();
        engine.reset();
    }

    // An available path over the given interfaces. Its counterpart in the tests is a
    // default-constructed VelmoraSignallingPath{}, which stands for no path.
    static VelmoraSignallingPath up(std::set<QString> interfaces) { return {true, std::move(interfaces)}; }

    // An engine command under the current epoch.
    void run(std::function<void(SipEngine &)> operation)
    {
        // The operation is moved into a submitted command and may run after the caller has gone
        // on, so callers capture call ids and numbers by value. Reading the epoch here ties the
        // command to the admission state at the moment of submission.
        coordinator->submitEngineCommand(coordinator->commandExecutor(), coordinator->engine(),
                                         coordinator->currentAdmissionEpoch(), std::move(operation));
    }

    // Stores the outgoing call's record (the call flows' part) and dials it.
    VelmoraCallRecord dial(const QString &number)
    {
        VelmoraCallRecord record;
        record.signallingDeadline = 0;
        // The call id and the UUID are independent random values here, so the callIdsByUUID entry
        // below is the link from one to the other.
        record.callId = uuid::generate().toString(QUuid::WithoutBraces);
        record.uuid = uuid::generate();
        record.lifecycleGeneration = uuid::generate();
        record.state = QStringLiteral("dialing");
        record.direction = QStringLiteral("outgoing");
        record.from = QStringLiteral("alice");
        record.to = number;
        record.startedAtISO = QStringLiteral("2024-05-01T10:00:00Z");
        record.isVisibleToApp = true;
        record.holdMediaReady = true;
        {
            // Both maps are filled under one lock, so no other holder of the lock can see the call
            // without its UUID entry. The block ends before the dial is submitted, so the record
            // is in place when the engine starts reporting on the call, and the lock is not held
            // across the submission.
            VelmoraCoordinatorLockGuard guard(coordinator->lock());
            coordinator->calls(guard.held())[record.callId] = record;
            coordinator->callIdsByUUID(guard.held())[record.uuid] = record.callId;
        }
        run([callId = record.callId, number](SipEngine &e) { e.dial(callId, number); });
        return record;
    }
    // An empty string means that the record no longer exists. The ringing test relies on this to
    // notice that the call has been finished and removed.
    QString stateOf(const QString &callId)
    {
        VelmoraCoordinatorLockGuard guard(coordinator->lock());
        const auto it = coordinator->calls(guard.held()).find(callId);
        return it == coordinator->calls(guard.held()).end() ? QString() : it->second.state;
    }
};

const QByteArray firstLink = "link add va0 type veth peer name vb0\n"
                             "link set vb0 up\n"
                             "addr add 192.0.2.10/24 dev va0\n"
                             "link set va0 up\n"
                             "route add default via 192.0.2.1\n";

}  // namespace

class TstNetworkChangesE2e : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { velmora::test::isolateUserDefaults(); }
    void init() { QCOMPARE(batch(firstLink), 0); }
    void cleanup()
    {
        // Deleting one end of a veth pair removes its peer too, so vb0 and vd0 need no command.
        // The results are ignored because vc0 exists only in the route-move test. Running after
        // every test, this lets init() create va0 again.
        ip({"link", "del", "va0"});
        ip({"link", "del", "vc0"});
    }

    // The link drops while the call rings and returns 5 s later: the call fails about 10 s
    // after that, the far end sees a CANCEL, and the coordinator registers again once.
    void ringingCallAcrossALinkDrop()
    {
        Rig rig;
        QString error;
        QVERIFY2(rig.start(&error), qPrintable(error));
        QString number;
        auto uas = rig.calls.startUas("uas_rings.xml", &number, {}, 1, 60000);
        QVERIFY(uas);
        // The capture and the two observers start after the rig is registered, so log lines and
        // notifications from the set-up cannot satisfy the checks below.
        log::Capture capture;
        ObservedNotifications registration(VelmoraCallCoordinator::registrationChangedNotification);
        ObservedNotifications changes(VelmoraCallCoordinator::callChangedNotification);

        const VelmoraCallRecord call = rig.dial(number);
        QVERIFY2(velmora::test::waitUntil([&] { return rig.stateOf(call.callId) == "ringing"; }, 10000),
                 qPrintable(rig.stateOf(call.callId)));
        const int reregistersBefore = rig.engine->reregisters;

        // Taking the link down keeps its IPv4 address but makes the kernel drop the routes over
        // it. That is why the link's return below also has to add the default route, and not the
        // address.
        QCOMPARE(ip({"link", "set", "va0", "down"}), 0);
        QVERIFY(velmora::test::waitUntil([&] { return rig.coordinator->signallingPath() == VelmoraSignallingPath{}; }, 5000));
        QVERIFY(velmora::test::waitUntil(
            [&] { return !capture.linesStartingWith("sip.network.outgoing-grace seconds=30.000000").isEmpty(); }, 2000));
        // Five seconds is well inside the 30 s grace, so the call still exists when the link
        // returns and the shorter 10 s grace can take over.
        QTest::qWait(5000);
        const int registeredBefore = registrations(rig.calls.kamailio);
        QCOMPARE(batch("link set va0 up\nroute add default via 192.0.2.1\n"), 0);
        QElapsedTimer back;
        back.start();
        QVERIFY(velmora::test::waitUntil([&] { return rig.coordinator->signallingPath() == Rig::up({"va0"}); }, 5000));
        QVERIFY(velmora::test::waitUntil(
            [&] { return !capture.linesStartingWith("sip.network.outgoing-grace seconds=10.000000").isEmpty(); }, 2000));

        QVERIFY2(velmora::test::waitUntil([&] { return rig.stateOf(call.callId).isEmpty(); }, 20000),
                 qPrintable(capture.lines().join('\n')));
        const qint64 failedAfter = back.elapsed();
        // The timer starts when the route is back, while the 10 s grace starts once the
        // coordinator has seen it. If that takes 200 ms, the call fails at about 10200 ms. The
        // range is wide enough for timer slack, yet excludes both an immediate failure and the
        // rest of the original 30 s.
        QVERIFY2(failedAfter > 8500 && failedAfter < 15000, qPrintable(QString::number(failedAfter)));
        QVERIFY(!changes.received.empty());
        QCOMPARE(changes.received.back().value("state").toString(), QStringLiteral("failed"));
        QCOMPARE(changes.received.back().value("cause").toString(), QStringLiteral("outgoing-network-change-timeout"));

        const velmora::test::SippResult far = uas->wait();
        QVERIFY2(far.exitCode == 0, qPrintable(velmora::test::sippFailure(far)));
        // The call was never answered, so SIP ends it with a CANCEL and not a BYE.
        QVERIFY(uas->messageLog().contains("CANCEL sip:"));

        QVERIFY2(velmora::test::waitUntil(
                     [&] { return registrations(rig.calls.kamailio) > registeredBefore; }, 10000),
                 qPrintable(rig.calls.kamailio.log().right(3000)));
        QVERIFY(velmora::test::waitUntil([&] { return rig.coordinator->registrationState().first == "registered"; }, 10000));
        // Leaves time for a surplus recovery to show itself; without the wait, the two counts of
        // exactly one could pass too early.
        QTest::qWait(1000);
        QCOMPARE(registration.count("registering/network-recovery"), 1);
        QCOMPARE(rig.engine->reregisters - reregistersBefore, 1);
        QVERIFY(!capture.linesStartingWith("sip.network.recovery.register-submitted").isEmpty());
    }

    // With an answered call, the default route moves to a second link: one re-registration and
    // the handover's ".submitted" line; the call stays up.
    void answeredCallAcrossARouteMove()
    {
        Rig rig;
        QString error;
        QVERIFY2(rig.start(&error), qPrintable(error));
        QString number;
        auto uas = rig.calls.startUas("uas_answer.xml", &number, {}, 1, 60000);
        QVERIFY(uas);
        log::Capture capture;

        const VelmoraCallRecord call = rig.dial(number);
        QVERIFY2(velmora::test::waitUntil([&] { return rig.stateOf(call.callId) == "active"; }, 10000),
                 qPrintable(rig.stateOf(call.callId)));
        // Lets the work that follows the answer finish before the baselines are read, and the
        // registration observer is created only after that. What it records then belongs to the
        // route move.
        QTest::qWait(500);
        const int registeredBefore = registrations(rig.calls.kamailio);
        const int reregistersBefore = rig.engine->reregisters;
        ObservedNotifications registration(VelmoraCallCoordinator::registrationChangedNotification);

        // The second link is complete before the route moves, and "replace" swaps the default
        // route in one step, where "add" would fail because one already exists. The path can so go
        // from va0 to vc0 without a time with no route; va0 stays up throughout.
        QCOMPARE(batch("link add vc0 type veth peer name vd0\n"
                       "link set vd0 up\n"
                       "addr add 198.51.100.10/24 dev vc0\n"
                       "link set vc0 up\n"
                       "route replace default via 198.51.100.1 dev vc0\n"),
                 0);
        QVERIFY(velmora::test::waitUntil([&] { return rig.coordinator->signallingPath() == Rig::up({"vc0"}); }, 5000));
        QVERIFY2(velmora::test::waitUntil(
                     [&] { return !capture.linesStartingWith("sip.network.active-handover.submitted").isEmpty(); }, 5000),
                 qPrintable(capture.lines().join('\n')));
        QVERIFY2(velmora::test::waitUntil(
                     [&] { return registrations(rig.calls.kamailio) > registeredBefore; }, 10000),
                 qPrintable(rig.calls.kamailio.log().right(3000)));
        QTest::qWait(2000);
        // One re-registration as the coordinator sees it (the engine's own, after command 4);
        // kamailio may accept more than one REGISTER of it on the new connection.
        QCOMPARE(registration.pairs(), (QStringList{"registering/-", "registered/-"}));
        // Zero, although kamailio saw a new registration: the engine renewed it by itself, without
        // the coordinator calling reregister() on the wrapper. The ringing test expects one here,
        // because there the coordinator asks for it.
        QCOMPARE(rig.engine->reregisters - reregistersBefore, 0);
        QCOMPARE(capture.linesStartingWith("sip.network.active-handover.submitted").size(), 1);
        QCOMPARE(rig.stateOf(call.callId), QStringLiteral("active"));

        // The hang-up goes to the engine as a command, without an end action of the call system,
        // since the test needs just the BYE at the far end.
        rig.run([callId = call.callId](SipEngine &e) { e.hangUp(callId); });
        const velmora::test::SippResult far = uas->wait();
        // The far end sees the hang-up (the engine may also send a cleanup BYE of the dialog it
        // kept across the change, which this scenario does not expect).
        QVERIFY(velmora::test::waitUntil([&] { return uas->messageLog().contains("BYE sip:"); }, 5000));
        uas->wait();
    }
};

VELMORA_PRIVATE_NETWORK_TEST_MAIN(TstNetworkChangesE2e)
#include "tst_network_changes_e2e.moc"
