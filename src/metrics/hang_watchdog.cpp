/*
 * Detects a stalled event loop from a second thread and keeps a record of the stall current. The
 * heartbeat timer stores its firing time in lastBeatNs; run wakes about every 250 ms and calls
 * tick, which compares that stamp with the clock and begins, updates or finishes a hang. The stack
 * comes through g_sample, where a request number pairs each answer with its question. Only the
 * beat and the stop flag pass between the threads through the state: the beat is atomic, the flag
 * is guarded by the mutex.
 */
#include "metrics/hang_watchdog.h"

#include "metrics/stack_capture.h"
#include "platform/log.h"
#include "platform/serial_queue.h"

#include <QCoreApplication>
#include <QTimer>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace velmora::metrics {

namespace {

constexpr std::int64_t hangThresholdNs = 2'000'000'000;
constexpr std::int64_t heartbeatMs = 250;
// Longest wait for the main thread to answer. If it does not, for example because it blocks the
// signal, the hang is recorded without frames.
constexpr std::int64_t sampleWaitNs = 500'000'000;

// The main thread's stack, copied by its own signal handler at the watchdog's request.
struct Sample {
    std::atomic<std::uint32_t> requested{0};
    // Number of the last request answered. Its release store comes after count and addresses are
    // written, so a waiter that loads the new number with acquire sees both.
    std::atomic<std::uint32_t> done{0};
    std::atomic<std::size_t> count{0};
    std::uintptr_t addresses[recordMaxFrames];
};

Sample g_sample;

int sampleSignal()
{
    // SIGRTMIN is a run-time value in glibc, so this cannot be a compile-time constant.
    return SIGRTMIN + 4;
}

void onSampleRequest(int, siginfo_t *info, void *ucontext)
{
    // Only a thread-directed signal from this same process counts; one sent by kill or by another
    // process carries another code or pid.
    if (info->si_code != SI_TKILL || info->si_pid != getpid())
        return;
    // The handler may interrupt code between a failed call and its look at errno, so the value is
    // put back on the way out.
    const int savedErrno = errno;
    const std::uint32_t wanted = g_sample.requested.load(std::memory_order_acquire);
    if (wanted != 0 && wanted != g_sample.done.load(std::memory_order_relaxed)) {
        const std::size_t n = stack::captureFromSignal(ucontext, g_sample.addresses, recordMaxFrames);
        g_sample.count.store(n, std::memory_order_relaxed);
        g_sample.done.store(wanted, std::memory_order_release);
    }
    errno = savedErrno;
}

// Installs the sampling handler unless something else uses the signal.
bool installSampling()
{
    struct sigaction current;
    if (sigaction(sampleSignal(), nullptr, &current) != 0)
        return false;
    if ((current.sa_flags & SA_SIGINFO) && current.sa_sigaction == onSampleRequest)
        return true;
    // A handler or SIG_IGN set by other code is left in place; hangs are then recorded without a
    // stack.
    if (!(current.sa_flags & SA_SIGINFO) && current.sa_handler != SIG_DFL)
        return false;
    if ((current.sa_flags & SA_SIGINFO) && current.sa_sigaction != nullptr)
        return false;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = onSampleRequest;
    // SA_RESTART lets many system calls interrupted on the main thread resume instead of failing
    // with EINTR.
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    return sigaction(sampleSignal(), &action, nullptr) == 0;
}

}  // namespace

struct HangWatchdog::State {
    int folderFd;
    RunInfo run;
    std::atomic<std::int64_t> lastBeatNs{0};
    std::unique_ptr<QTimer> heartbeat;
    pthread_t mainThread{};
    bool canSample = false;

    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    std::thread thread;

    // Watchdog thread only.
    bool hung = false;
    std::int64_t hangStartNs = 0;
    // Earliest time from which a stall may be counted; moved forward after a late tick.
    std::int64_t baselineNs = 0;
    std::int64_t lastTickNs = 0;
    int fd = -1;
    bool writeFailed = false;
    std::uint32_t sequence = 0;
    DiagnosticRecord record;
};

namespace {

using State = HangWatchdog::State;

std::size_t sampleMainThread(State &s, std::uintptr_t *out)
{
    if (!s.canSample)
        return 0;
    static std::uint32_t generation = 0;
    // Skips 0 when the counter wraps, because 0 means no request: after 4294967295 comes 1.
    const std::uint32_t wanted = ++generation == 0 ? ++generation : generation;
    g_sample.requested.store(wanted, std::memory_order_release);
    if (pthread_kill(s.mainThread, sampleSignal()) != 0)
        return 0;
    const std::int64_t deadline = recordMonotonicNowNs() + sampleWaitNs;
    while (g_sample.done.load(std::memory_order_acquire) != wanted) {
        if (recordMonotonicNowNs() >= deadline) {
            // Withdraws the request, so a signal delivered later finds 0 and copies nothing.
            g_sample.requested.store(0, std::memory_order_release);
            return 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const std::size_t n = std::min(g_sample.count.load(std::memory_order_relaxed), recordMaxFrames);
    std::memcpy(out, g_sample.addresses, n * sizeof *out);
    return n;
}

void writeProgress(State &s)
{
    recordSeal(s.record);
    // The rewrite is tried on each call while the file is open; writeFailed comes last in the
    // condition, so it mutes only the repeated log line.
    if (s.fd >= 0 && !recordRewrite(s.fd, s.record) && !s.writeFailed) {
        s.writeFailed = true;  // once per hang
        log::write("diagnostics", "diagnostics.hang.write_failed", log::Level::Error);
    }
}

void beginHang(State &s, std::int64_t sinceNs)
{
    std::uintptr_t addresses[recordMaxFrames];
    const std::size_t count = sampleMainThread(s, addresses);
    const std::int64_t nowNs = recordMonotonicNowNs();
    const std::int64_t wallNs = recordWallNowNs();
    recordInit(s.record, RecordKind::Hang, s.run);
    s.record.pid = getpid();
    // Wall time of the start, worked back from the monotonic age: if the last beat was 2.1 s ago,
    // this is the current wall time minus 2.1 s.
    s.record.beginNs = wallNs - (nowNs - sinceNs);
    s.record.endNs = wallNs;
    s.record.durationNs = nowNs - sinceNs;
    stack::resolveInto(addresses, count, s.record);
    recordSeal(s.record);
    s.fd = recordCreateLocked(s.folderFd, s.record, ++s.sequence);
    s.writeFailed = s.fd < 0;
    if (s.writeFailed)
        log::write("diagnostics", "diagnostics.hang.write_failed", log::Level::Error);
    // Set even when no file could be made, so the same stall is not sampled and logged again on
    // the next tick.
    s.hung = true;
    s.hangStartNs = sinceNs;
}

// Ends the hang at `endNs` (monotonic), when the loop was seen turning again.
void finishHang(State &s, std::int64_t endNs)
{
    const std::int64_t nowNs = recordMonotonicNowNs();
    // The loop turned at endNs, a little before this tick noticed, so the wall time is moved back
    // by that gap. The max keeps the end from falling before the begin if the wall clock was set
    // back.
    s.record.endNs = std::max(s.record.beginNs, recordWallNowNs() - (nowNs - endNs));
    s.record.durationNs = endNs - s.hangStartNs;
    s.record.flags |= recordHangFinished;
    writeProgress(s);
    if (s.fd >= 0)
        close(s.fd);
    s.fd = -1;
    s.hung = false;
}

void tick(State &s)
{
    const std::int64_t nowNs = recordMonotonicNowNs();
    // A tick far too late means the whole process was stopped (a debugger, SIGSTOP), not a hang.
    const bool late = s.lastTickNs != 0 && nowNs - s.lastTickNs > hangThresholdNs / 2;
    s.lastTickNs = nowNs;
    stack::refreshModules();
    const std::int64_t beatNs = s.lastBeatNs.load(std::memory_order_acquire);
    if (beatNs == 0)
        return;  // the loop has not turned yet
    if (s.hung) {
        // A beat newer than the start shows that the loop turned, and the time of that beat, not
        // of this tick, ends the hang.
        if (beatNs > s.hangStartNs) {
            finishHang(s, beatNs);
        } else {
            s.record.endNs = recordWallNowNs();
            s.record.durationNs = nowNs - s.hangStartNs;
            writeProgress(s);
        }
        return;
    }
    // Time in which this thread did not run either is not held against the loop. With ticks at 10
    // s and 15 s the baseline becomes 15 s, so without a new beat a hang begins at 17 s at the
    // earliest.
    if (late) {
        s.baselineNs = nowNs;
        return;
    }
    const std::int64_t sinceNs = std::max(beatNs, s.baselineNs);
    if (nowNs - sinceNs >= hangThresholdNs)
        beginHang(s, sinceNs);
}

void run(State &s)
{
    std::unique_lock lock(s.mutex);
    while (!s.stopping) {
        s.wake.wait_for(lock, std::chrono::milliseconds(heartbeatMs));
        if (s.stopping)
            break;
        // A tick may sample and write for a while, so stop must be able to set the flag meanwhile.
        // The loop condition then sees it even if the notification came during the tick.
        lock.unlock();
        tick(s);
        lock.lock();
    }
    lock.unlock();
    if (s.hung)
        finishHang(s, recordMonotonicNowNs());
}

}  // namespace

HangWatchdog::HangWatchdog(int folderFd, const RunInfo &run) : state_(std::make_shared<State>())
{
    state_->folderFd = folderFd;
    state_->run = run;
}

HangWatchdog::~HangWatchdog()
{
    stop();
}

bool HangWatchdog::start()
{
    if (state_->thread.joinable())
        return true;
    // The handle taken below must be the main thread's, and a QTimer fires in the thread it lives
    // in, so other threads are refused.
    if (!MainQueue::isMainThread())
        return false;
    // Done before sampling is possible, because the first refresh also prepares the unwinder that
    // the signal handler uses.
    stack::refreshModules();
    state_->mainThread = pthread_self();
    state_->canSample = installSampling();
    state_->stopping = false;
    state_->lastBeatNs.store(0);
    state_->heartbeat = std::make_unique<QTimer>();
    state_->heartbeat->setInterval(std::chrono::milliseconds(heartbeatMs));
    State *s = state_.get();
    QObject::connect(state_->heartbeat.get(), &QTimer::timeout, [s] {
        s->lastBeatNs.store(recordMonotonicNowNs(), std::memory_order_release);
    });
    // The timer is the context object, so destroying or replacing it also drops this connection
    // and the captured pointer.
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit,
                     state_->heartbeat.get(), [this] { stop(); });
    state_->heartbeat->start();
    state_->thread = std::thread([s] { run(*s); });
    return true;
}

void HangWatchdog::stop()
{
    if (state_->heartbeat)
        state_->heartbeat->stop();
    // When quitting is followed by destruction, the second call finds no thread to join and ends
    // here.
    if (!state_->thread.joinable())
        return;
    {
        std::lock_guard guard(state_->mutex);
        state_->stopping = true;
    }
    state_->wake.notify_all();
    state_->thread.join();
}

}  // namespace velmora::metrics
