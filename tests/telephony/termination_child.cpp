// Helper program that ends as the application will: SIGTERM or SIGINT quits the event loop and
// aboutToQuit runs the coordinator's termination. Modes: "idle" (an engine, no calls),
// "gated" (a ringing call and a command holding the queue for 3 s), "gated-wait" (the same,
// then waits for the queue to empty before it prints what the engine ran), "engine TRUST PORT
// DOMAIN" (the real engine registered as alice with kamailio; prints "ringing" once a call rings).
// At exit it prints "sip loop stopped" or "sip loop running": whether the engine's thread is
// still there once the application object has gone.
#include "kamailio_alice.h"
#include "telephony_fakes.h"

#include "audio/audio_devices.h"
#include "platform/termination_signals.h"
#include "platform/uuid.h"
#include "storage/memory_keychain_backend.h"
#include "telephony/baresip_engine.h"
#include "telephony/coordinator/call_coordinator.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

using namespace velmora;
using namespace velmora::telephony;

namespace {

VelmoraCallRecord ringingCall()
{
    VelmoraCallRecord record;
    record.callId = QStringLiteral("c1");
    record.uuid = uuid::generate();
    record.lifecycleGeneration = uuid::generate();
    record.state = QStringLiteral("ringing");
    record.direction = QStringLiteral("incoming");
    record.from = QStringLiteral("+351912345678");
    record.to = QStringLiteral("201");
    record.isVisibleToApp = true;
    return record;
}

QString engineCommands(const test::FakeSipEngine &engine)
{
    QStringList out;
    for (const QString &line : engine.log.lines()) {
        if (!line.startsWith(QLatin1String("updateNetworkPath")) && !line.startsWith(QLatin1String("clearPathChanges")))
            out << line;
    }
    return out.isEmpty() ? QStringLiteral("-") : out.join(',');
}

// The real engine as alice at kamailio, registered; none when that fails.
std::shared_ptr<SipEngine> registeredEngine(VelmoraCallCoordinator &coordinator, const QStringList &args)
{
    static test::QuietAudioSession session;
    BaresipEngine::Options options;
    options.audioModel = &audio::MacAudioDevices::fixture;
    options.report = test::liveSessionReport();
    std::shared_ptr<SipEngine> adapter = BaresipEngine::create(ResourceBundle({args.value(2)}), session, options);
    // Held for the process's life, as the application's shared coordinator holds its engine.
    static auto *kept = new std::shared_ptr<SipEngine>(adapter);
    (void)kept;
    coordinator.install(adapter, std::nullopt);
    const VelmoraSipAccount account = test::aliceAt(args.value(3).toInt(), args.value(4));
    bool registered = false;
    const auto token = NotificationCenter::defaultCenter().addObserver(
        QString::fromLatin1(VelmoraCallCoordinator::registrationChangedNotification), nullptr,
        [&registered](const Notification &n) { registered |= n.userInfo.value("state") == QLatin1String("registered"); });
    try {
        QCoro::waitFor(coordinator.configure(account));
        QCoro::waitFor(coordinator.register_());
    } catch (const std::exception &e) {
        std::printf("setup failed %s\n", e.what());
    }
    QElapsedTimer waited;
    waited.start();
    while (!registered && waited.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    NotificationCenter::defaultCenter().removeObserver(token);
    return registered ? adapter : nullptr;
}

// Whether a thread of this process is named `name`.
bool hasThread(const QString &name)
{
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly) && QString::fromUtf8(comm.readAll().trimmed()) == name)
            return true;
    }
    return false;
}

}  // namespace

int main(int argc, char **argv)
{
    // Registered first, so it runs last.
    std::atexit([] {
        std::printf("sip loop %s\n", hasThread(QStringLiteral("velmora-sip")) ? "running" : "stopped");
        std::fflush(stdout);
    });
    TerminationSignals quitOnSignal;  // before any thread starts
    QCoreApplication app(argc, argv);
    quitOnSignal.watch();
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("idle");

    storage::VelmoraKeychainStore keychain(QStringLiteral("velmora.test.termination"),
                                           std::make_shared<storage::MemoryKeychainBackend>());
    VelmoraCallCoordinator::Fixed fixed;
    fixed.keychain = &keychain;
    const auto coordinator = VelmoraCallCoordinator::make(fixed);
    coordinator->injected.makeSignallingPathSource = nullptr;
    coordinator->start();
    const auto engine = std::make_shared<test::FakeSipEngine>();
    if (mode == QLatin1String("engine")) {
        if (!registeredEngine(*coordinator, app.arguments())) {
            std::printf("not registered\n");
            return 2;
        }
    } else {
        coordinator->install(engine, std::nullopt);
    }
    const auto executor = coordinator->commandExecutor();
    executor->waitForQueuedWork(std::chrono::milliseconds(5000));

    if (mode.startsWith(QLatin1String("gated"))) {
        const VelmoraCallRecord record = ringingCall();
        {
            VelmoraCoordinatorLockGuard guard(coordinator->lock());
            coordinator->calls(guard.held())[record.callId] = record;
            coordinator->callIdsByUUID(guard.held())[record.uuid] = record.callId;
        }
        engine->hold("reregister", 3000);
        const QUuid epoch = coordinator->currentAdmissionEpoch();
        executor->submit(uuid::generate(), epoch, std::make_shared<VelmoraSipCommandToken>(),
                         [](SipEngine &e) { e.reregister(); }, {});
        if (!engine->waitUntilHeld("reregister", 5000)) {
            std::printf("gate not reached\n");
            return 2;
        }
    }

    QTimer ringing;
    ringing.setInterval(20);
    QObject::connect(&ringing, &QTimer::timeout, [&] {
        if (coordinator->activeCallSnapshots().isEmpty())
            return;
        ringing.stop();
        std::printf("ringing\n");
        std::fflush(stdout);
    });
    if (mode == QLatin1String("engine"))
        ringing.start();

    QObject::connect(&app, &QCoreApplication::aboutToQuit, [&] {
        QElapsedTimer timer;
        timer.start();
        const auto result = coordinator->prepareForProcessTermination(1.0);
        std::printf("terminated %s elapsed_ms=%lld\n", qPrintable(VelmoraSipCommandExecutor::rawValue(result)),
                    static_cast<long long>(timer.elapsed()));
        if (mode == QLatin1String("gated-wait"))
            executor->waitForQueuedWork(std::chrono::milliseconds(5000));
        std::printf("engine %s\n", qPrintable(engineCommands(*engine)));
        std::printf("admission %s\n", coordinator->isCommandAdmissionOpen() ? "open" : "closed");
        std::fflush(stdout);
    });
    std::printf("ready %s\n", quitOnSignal.isActive() ? "signalfd" : "no-signalfd");
    std::fflush(stdout);
    return app.exec();
}
