/*
 * Follows the machine's network path on a thread of its own and reports changes to a handler on
 * the main thread. start() opens the sockets and gives the thread a shared Run; follow() then
 * waits for netlink events, lets a burst settle, dumps the kernel's state and posts the computed
 * path when it differs from the last one. cancel() sets a flag that both the thread and the posted
 * reports check, and wakes the thread through an eventfd. The object and its thread share
 * ownership of Run, so it lasts until both have let go.
 */
#include "network/path_monitor.h"

#include "network/netlink_route.h"
#include "network/route_snapshot.h"
#include "platform/log.h"
#include "platform/serial_queue.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace velmora::network {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds quietPeriod {50};    // a burst ends after this long without an event
constexpr milliseconds longestBurst {250};  // dump at the latest this long after a burst began
constexpr milliseconds dumpTimeout {2000};  // the kernel's answer to one dump request
constexpr milliseconds cancelBound {1000};

constexpr std::string_view category = "network";

}  // namespace

struct PathMonitor::Run {
    std::string label;
    QString sysfsRoot;
    int receiveBuffer = 0;
    std::function<void()> eventsReady;
    std::weak_ptr<Handler> handler;
    // Shared with the reports posted to the main thread, which run only while it is false.
    std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
    NetlinkRoute netlink;
    // Nothing reads it back, so once written it stays readable and ends any later poll, including
    // one inside a dump.
    int wake = -1;  // eventfd written by cancel()

    std::mutex mutex;
    std::condition_variable finishedSignal;
    bool finished = false;

    // Runs when the last owner lets go, so a detached thread can still poll the descriptor until
    // it ends.
    ~Run()
    {
        if (wake >= 0)
            ::close(wake);
    }

    void log(const QString &message, log::Level level) const
    {
        log::write(category, message + QStringLiteral(" label=") + QString::fromStdString(label), level);
    }
};

PathMonitor::PathMonitor(std::string label) : PathMonitor(std::move(label), Options {}) {}

PathMonitor::PathMonitor(std::string label, Options options)
    : label_(std::move(label)), options_(std::move(options))
{
}

PathMonitor::~PathMonitor()
{
    cancel();
}

bool PathMonitor::start(std::weak_ptr<Handler> handler)
{
    // run_ stays set until cancel(), even when the thread has ended by itself after an error, so a
    // new start() needs a cancel() first.
    if (run_)
        return false;
    auto run = std::make_shared<Run>();
    run->label = label_;
    run->sysfsRoot = options_.sysfsRoot;
    run->receiveBuffer = options_.receiveBuffer;
    run->eventsReady = options_.eventsReady;
    run->handler = std::move(handler);
    QString error;
    run->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (run->wake < 0)
        error = QStringLiteral("eventfd: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
    if (run->wake < 0 || !run->netlink.open(options_.receiveBuffer, &error)) {
        run->log(QStringLiteral("network.path.monitor-failed reason=") + error, log::Level::Error);
        return false;
    }
    run_ = run;
    thread_ = std::thread([run] {
        // Linux limits thread names to 16 bytes with the terminating NUL, and pthread_setname_np()
        // fails on a longer one.
        const std::string name = run->label.substr(0, 15);
        pthread_setname_np(pthread_self(), name.c_str());
        follow(run);
        std::lock_guard lock(run->mutex);
        run->finished = true;
        run->finishedSignal.notify_all();
    });
    return true;
}

void PathMonitor::cancel()
{
    if (!run_)
        return;
    std::shared_ptr<Run> run = std::move(run_);
    // The flag is set before the eventfd is written, so a thread woken by the write already sees
    // it, and reports still queued on the main thread do nothing.
    run->cancelled->store(true);
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(run->wake, &one, sizeof one);
    bool finished;
    {
        std::unique_lock lock(run->mutex);
        finished = run->finishedSignal.wait_for(lock, cancelBound, [&] { return run->finished; });
    }
    if (finished) {
        thread_.join();
    } else {
        // The thread owns its share of the run and ends on its own; reports are already off.
        run->log(QStringLiteral("network.path.cancel-timeout"), log::Level::Error);
        thread_.detach();
    }
}

void PathMonitor::follow(const std::shared_ptr<Run> &run)
{
    bool reported = false;
    Path last;
    bool pending = true;  // a dump is due: the first one at once
    // Set back by a whole burst, the due time is already past and the first poll returns at once.
    Clock::time_point burstBegan = Clock::now() - longestBurst;
    Clock::time_point lastEvent = burstBegan;

    auto report = [&](const Path &path) {
        // The reported flag lets the first path through even when it equals a default Path, so an
        // unavailable network is announced at the start.
        if (reported && path == last)
            return;
        reported = true;
        last = path;
        run->log(QStringLiteral("network.path.changed path=") + describe(path), log::Level::Info);
        MainQueue::post([cancelled = run->cancelled, handler = run->handler, path] {
            if (cancelled->load())
                return;
            if (const std::shared_ptr<Handler> receiver = handler.lock(); receiver && *receiver)
                (*receiver)(path);
        });
    };

    while (!run->cancelled->load()) {
        int timeout = -1;
        if (pending) {
            // Events at 0, 30 and 60 ms put the dump at 110 ms. Events every 40 ms would keep
            // pushing it back, so the burst limit forces it at 250 ms. Rounding up keeps poll from
            // waking just before the due time.
            const Clock::time_point due = std::min(lastEvent + quietPeriod, burstBegan + longestBurst);
            const auto left = std::chrono::ceil<milliseconds>(due - Clock::now());
            timeout = left.count() > 0 ? static_cast<int>(left.count()) : 0;
        }
        pollfd fds[2] = {{run->netlink.eventDescriptor(), POLLIN, 0}, {run->wake, POLLIN, 0}};
        const int ready = poll(fds, 2, timeout);
        if (ready < 0 && errno != EINTR) {
            run->log(QStringLiteral("network.path.monitor-failed reason=poll"), log::Level::Error);
            return;
        }
        if (fds[1].revents || run->cancelled->load())
            return;

        if (fds[0].revents) {
            if (run->eventsReady)
                run->eventsReady();
            const NetlinkRoute::Events events = run->netlink.drainEvents();
            if (events == NetlinkRoute::Events::failed) {
                // A broken socket: start over on new ones, with a dump.
                QString error;
                if (!run->netlink.open(run->receiveBuffer, &error)) {
                    run->log(QStringLiteral("network.path.monitor-failed reason=") + error,
                             log::Level::Error);
                    return;
                }
            }
            if (events == NetlinkRoute::Events::overrun)
                run->log(QStringLiteral("network.path.overrun"), log::Level::Debug);
            if (events != NetlinkRoute::Events::none) {
                const Clock::time_point now = Clock::now();
                if (!pending)
                    burstBegan = now;
                pending = true;
                lastEvent = now;
            }
        }

        if (!pending || Clock::now() < std::min(lastEvent + quietPeriod, burstBegan + longestBurst))
            continue;
        // Cleared before the dump: an event that arrives meanwhile waits in the event socket and
        // starts a new burst afterwards.
        pending = false;
        Snapshot snapshot;
        QString error;
        switch (run->netlink.dump(&snapshot, run->wake, dumpTimeout, &error)) {
        case NetlinkRoute::Dump::complete:
            report(computePath(snapshot, run->sysfsRoot));
            break;
        case NetlinkRoute::Dump::cancelled:
            return;
        case NetlinkRoute::Dump::failed:
            // Try again after a burst's length; the last report stands until then.
            run->log(QStringLiteral("network.path.dump-failed reason=") + error, log::Level::Error);
            pending = true;
            burstBegan = Clock::now();
            // With lastEvent ahead of the clock, the dump is due at the earlier of 300 and 250 ms
            // from now, so 250. A real event 20 ms in resets lastEvent and brings the retry
            // forward to 70 ms.
            lastEvent = burstBegan + longestBurst;
            break;
        }
    }
}

}  // namespace velmora::network
