#include "platform/serial_queue.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <pthread.h>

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

SerialQueue::SerialQueue(std::string name) : name_(std::move(name))
{
    thread_ = std::thread([this] {
        std::string shortName = name_.substr(0, 15);
        pthread_setname_np(pthread_self(), shortName.c_str());
        run();
    });
}

SerialQueue::~SerialQueue()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        delayed_.clear();
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        if (thread_.get_id() == std::this_thread::get_id())
            thread_.detach();
        else
            thread_.join();
    }
}

void SerialQueue::run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        auto now = Clock::now();
        while (!delayed_.empty() && delayed_.begin()->first.first <= now) {
            ready_.push_back(std::move(delayed_.begin()->second));
            delayed_.erase(delayed_.begin());
        }
        if (!ready_.empty()) {
            WorkItem item = std::move(ready_.front());
            ready_.pop_front();
            lock.unlock();
            item.perform();
            lock.lock();
            continue;
        }
        if (stopping_)
            return;
        if (delayed_.empty())
            wake_.wait(lock);
        else
            wake_.wait_until(lock, delayed_.begin()->first.first);
    }
}

bool SerialQueue::enqueue(WorkItem item)
{
    {
        std::lock_guard lock(mutex_);
        if (stopping_)
            return false;
        ready_.push_back(std::move(item));
    }
    wake_.notify_one();
    return true;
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
        std::lock_guard lock(mutex_);
        if (stopping_)
            return;
        delayed_.emplace(std::make_pair(Clock::now() + delay, sequence_++), item);
    }
    wake_.notify_one();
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
    enqueue(WorkItem([marker] {
        std::lock_guard lock(marker->mutex);
        marker->done = true;
        marker->signal.notify_all();
    }));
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
