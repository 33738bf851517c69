// A way back onto a serial queue for work that finishes elsewhere (a request on the main
// thread): it hands work to the queue until its owner closes it, and drops it afterwards.
#pragma once

#include "platform/serial_queue.h"

#include <functional>
#include <mutex>

namespace velmora::diagnostics {

class QueuePort {
public:
    explicit QueuePort(SerialQueue &queue) : queue_(&queue) {}

    // Appends the work to the queue, or drops it once the port is closed.
    void deliver(std::function<void()> work)
    {
        std::lock_guard guard(lock_);
        if (queue_)
            queue_->async(std::move(work));
    }

    // After this returns nothing more reaches the queue.
    void close()
    {
        std::lock_guard guard(lock_);
        queue_ = nullptr;
    }

private:
    std::mutex lock_;
    SerialQueue *queue_;
};

}  // namespace velmora::diagnostics
