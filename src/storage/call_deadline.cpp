/*
 * Gives each CallDeadline a GCancellable that one background thread cancels at the due time. The
 * constructor registers the cancellable and the expired flag under an id; the thread cancels the
 * entries that are due and sleeps until the nearest remaining one. The destructor unregisters
 * before it releases anything, because the thread writes through a pointer into the object. One
 * mutex guards the entry map, and each entry holds its own reference to the cancellable.
 */
#include <gio/gio.h>

#include "storage/call_deadline.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace velmora::storage {

namespace {

using Clock = std::chrono::steady_clock;

// One thread for the process; it sleeps until the earliest deadline and cancels what is due.
class Watcher {
public:
    struct Entry {
        Clock::time_point due;
        GCancellable *cancellable;  // referenced while watched
        std::atomic<bool> *expired;
    };

    // Never destroyed: queue threads still running at exit may end their calls after the
    // static objects are gone.
    static Watcher &instance()
    {
        static auto *watcher = new Watcher;
        return *watcher;
    }

    // The first call starts the thread, which blocks on the mutex held here until the entry is in.
    // The notify makes it recompute its sleep, as the new entry may be due first.
    std::uint64_t watch(Clock::time_point due, GCancellable *cancellable, std::atomic<bool> *expired)
    {
        std::lock_guard lock(mutex_);
        if (!thread_.joinable())
            thread_ = std::thread([this] { run(); });
        std::uint64_t id = ++nextId_;
        entries_.emplace(id, Entry{due, G_CANCELLABLE(g_object_ref(cancellable)), expired});
        wake_.notify_one();
        return id;
    }

    // Once this returns, the thread no longer touches the entry's flag: a cancellation in progress
    // holds the mutex, so this waits for it. An id already gone belongs to an expired entry whose
    // reference the thread has released.
    void unwatch(std::uint64_t id)
    {
        GCancellable *cancellable = nullptr;
        {
            std::lock_guard lock(mutex_);
            auto it = entries_.find(id);
            if (it == entries_.end())
                return;
            cancellable = it->second.cancellable;
            entries_.erase(it);
        }
        g_object_unref(cancellable);
    }

    ~Watcher()
    {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            wake_.notify_one();
        }
        if (thread_.joinable())
            thread_.join();
        for (auto &[id, entry] : entries_)
            g_object_unref(entry.cancellable);
    }

private:
    void run()
    {
        std::unique_lock lock(mutex_);
        while (!stopping_) {
            Clock::time_point next = Clock::time_point::max();
            const Clock::time_point now = Clock::now();
            for (auto it = entries_.begin(); it != entries_.end();) {
                // Example: with entries due at 300 ms and 500 ms, a wake-up at 300 ms cancels the
                // first and sleeps until 500 ms.
                if (it->second.due <= now) {
                    // Cancelling runs the call's cancel handlers here; none of them takes our lock.
                    it->second.expired->store(true);
                    // The flag is set before the cancel, so a call that returns because of it
                    // already sees expired() as true.
                    g_cancellable_cancel(it->second.cancellable);
                    g_object_unref(it->second.cancellable);
                    it = entries_.erase(it);
                } else {
                    next = std::min(next, it->second.due);
                    ++it;
                }
            }
            if (next == Clock::time_point::max())
                wake_.wait(lock);
            else
                wake_.wait_until(lock, next);
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::map<std::uint64_t, Entry> entries_;
    std::uint64_t nextId_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace

CallDeadline::CallDeadline(std::chrono::milliseconds limit)
    : limit_(limit), cancellable_(g_cancellable_new())
{
    id_ = Watcher::instance().watch(Clock::now() + limit, cancellable_, &expired_);
}

CallDeadline::~CallDeadline()
{
    Watcher::instance().unwatch(id_);
    g_object_unref(cancellable_);
}

}  // namespace velmora::storage
