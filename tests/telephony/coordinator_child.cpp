// Helper program for tests that must end a process: a drain that times out just before main
// returns, and the checks that stop the process with a message.
#include "telephony_fakes.h"

#include "platform/uuid.h"
#include "storage/memory_keychain_backend.h"
#include "telephony/coordinator/call_coordinator.h"
#include "telephony/coordinator_lock.h"
#include "telephony/sip_command_executor.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <memory>
#include <thread>

using namespace velmora;
using namespace velmora::telephony;

namespace {

// Never destroyed, as the shared coordinator keeps its executor.
std::shared_ptr<VelmoraSipCommandExecutor> *keptExecutor = nullptr;

// Drains behind a command gated for 3 s, prints the result and returns from main at once.
int exitDrain(bool keepExecutor)
{
    auto engine = std::make_shared<test::FakeSipEngine>();
    // The gate holds for 3 s while the drain below is given 1 s, so the drain gives up with the
    // command still inside the engine.
    engine->hold("reregister", 3000);
    const QUuid epoch = uuid::generate();
    auto executor = std::make_shared<VelmoraSipCommandExecutor>(engine, VelmoraSipCommandExecutor::commandQueueLabel,
                                                                epoch);
    // The heap copy is never deleted, so the executor's destructor does not run on the way out.
    // Without it, the local reference is dropped on return while the command may still be held.
    if (keepExecutor)
        keptExecutor = new std::shared_ptr<VelmoraSipCommandExecutor>(executor);
    // The executor, this command and the drain all use the same epoch.
    executor->submit(uuid::generate(), epoch, std::make_shared<VelmoraSipCommandToken>(),
                     [](SipEngine &e) { e.reregister(); }, [](const VelmoraSipCommandExecutor::Completion &) {});
    // Without this wait the drain could start before the command is running. Exit code 2 sets a
    // gate that was not reached apart from a finished drain.
    if (!engine->waitUntilHeld("reregister", 5000)) {
        std::printf("gate not reached\n");
        return 2;
    }
    QElapsedTimer timer;
    timer.start();
    const auto result = executor->drainForTermination(epoch, 1.0, [](SipEngine &e) { e.unregister(); });
    std::printf("drain %s elapsed_ms=%lld\n", qPrintable(VelmoraSipCommandExecutor::rawValue(result)),
                static_cast<long long>(timer.elapsed()));
    // Output to a pipe is buffered, and the line would be lost if the process died during its
    // teardown.
    std::fflush(stdout);
    return 0;
}

std::shared_ptr<VelmoraCallCoordinator> makeCoordinator()
{
    // Static, because the coordinator gets a plain pointer to it and is returned to the caller.
    static storage::VelmoraKeychainStore keychain(QStringLiteral("velmora.test.child"),
                                                  std::make_shared<storage::MemoryKeychainBackend>());
    VelmoraCallCoordinator::Fixed fixed;
    fixed.keychain = &keychain;
    return VelmoraCallCoordinator::make(fixed);
}

// Runs `work` on another thread; the process should stop there.
int offMain(const std::function<void()> &work)
{
    std::thread(work).join();
    // Printed only when work returned, which tells that no check stopped the process.
    std::printf("reached\n");
    return 0;
}

int misuse(const QString &mode)
{
    // Made on the main thread in every mode, so that in the off-main modes only the call under
    // test runs elsewhere.
    const auto coordinator = makeCoordinator();
    if (mode == "coordinator-relock") {
        // Still held when isCurrent() is called below.
        VelmoraCoordinatorLockGuard guard(coordinator->lock());
        VelmoraCallRecord record;
        record.callId = QStringLiteral("c1");
        coordinator->isCurrent(record);  // takes the lock again
        std::printf("reached\n");
        return 0;
    }
    if (mode == "start-off-main")
        return offMain([&] { coordinator->start(); });
    if (mode == "finish-off-main")
        return offMain([&] { coordinator->finish(QStringLiteral("c1"), QStringLiteral("ended"), std::nullopt); });
    if (mode == "unwatch-off-main")
        return offMain([&] { coordinator->injected.unwatchIncomingRealtime(uuid::generate()); });
    if (mode == "lease-off-main") {
        // Built here with stub callbacks that do nothing or return a constant; only start() moves
        // to the other thread.
        auto lease = VelmoraIncomingExecutionLease::make(
            1e9, [] { return 0.0; }, [](std::function<void()>) { return VelmoraBackgroundTaskId(1); },
            [](VelmoraBackgroundTaskId) {}, [](double, WorkItem) {}, [](VelmoraIncomingExecutionLease::FinishReason) {});
        return offMain([&] { lease->start(); });
    }
    // Also reached when the program is run without an argument, since mode is then empty.
    std::fprintf(stderr, "unknown mode\n");
    return 64;
}

}  // namespace

int main(int argc, char **argv)
{
    // Created first, so that Qt takes this thread as the main one.
    QCoreApplication app(argc, argv);
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (mode == "exit-drain")
        return exitDrain(false);
    if (mode == "exit-drain-kept")
        return exitDrain(true);
    return misuse(mode);
}
