// A process that records a ringing call and then waits to be killed.
// Arguments: the journal file. Prints its run id on one line once the call is in the journal.
#include "diagnostics/mobile_diagnostics.h"

#include "diagnostics_test_support.h"

#include <QCoreApplication>

#include <cstdio>
#include <thread>

using namespace velmora;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2)
        return 2;
    const api::MobileSession session = test::makeSession("session-k", "device-k", "token-k", "refresh-k");
    MobileDiagnostics diagnostics({.journalPath = QString::fromLocal8Bit(argv[1]),
                                   .loadSession = [session] { return std::optional(session); }});
    diagnostics.start();
    diagnostics.bind(test::makeContext(42, "device-k", 7, std::nullopt), session);
    diagnostics.record([&] { diagnostics.recordCallState("call-k", "ringing", QStringLiteral("central-k")); });
    if (!diagnostics.drain(std::chrono::seconds(10)))
        return 3;
    std::printf("%s\n", diagnostics.runID().toUtf8().constData());
    std::fflush(stdout);
    // Killed long before this runs out; the bound keeps a forgotten helper from lingering.
    std::this_thread::sleep_for(std::chrono::seconds(30));
    return 4;
}
