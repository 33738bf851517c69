// Every long-lived queue of the process, and their end: a dropped queue is kept until its last
// work has run and is then released off the hot path; when the application object goes (or,
// without one, at exit) each queue gets a bounded wait and is closed, so that no work runs
// while the process tears down its libraries.
#pragma once

#include "platform/serial_queue.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace velmora {

class QueueKeeper {
public:
    // How long the end waits for all queues together: a command's limit plus a margin.
    static constexpr std::chrono::milliseconds exitWait{6000};

    // The process's keeper, ended when the application object goes or at exit; never
    // destroyed (threads may still use it at exit).
    static QueueKeeper &shared();

    QueueKeeper() = default;  // one of its own, ended only by end() (tests)
    QueueKeeper(const QueueKeeper &) = delete;
    QueueKeeper &operator=(const QueueKeeper &) = delete;

    // A queue that its owner keeps; it gets the end's wait (closed at once after the end).
    void add(SerialQueue *queue);
    // The owner is about to destroy the queue itself; during the end's wait this waits for it.
    void remove(SerialQueue *queue);
    // Takes a dropped queue: released once its queued work has run, or at the end.
    void retire(std::unique_ptr<SerialQueue> queue);

    // Work that stops a thread of the process once the queues are closed (an engine's loop),
    // run on the end's thread in the order given; after the end it runs at once.
    void atEnd(std::function<void()> action);

    // The end: waits at most `bound` for all queues, then closes the live ones; retired queues
    // that finished are released, busy ones are left to finish; then the actions run. Runs once.
    void end(std::chrono::milliseconds bound = exitWait);

private:
    struct Retired {
        std::unique_ptr<SerialQueue> queue;
        std::shared_ptr<std::atomic<bool>> idle;  // its last work has run
    };
    void watchApplication();

    std::mutex lock_;
    std::condition_variable ended_;
    std::vector<SerialQueue *> live_;
    std::vector<Retired> retired_;
    std::vector<std::unique_ptr<SerialQueue>> left_;  // never stopped
    std::vector<std::function<void()>> actions_;
    bool watches_ = false;                            // ended with the application (shared)
    const void *watched_ = nullptr;                   // that application
    bool exiting_ = false;
    bool ending_ = false;  // the wait is running
};

}  // namespace velmora
