#include "platform/serial_queue.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <optional>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace velmora {

struct WorkItem::State {
    std::function<void()> work;
    std::atomic<bool> cancelled{false};
};

WorkItem::WorkItem(std::function<void()> work) : state_(std::make_shared<State>())
{
    state_->work = std::move(work);
}

void WorkItem::cancel()
{
    if (state_)
        state_->cancelled.store(true);
}

bool WorkItem::isCancelled() const
{
    return state_ && state_->cancelled.load();
}

void WorkItem::perform() const
{
    if (state_ && !state_->cancelled.load() && state_->work)
        state_->work();
}

namespace {

constexpr std::chrono::microseconds kSpinBeforeSleep{20};

// The queue's own entry for work given to async().
struct Entry final : SerialQueue::Task {
    explicit Entry(WorkItem work) : item(std::move(work)) {}
    void run() override { item.perform(); }
    WorkItem item;
};

// Sleeps while *word == expected, until woken or `deadline` (monotonic) when given.
void futexWait(std::atomic<std::uint32_t> &word, std::uint32_t expected,
               const std::chrono::steady_clock::time_point *deadline)
{
    timespec at {};
    if (deadline) {
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline->time_since_epoch()).count();
        at.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
        at.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    }
    syscall(SYS_futex, reinterpret_cast<std::uint32_t *>(&word), FUTEX_WAIT_BITSET_PRIVATE, expected,
            deadline ? &at : nullptr, nullptr, FUTEX_BITSET_MATCH_ANY);
}

void futexWake(std::atomic<std::uint32_t> &word)
{
    syscall(SYS_futex, reinterpret_cast<std::uint32_t *>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

}  // namespace

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
              std::atomic<std::uint32_t>::is_always_lock_free);

// The queue's state. The thread holds its own reference, so it may outlive the queue object.
struct SerialQueue::Core {
    using Clock = std::chrono::steady_clock;

    ~Core();
    void run();
    // The inbox: a linked list that any thread appends to with one exchange and only the
    // queue's thread takes from.
    void push(Task *task);
    Task *pop();
    bool inboxEmpty() const;
    void wake();
    void dropInbox();  // frees the entries of async() left unrun; tasks are their owners'
    void stop();       // takes no more work and drops delayed work

    mutable std::mutex mutex;  // guards delayed, sequence and stopping's writers
    std::multimap<std::pair<Clock::time_point, std::uint64_t>, WorkItem> delayed;
    std::uint64_t sequence = 0;
    std::atomic<bool> stopping{false};
    std::atomic<bool> abandoned{false};  // destroyed from its own thread: run nothing more
    struct Stub final : Task {
        void run() override {}
    } stub;
    std::atomic<Task *> head{&stub};  // last appended
    Task *tail = &stub;               // next to take (queue thread only, or after it ended)
    std::atomic<std::uint32_t> epoch{0};  // futex word: changes whenever the thread must look again
    std::atomic<bool> sleeping{false};
};

SerialQueue::Core::~Core()
{
    dropInbox();
}

void SerialQueue::Core::dropInbox()
{
    while (Task *task = pop()) {
        if (task->owned_)
            delete task;
    }
}

void SerialQueue::Core::stop()
{
    std::lock_guard lock(mutex);
    stopping.store(true);
    delayed.clear();
}

void SerialQueue::Core::push(Task *task)
{
    task->next_.store(nullptr, std::memory_order_relaxed);
    Task *previous = head.exchange(task, std::memory_order_seq_cst);
    previous->next_.store(task, std::memory_order_release);
}

// Takes the oldest task, or nullptr when the inbox is empty. A task whose writer has swapped
// it in but not yet linked it is waited for (that writer is between two instructions).
SerialQueue::Task *SerialQueue::Core::pop()
{
    for (;;) {
        Task *last = tail;
        Task *next = last->next_.load(std::memory_order_acquire);
        if (last == &stub) {
            if (!next) {
                if (head.load(std::memory_order_seq_cst) == &stub)
                    return nullptr;
                std::this_thread::yield();
                continue;
            }
            tail = next;
            last = next;
            next = next->next_.load(std::memory_order_acquire);
        }
        if (next) {
            tail = next;
            return last;
        }
        if (head.load(std::memory_order_seq_cst) != last) {
            std::this_thread::yield();
            continue;
        }
        push(&stub);
        next = last->next_.load(std::memory_order_acquire);
        if (next) {
            tail = next;
            return last;
        }
        std::this_thread::yield();
    }
}

bool SerialQueue::Core::inboxEmpty() const
{
    return tail->next_.load(std::memory_order_seq_cst) == nullptr && head.load(std::memory_order_seq_cst) == tail;
}

void SerialQueue::Core::wake()
{
    epoch.fetch_add(1, std::memory_order_seq_cst);
    futexWake(epoch);
}

void SerialQueue::Core::run()
{
    for (;;) {
        // Read before looking at the delayed work: a change after this makes the wait return.
        const std::uint32_t seen = epoch.load(std::memory_order_seq_cst);
        std::optional<Clock::time_point> deadline;
        bool stop;
        {
            std::lock_guard lock(mutex);
            const auto now = Clock::now();
            while (!delayed.empty() && delayed.begin()->first.first <= now) {
                auto *entry = new Entry(std::move(delayed.begin()->second));
                entry->owned_ = true;
                push(entry);
                delayed.erase(delayed.begin());
            }
            if (!delayed.empty())
                deadline = delayed.begin()->first.first;
            stop = stopping.load();
        }
        bool ran = false;
        while (Task *task = pop()) {
            ran = true;
            const bool owned = task->owned_;
            task->run();
            if (owned)
                delete task;
            if (abandoned.load(std::memory_order_acquire)) {
                dropInbox();
                return;
            }
        }
        if (ran) {
            // Work tends to come in bursts: look for more a little while before sleeping, so
            // that the next caller in the burst need not wake the thread.
            const auto until = Clock::now() + kSpinBeforeSleep;
            while (inboxEmpty() && Clock::now() < until)
                std::this_thread::yield();
            continue;
        }
        if (stop)
            return;
        sleeping.store(true, std::memory_order_seq_cst);
        if (inboxEmpty())
            futexWait(epoch, seen, deadline ? &*deadline : nullptr);
        sleeping.store(false, std::memory_order_relaxed);
    }
}

SerialQueue::SerialQueue(std::string name) : name_(std::move(name)), core_(std::make_shared<Core>())
{
    thread_ = std::thread([core = core_, shortName = name_.substr(0, 15)] {
        pthread_setname_np(pthread_self(), shortName.c_str());
        core->run();
    });
}

void SerialQueue::close()
{
    core_->stop();
    core_->wake();
}

SerialQueue::~SerialQueue()
{
    core_->stop();
    if (thread_.joinable() && thread_.get_id() == std::this_thread::get_id()) {
        // The thread's reference keeps the state until it has left the current item.
        core_->abandoned.store(true, std::memory_order_release);
        thread_.detach();
        return;
    }
    core_->wake();
    if (thread_.joinable())
        thread_.join();
    // Work appended while the thread left is freed with the state.
}

bool SerialQueue::enqueue(WorkItem item)
{
    auto *entry = new Entry(std::move(item));
    entry->owned_ = true;
    {
        std::lock_guard lock(core_->mutex);
        if (core_->stopping.load()) {
            delete entry;
            return false;
        }
        core_->push(entry);
    }
    if (core_->sleeping.load(std::memory_order_seq_cst))
        core_->wake();
    return true;
}

void SerialQueue::post(Task &task)
{
    if (core_->stopping.load(std::memory_order_relaxed))
        return;
    task.owned_ = false;
    core_->push(&task);
    if (core_->sleeping.load(std::memory_order_seq_cst))
        core_->wake();
}

void SerialQueue::async(std::function<void()> work)
{
    enqueue(WorkItem(std::move(work)));
}

void SerialQueue::async(const WorkItem &item)
{
    enqueue(item);
}

WorkItem SerialQueue::asyncAfter(std::chrono::milliseconds delay, std::function<void()> work)
{
    WorkItem item(std::move(work));
    asyncAfter(delay, item);
    return item;
}

void SerialQueue::asyncAfter(std::chrono::milliseconds delay, const WorkItem &item)
{
    {
        std::lock_guard lock(core_->mutex);
        if (core_->stopping.load())
            return;
        core_->delayed.emplace(std::make_pair(Core::Clock::now() + delay, core_->sequence++), item);
    }
    core_->wake();
}

void SerialQueue::sync(const std::function<void()> &work)
{
    if (isCurrent()) {
        work();
        return;
    }
    std::mutex doneMutex;
    std::condition_variable doneSignal;
    bool done = false;
    const bool queued = enqueue(WorkItem([&] {
        work();
        std::lock_guard lock(doneMutex);
        done = true;
        doneSignal.notify_all();
    }));
    if (!queued)
        return;
    std::unique_lock lock(doneMutex);
    doneSignal.wait(lock, [&] { return done; });
}

bool SerialQueue::drain(std::chrono::milliseconds timeout)
{
    if (isCurrent())
        return false;
    struct Marker {
        std::mutex mutex;
        std::condition_variable signal;
        bool done = false;
    };
    auto marker = std::make_shared<Marker>();
    const bool queued = enqueue(WorkItem([marker] {
        std::lock_guard lock(marker->mutex);
        marker->done = true;
        marker->signal.notify_all();
    }));
    if (!queued)
        return false;
    std::unique_lock lock(marker->mutex);
    return marker->signal.wait_for(lock, timeout, [&] { return marker->done; });
}

bool SerialQueue::isCurrent() const
{
    return std::this_thread::get_id() == thread_.get_id();
}

namespace MainQueue {

void post(std::function<void()> work)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return;
    QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
}

void postAfter(std::chrono::milliseconds delay, std::function<void()> work)
{
    post([delay, work = std::move(work)]() mutable {
        QTimer::singleShot(delay, QCoreApplication::instance(), std::move(work));
    });
}

bool isMainThread()
{
    QCoreApplication *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

}  // namespace MainQueue

}  // namespace velmora
