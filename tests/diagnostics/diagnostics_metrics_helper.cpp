// One run of the application's diagnostics with the crash and hang source installed:
//   diagnostics_metrics_helper <data folder> start|crash|stall
// Every run starts the diagnostics service over "<data folder>/Diagnostics" (journal and
// reports together, as the application keeps them), binds the signed-in user and waits until
// the reports of earlier runs have been handled. Then "crash" dies of SIGSEGV, "stall" blocks
// its main loop for 3 s before quitting, and "start" quits at once.
#include "diagnostics/mobile_diagnostics.h"
#include "metrics/diagnostic_source.h"
#include "metrics/metric_manager.h"

#include "diagnostics_test_support.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <cstdint>
#include <cstdio>

using namespace velmora;

namespace {

volatile std::uintptr_t badAddress = 16;

__attribute__((noinline, no_sanitize_undefined)) void crash()
{
    *reinterpret_cast<volatile int *>(badAddress) = 1;
}

// Waits for the service and the manager in turn until both are idle.
bool settle(MobileDiagnostics &diagnostics)
{
    for (int round = 0; round < 3; ++round) {
        if (!diagnostics.drain(std::chrono::seconds(10)) ||
            !metrics::MetricManager::shared().drain(std::chrono::seconds(10)))
            return false;
    }
    return diagnostics.drain(std::chrono::seconds(10));
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3)
        return 2;
    const QString folder = QString::fromLocal8Bit(argv[1]) + QStringLiteral("/Diagnostics");
    const QString mode = QString::fromLocal8Bit(argv[2]);
    if (!metrics::installSource({folder, QStringLiteral("1.4.0"), QStringLiteral("812")}))
        return 3;

    const api::MobileSession session = test::makeSession("session-m", "device-m", "token-m", "refresh-m");
    MobileDiagnostics diagnostics({.journalPath = folder + QStringLiteral("/journal-v1.json"),
                                   .loadSession = [session] { return std::optional(session); }});
    diagnostics.start();
    diagnostics.bind(test::makeContext(42, "device-m", 7, std::nullopt), session);
    if (!settle(diagnostics))
        return 4;
    std::printf("ready\n");
    std::fflush(stdout);

    if (mode == QLatin1String("crash")) {
        crash();
        return 5;
    }
    if (mode == QLatin1String("stall")) {
        QTimer::singleShot(300, [] { QThread::msleep(3000); });
        QTimer::singleShot(3800, &app, &QCoreApplication::quit);
        app.exec();
        return settle(diagnostics) ? 0 : 4;
    }
    return mode == QLatin1String("start") ? 0 : 2;
}
