/*
 * Tracks the queues that owners keep and those handed over, and shuts both groups down once in
 * end(). exiting_ is set as the end starts and never cleared: from then on added queues are
 * closed, retired ones are parked in left_ and new end actions run on their caller's thread.
 * ending_ covers only the wait, during which end() uses queue pointers without the lock.
 */
#include "platform/queue_keeper.h"

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <cstdlib>

namespace velmora {

namespace {

using SteadyClock = std::chrono::steady_clock;

void endOnApplicationGoing()
{
    QueueKeeper::shared().end();
}

}  // namespace

QueueKeeper &QueueKeeper::shared()
{
    static QueueKeeper *keeper = [] {
        auto *k = new QueueKeeper;
        k->watches_ = true;
        // Covers a process without an application object; if the application's post routine ran
        // first, this second end() returns at once.
        std::atexit([] { QueueKeeper::shared().end(); });
        return k;
    }();
    return *keeper;
}

void QueueKeeper::watchApplication()
{
    const QCoreApplication *app = QCoreApplication::instance();
    if (!watches_ || !app || app == watched_)
        return;
    watched_ = app;
    qAddPostRoutine(endOnApplicationGoing);
}

void QueueKeeper::add(SerialQueue *queue)
{
    std::lock_guard guard(lock_);
    if (exiting_)
        queue->close();
    live_.push_back(queue);
    watchApplication();
}

void QueueKeeper::remove(SerialQueue *queue)
{
    std::unique_lock guard(lock_);
    // end() drains live queues from a copied list outside the lock, so an owner must not destroy
    // one until that pass is over.
    ended_.wait(guard, [this] { return !ending_; });
    std::erase(live_, queue);
}

void QueueKeeper::retire(std::unique_ptr<SerialQueue> queue)
{
    auto idle = std::make_shared<std::atomic<bool>>(false);
    // Queued last on a FIFO queue, so the flag turns true only after the work appended before it
    // has run.
    queue->async([idle] { idle->store(true); });
    // Filled under the lock but destroyed outside it, because destroying a queue joins its thread.
    std::vector<std::unique_ptr<SerialQueue>> finished;
    {
        std::lock_guard guard(lock_);
        std::erase(live_, queue.get());
        if (exiting_) {
            queue->close();
            left_.push_back(std::move(queue));  // left to finish: its work holds what it uses
            return;
        }
        // Queues retired earlier are collected here, on a later retire, since nothing waits for
        // idle to turn true.
        for (auto it = retired_.begin(); it != retired_.end();) {
            if (it->idle->load()) {
                finished.push_back(std::move(it->queue));
                it = retired_.erase(it);
            } else {
                ++it;
            }
        }
        retired_.push_back({std::move(queue), idle});
    }
    // These threads have run their last work and only wait to be stopped.
    finished.clear();
}

void QueueKeeper::atEnd(std::function<void()> action)
{
    {
        std::lock_guard guard(lock_);
        if (!exiting_) {
            actions_.push_back(std::move(action));
            return;
        }
    }
    action();
}

void QueueKeeper::end(std::chrono::milliseconds bound)
{
    std::vector<Retired> retired;
    std::vector<SerialQueue *> live;
    {
        std::lock_guard guard(lock_);
        if (exiting_)
            return;
        exiting_ = true;
        ending_ = true;
        retired.swap(retired_);
        live = live_;
    }
    const auto until = SteadyClock::now() + bound;
    // One deadline for all: with 6000 ms, a first queue that takes 4000 leaves 2000 for the rest,
    // and zero once that is spent.
    auto left = [until] {
        return std::max(std::chrono::milliseconds(0),
                        std::chrono::duration_cast<std::chrono::milliseconds>(until - SteadyClock::now()));
    };
    for (SerialQueue *queue : live) {
        queue->drain(left());
        queue->close();
    }
    std::vector<std::unique_ptr<SerialQueue>> busy;
    for (Retired &r : retired) {
        if (r.queue->drain(left())) {
            r.queue.reset();
        } else {
            r.queue->close();
            busy.push_back(std::move(r.queue));  // still busy: left to finish with what it holds
        }
    }
    std::vector<std::function<void()>> actions;
    {
        std::lock_guard guard(lock_);
        for (auto &queue : busy)
            left_.push_back(std::move(queue));
        ending_ = false;
        actions.swap(actions_);
    }
    ended_.notify_all();
    // Called without the lock, so an action may call back into the keeper.
    for (const auto &action : actions)
        action();
}

}  // namespace velmora
