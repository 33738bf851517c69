// A named serial work queue on one thread of its own, plus posting onto the Qt main thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <cstdint>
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
    // Work that its owner keeps and hands to the queue again and again through post(): the
    // hand-off takes no lock and allocates nothing. run() is called on the queue once per post.
    class Task {
    public:
        virtual ~Task() = default;
        virtual void run() = 0;

    private:
        friend class SerialQueue;
        std::atomic<Task *> next_{nullptr};
        bool owned_ = false;  // a queue entry of async(), deleted once it ran
    };

    explicit SerialQueue(std::string name);
    // Runs what is already due, drops delayed work, joins the thread. Called on the queue's own
    // thread (from one of its items), it lets the thread finish the current item and end; work
    // still queued is then dropped unrun.
    ~SerialQueue();

    SerialQueue(const SerialQueue &) = delete;
    SerialQueue &operator=(const SerialQueue &) = delete;

    const std::string &name() const { return name_; }

    // Appends work; it runs after everything appended before it.
    void async(std::function<void()> work);
    void async(const WorkItem &item);

    // Appends a task without a lock or an allocation; it runs after everything appended before
    // it. The task must live until it has run and may be posted again only after that; a task
    // posted once the queue is stopping never runs. Wakes the queue's thread (one system call)
    // only when it sleeps.
    void post(Task &task);

    // Runs work once the delay (monotonic clock) has passed; returns a handle that cancels it.
    WorkItem asyncAfter(std::chrono::milliseconds delay, std::function<void()> work);
    void asyncAfter(std::chrono::milliseconds delay, const WorkItem &item);

    // Runs work on the queue and waits for it; called on the queue itself it runs inline.
    // Once the queue is being destroyed the work is dropped and the call returns at once.
    void sync(const std::function<void()> &work);

    // Waits until everything appended before the call has run, at most `timeout`.
    // Returns false when the time ran out first, and at once on a closed queue.
    bool drain(std::chrono::milliseconds timeout);

    // Takes no more work and drops delayed work; the thread runs what is already due and ends.
    // The queue may still be called (its work is dropped) until it is destroyed.
    void close();

    // True when called from this queue's thread.
    bool isCurrent() const;

private:
    // What the queue's thread uses: shared with the thread, so that a queue destroyed from its
    // own thread leaves the thread a live state to finish with.
    struct Core;
    bool enqueue(WorkItem item);  // false once stopping

    std::string name_;
    std::shared_ptr<Core> core_;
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
