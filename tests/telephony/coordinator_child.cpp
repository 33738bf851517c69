// Helper program for tests that must end a process: a drain that times out just before main
// returns, and the checks that stop the process with a message.
#include "telephony_fakes.h"

#include "platform/uuid.h"
#include "telephony/coordinator_lock.h"
#include "telephony/sip_command_executor.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <memory>

using namespace velmora;
using namespace velmora::telephony;

namespace {

// Never destroyed, as the shared coordinator keeps its executor.
std::shared_ptr<VelmoraSipCommandExecutor> *keptExecutor = nullptr;

// Drains behind a command gated for 3 s, prints the result and returns from main at once.
int exitDrain(bool keepExecutor)
{
    auto engine = std::make_shared<test::FakeSipEngine>();
    engine->hold("reregister", 3000);
    const QUuid epoch = uuid::generate();
    auto executor = std::make_shared<VelmoraSipCommandExecutor>(engine, VelmoraSipCommandExecutor::commandQueueLabel,
                                                                epoch);
    if (keepExecutor)
        keptExecutor = new std::shared_ptr<VelmoraSipCommandExecutor>(executor);
    executor->submit(uuid::generate(), epoch, std::make_shared<VelmoraSipCommandToken>(),
                     [](SipEngine &e) { e.reregister(); }, [](const VelmoraSipCommandExecutor::Completion &) {});
    if (!engine->waitUntilHeld("reregister", 5000)) {
        std::printf("gate not reached\n");
        return 2;
    }
    QElapsedTimer timer;
    timer.start();
    const auto result = executor->drainForTermination(epoch, 1.0, [](SipEngine &e) { e.unregister(); });
    std::printf("drain %s elapsed_ms=%lld\n", qPrintable(VelmoraSipCommandExecutor::rawValue(result)),
                static_cast<long long>(timer.elapsed()));
    std::fflush(stdout);
    return 0;
}

int relock()
{
    VelmoraCoordinatorLock lock;
    VelmoraCoordinatorLockGuard outer(lock);
    VelmoraCoordinatorLockGuard inner(lock);
    std::printf("relocked\n");
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (mode == "exit-drain")
        return exitDrain(false);
    if (mode == "exit-drain-kept")
        return exitDrain(true);
    if (mode == "relock")
        return relock();
    std::fprintf(stderr, "unknown mode\n");
    return 64;
}
