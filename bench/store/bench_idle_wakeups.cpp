// bench_idle_wakeups [--seconds N] [--settle N] [--storectl PATH]
//
// The wake-ups of the whole application when nobody uses it: velmora-storectl signed in at the
// service double, its realtime feed live on the WebSocket double (authenticated, subscribed, an
// empty snapshot), the phone registered at the kamailio fixture over TLS, audio on a private
// PulseAudio server. After the sign-in and the registration it is left alone for --settle
// seconds (default 10), then watched for --seconds (default 60). Per thread that exists when the
// window opens:
//   wakeups/s    - its voluntary context switches (/proc/PID/task/TID/status) per second: each
//                  one is the thread going to sleep, so each is one wake-up;
//   started      - the threads it (or a thread it started) created in the window;
//   their sw/s   - the context switches per second of those threads, which may live too short
//                  for /proc to show them: an inherited perf counter of context switches on the
//                  thread, less its own switches.
// Then the totals, the service's requests in the window (presence heartbeats, refreshes), the
// REGISTERs kamailio saw and the feed's frames, as a note of what the wake-ups did. Runs in a
// private network namespace with a veth link carrying the default route, as the storectl tests
// do; needs root (the namespace, and perf counters on another process).
#include "app/storectl_feed_rig.h"
#include "support/private_network.h"
#include "support/pulse_fixture.h"
#include "support/realtime_double.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTimer>

#include <linux/perf_event.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>

using namespace velmora;
using namespace velmora::test;
using namespace std::chrono_literals;

namespace {

const QByteArray kCredentials = "/api/mobile/v1/sip/credentials";
const QByteArray kTickets = "/api/realtime/tickets";

// One thread of the process, at the window's start and end.
struct ThreadSeen {
    QString name;
    qint64 voluntaryAtStart = 0;
    qint64 switchesAtStart = 0;  // voluntary and involuntary
    qint64 voluntary = 0;
    qint64 switches = 0;
    bool alive = false;
    int switchCounter = -1;  // perf counters, inherited by the threads it starts
    int forkCounter = -1;
};

std::optional<qint64> statusField(const QByteArray &status, const QByteArray &field)
{
    const qsizetype at = status.indexOf("\n" + field + ":");
    if (at < 0)
        return std::nullopt;
    const qsizetype from = at + field.size() + 2;
    return status.mid(from, status.indexOf('\n', from) - from).trimmed().toLongLong();
}

// Reads the threads of `pid` alive now into `threads` (adding those not known yet when `add`);
// false once the process is gone.
bool readThreads(qint64 pid, std::map<qint64, ThreadSeen> &threads, bool add)
{
    QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    if (!tasks.exists())
        return false;
    for (auto &[tid, seen] : threads)
        seen.alive = false;
    for (const QString &entry : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const auto known = threads.find(entry.toLongLong());
        if (!add && known == threads.end())
            continue;
        QFile file(tasks.filePath(entry + "/status"));
        if (!file.open(QIODevice::ReadOnly))
            continue;  // ended between the listing and the read
        const QByteArray status = "\n" + file.readAll();
        const std::optional<qint64> voluntary = statusField(status, "voluntary_ctxt_switches");
        const std::optional<qint64> involuntary = statusField(status, "nonvoluntary_ctxt_switches");
        if (!voluntary || !involuntary)
            continue;
        ThreadSeen &seen = threads[entry.toLongLong()];
        const qsizetype nameAt = status.indexOf("\nName:");
        seen.name = QString::fromUtf8(status.mid(nameAt + 6, status.indexOf('\n', nameAt + 1) - nameAt - 6).trimmed());
        seen.voluntary = *voluntary;
        seen.switches = *voluntary + *involuntary;
        seen.alive = true;
    }
    return true;
}

// A counter on thread `tid` and the threads it starts from now on; -1 when it cannot be made.
int openCounter(qint64 tid, std::uint32_t type, std::uint64_t config)
{
    perf_event_attr attr;
    std::memset(&attr, 0, sizeof attr);
    attr.size = sizeof attr;
    attr.type = type;
    attr.config = config;
    attr.inherit = 1;
    return static_cast<int>(syscall(SYS_perf_event_open, &attr, static_cast<pid_t>(tid), -1, -1, 0));
}

qint64 counterValue(int fd)
{
    std::uint64_t value = 0;
    if (fd < 0 || read(fd, &value, sizeof value) != sizeof value)
        return -1;
    return static_cast<qint64>(value);
}

// The tracepoint of a new task (process or thread), or nothing without tracefs.
std::optional<std::uint64_t> forkTracepoint()
{
    for (const char *path : {"/sys/kernel/tracing/events/sched/sched_process_fork/id",
                             "/sys/kernel/debug/tracing/events/sched/sched_process_fork/id"}) {
        QFile file(QString::fromLatin1(path));
        if (file.open(QIODevice::ReadOnly))
            return file.readAll().trimmed().toULongLong();
    }
    return std::nullopt;
}

int fail(const QString &why)
{
    std::fprintf(stderr, "bench_idle_wakeups: %s\n", qPrintable(why));
    return 1;
}

}  // namespace

int main(int argc, char **argv)
{
    QString reason;
    if (!enterPrivateNetwork(&reason))
        return fail("cannot enter a private network namespace: " + reason);
    QCoreApplication app(argc, argv);
    int seconds = 60;
    int settle = 10;
    QString storectl = QStringLiteral(VELMORA_STORECTL);
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == "--seconds")
            seconds = args[i + 1].toInt();
        else if (args[i] == "--settle")
            settle = args[i + 1].toInt();
        else if (args[i] == "--storectl")
            storectl = args[i + 1];
        else
            return fail("unknown argument " + args[i]);
    }

    KeyringFixture keyring;
    KamailioFixture kamailio;
    PulseFixture pulse;
    QString error;
    if (!setUpStorectlSurroundings(keyring, &error) || !kamailio.start(&error) || !pulse.start(&error))
        return fail(error);
    clearStorectlKeychain();

    ServiceDouble service;
    RealtimeDouble realtime(service);
    if (!realtime.listen())
        return fail("the WebSocket double does not listen");
    service.on("POST", "/api/mobile/v1/auth/login", ServiceDouble::Reply::json(200, storectlLoginBody()));
    service.on("GET", kCredentials, ServiceDouble::Reply::json(200, storectlCredentialsBody(kamailio)));
    service.on("POST", kTickets, ServiceDouble::Reply::json(200, storectlTicketBody(3600)));
    serveStorectlFeed(realtime);

    SipctlProcess ctl;
    const QString config = makeTempDir("velmora-bench-idle-config");
    if (!ctl.start(storectl, storectlArguments(), storectlEnvironment(config, makeTempDir("velmora-bench-idle-data"))) ||
        !ctl.waitForLine("ready", 15000) || !ctl.waitForLine("phase signedOut", 10000))
        return fail("storectl did not start: " + ctl.lines().join('\n'));
    ctl.send("sign-in ana@acme.pt pw-typed");
    if (!ctl.waitForLine("done sign-in", 15000) || !ctl.waitForLine("registration registered", 20000))
        return fail("no registration: " + ctl.lines().join('\n'));
    if (!realtime.waitForFrames(0, 2, 20s))
        return fail("the realtime feed did not subscribe");

    QEventLoop loop;
    QTimer::singleShot(std::chrono::seconds(settle), &loop, &QEventLoop::quit);
    loop.exec();

    const qint64 pid = ctl.pid();
    const int linesBefore = int(ctl.lines().size());
    const qsizetype requestsBefore = service.requests().size();
    const qsizetype registersBefore = kamailio.log().count(QRegularExpression("REQ REGISTER "));
    const int framesBefore = int(realtime.frames(0).size());
    const std::optional<std::uint64_t> fork = forkTracepoint();
    std::map<qint64, ThreadSeen> threads;
    if (!readThreads(pid, threads, true))
        return fail("storectl is gone");
    for (auto &[tid, seen] : threads) {
        seen.switchCounter = openCounter(tid, PERF_TYPE_SOFTWARE, PERF_COUNT_SW_CONTEXT_SWITCHES);
        if (fork)
            seen.forkCounter = openCounter(tid, PERF_TYPE_TRACEPOINT, *fork);
    }
    // The counters count from their opening: the start figures are read after it.
    readThreads(pid, threads, false);
    for (auto &[tid, seen] : threads) {
        seen.voluntaryAtStart = seen.voluntary;
        seen.switchesAtStart = seen.switches;
    }
    std::printf("velmora-storectl pid %lld idle, signed in and registered; watching %d s\n",
                static_cast<long long>(pid), seconds);
    std::fflush(stdout);
    QElapsedTimer window;
    window.start();
    QTimer::singleShot(std::chrono::seconds(seconds), &loop, &QEventLoop::quit);
    loop.exec();
    if (!readThreads(pid, threads, false))
        return fail("storectl ended in the window");
    const double elapsed = double(window.elapsed()) / 1000.0;

    qint64 wakeups = 0;
    qint64 started = 0;
    qint64 startedSwitches = 0;
    std::printf("%-8s %-16s %10s %8s %12s\n", "tid", "thread", "wakeups/s", "started", "their sw/s");
    for (const auto &[tid, seen] : threads) {
        const qint64 v = seen.voluntary - seen.voluntaryAtStart;
        const qint64 all = counterValue(seen.switchCounter);
        const qint64 forks = counterValue(seen.forkCounter);
        // With no thread started, the counter and /proc may differ by a switch at the edges.
        const qint64 theirs = forks == 0 ? 0
                              : all < 0  ? -1
                                         : std::max<qint64>(0, all - (seen.switches - seen.switchesAtStart));
        wakeups += v;
        started += std::max<qint64>(0, forks);
        startedSwitches += std::max<qint64>(0, theirs);
        std::printf("%-8lld %-16s %10.3f %8s %12s%s\n", static_cast<long long>(tid), qPrintable(seen.name),
                    double(v) / elapsed, forks < 0 ? "-" : qPrintable(QString::number(forks)),
                    theirs < 0 ? "-" : qPrintable(QString::number(double(theirs) / elapsed, 'f', 3)),
                    seen.alive ? "" : "  (ended in the window)");
    }
    std::printf("threads started in the window: %lld (%.3f/s), their context switches %.3f/s\n",
                static_cast<long long>(started), double(started) / elapsed, double(startedSwitches) / elapsed);
    std::printf("whole application: %.3f wake-ups/s over %.1f s (threads of the window's start), %.3f/s with "
                "the threads started in it\n",
                double(wakeups) / elapsed, elapsed, double(wakeups + startedSwitches) / elapsed);

    const QList<ServiceDouble::Request> requests = service.requests();
    std::map<QString, int> byPath;
    for (qsizetype i = requestsBefore; i < requests.size(); ++i)
        ++byPath[QString::fromUtf8(requests[i].method + " " + requests[i].path())];
    for (const auto &[path, count] : byPath)
        std::printf("service request %s: %d\n", qPrintable(path), count);
    std::printf("REGISTERs at kamailio: %lld; realtime frames from the feed: %lld; storectl lines: %lld\n",
                static_cast<long long>(kamailio.log().count(QRegularExpression("REQ REGISTER ")) - registersBefore),
                static_cast<long long>(realtime.frames(0).size() - framesBefore),
                static_cast<long long>(ctl.lines().size() - linesBefore));

    ctl.send("quit");
    if (ctl.finish(15000) != 0)
        return fail("storectl did not quit cleanly");
    return 0;
}
