// A program that installs the crash and hang source and then crashes or stalls its main loop
// as told: metrics_child <folder> <mode>.
#include "metrics/crash_handler.h"
#include "metrics/diagnostic_source.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>

namespace {

// The values are volatile so that the compiler has to load them at run time and cannot fold or
// drop the operations that are meant to fault. Address 16 lies in the lowest page, which is
// normally not mapped.
volatile std::uintptr_t g_badAddress = 16;
volatile int g_zero = 0;
volatile int g_seven = 7;
volatile int g_never = -1;

__attribute__((noinline, no_sanitize_undefined)) void crashSegv()
{
    *reinterpret_cast<volatile int *>(g_badAddress) = 1;
}

__attribute__((noinline, no_sanitize_undefined)) int crashFpe()
{
    return g_seven / g_zero;
}

__attribute__((noinline)) void crashIll()
{
    __builtin_trap();
}

// Mapping a page of an empty file succeeds; only reading it raises SIGBUS, because no file data
// stands behind the page.
__attribute__((noinline, no_sanitize_undefined)) int crashBus()
{
    char path[] = "/tmp/metrics-child-XXXXXX";
    const int fd = mkstemp(path);
    // The open descriptor keeps the file alive, so the name can go at once and the crash leaves
    // nothing behind in /tmp.
    unlink(path);
    auto *page = static_cast<volatile char *>(mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0));
    return page[0];  // beyond the end of the empty file
}

// Each call takes at least 512 bytes of stack. Adding pad[0] after the inner call returns keeps
// the recursion from being turned into a loop, which would not overflow.
__attribute__((noinline)) int recurse(int depth)
{
    volatile char pad[512];
    pad[0] = static_cast<char>(depth);
    if (depth == g_never)
        return 0;
    return recurse(depth + 1) + pad[0];
}

// Uses write because stdio is not allowed in a signal handler. After the reset to the default
// action it returns, the faulting instruction runs again and the signal kills the process.
void earlierHandler(int sig)
{
    const char text[] = "earlier handler ran\n";
    (void)!write(STDOUT_FILENO, text, sizeof text - 1);
    std::signal(sig, SIG_DFL);
}

void stallLater(int delayMs, int stallMs)
{
    QTimer::singleShot(delayMs, [stallMs] { QThread::msleep(static_cast<unsigned long>(stallMs)); });
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3)
        return 2;
    const QString mode = QString::fromLocal8Bit(argv[2]);
    // This has to come before installSource, so that the source finds a handler already in place.
    if (mode == QLatin1String("chain"))
        std::signal(SIGSEGV, earlierHandler);
    if (!velmora::metrics::installSource({QString::fromLocal8Bit(argv[1]), QStringLiteral("1.2.3"),
                                          QStringLiteral("45")}))
        return 3;
    std::printf("ready\n");
    // Output to a pipe is buffered, and a process killed by a signal does not flush it, so "ready"
    // would be lost.
    std::fflush(stdout);

    if (mode == QLatin1String("segv") || mode == QLatin1String("chain"))
        crashSegv();
    else if (mode == QLatin1String("segv-two-threads")) {
        static std::atomic<int> started{0};
        auto worker = [] {
            ++started;
            // Each thread spins until both have started, so the two faults come as close together
            // as possible.
            while (started.load() < 2) {
            }
            crashSegv();
        };
        std::thread first(worker);
        std::thread second(worker);
        first.join();
        second.join();
    } else if (mode == QLatin1String("abort"))
        std::abort();
    else if (mode == QLatin1String("fpe"))
        return crashFpe();
    else if (mode == QLatin1String("ill"))
        crashIll();
    else if (mode == QLatin1String("bus"))
        return crashBus();
    else if (mode == QLatin1String("overflow"))
        return recurse(0);
    else if (mode == QLatin1String("thread-overflow")) {
        std::thread([] {
            velmora::metrics::crash::prepareThread();
            std::exit(recurse(0));
        }).join();
    } else if (mode == QLatin1String("stall")) {
        stallLater(300, 3000);
        QTimer::singleShot(3800, &app, &QCoreApplication::quit);
    } else if (mode == QLatin1String("stall-short")) {
        stallLater(300, 1000);
        QTimer::singleShot(1800, &app, &QCoreApplication::quit);
    } else if (mode == QLatin1String("stall-twice")) {
        // The stalls run from about 300 to 2900 ms and from 3400 to 6000 ms. The loop runs for
        // half a second between them, so they count as two, and quits at 6500 ms.
        stallLater(300, 2600);
        stallLater(3400, 2600);
        QTimer::singleShot(6500, &app, &QCoreApplication::quit);
    } else if (mode == QLatin1String("stall-forever")) {
        stallLater(300, 60000);
    } else {
        return 2;
    }
    return app.exec();
}
