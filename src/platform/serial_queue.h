// A named serial work queue on one thread of its own, plus posting onto the Qt main thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace velmora {

// A unit of work that can be cancelled until it starts running.
class WorkItem {
public:
    explicit WorkItem(std::function<void()> work);
    WorkItem() = default;

    // Marks the item cancelled; a queued item that has not started is then skipped.
    void cancel();
    bool isCancelled() const;
    bool isValid() const { return static_cast<bool>(state_); }

    // Runs the work unless cancelled (used by the queue).
    void perform() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

// FIFO queue served by one thread; the thread carries the queue's name (first 15 bytes).
class SerialQueue {
public:
    explicit SerialQueue(std::string name);
    ~SerialQueue();  // runs what is already due, drops delayed work, joins the thread

    SerialQueue(const SerialQueue &) = delete;
    SerialQueue &operator=(const SerialQueue &) = delete;

    const std::string &name() const { return name_; }

    // Appends work; it runs after everything appended before it.
    void async(std::function<void()> work);
    void async(const WorkItem &item);

    // Runs work once the delay (monotonic clock) has passed; returns a handle that cancels it.
    WorkItem asyncAfter(std::chrono::milliseconds delay, std::function<void()> work);
    void asyncAfter(std::chrono::milliseconds delay, const WorkItem &item);

    // Runs work on the queue and waits for it; called on the queue itself it runs inline.
    // Once the queue is being destroyed the work is dropped and the call returns at once.
    void sync(const std::function<void()> &work);

    // Waits until everything appended before the call has run, at most `timeout`.
    // Returns false when the time ran out first.
    bool drain(std::chrono::milliseconds timeout);

    // True when called from this queue's thread.
    bool isCurrent() const;

private:
    using Clock = std::chrono::steady_clock;
    void run();
    bool enqueue(WorkItem item);  // false once stopping

    std::string name_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<WorkItem> ready_;
    std::multimap<std::pair<Clock::time_point, std::uint64_t>, WorkItem> delayed_;
    std::uint64_t sequence_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

namespace MainQueue {
// Queues work onto the Qt main thread's event loop; dropped when no application exists.
void post(std::function<void()> work);
// Same, after a delay.
void postAfter(std::chrono::milliseconds delay, std::function<void()> work);
// True on the thread of the Qt application object.
bool isMainThread();
}  // namespace MainQueue

}  // namespace velmora
