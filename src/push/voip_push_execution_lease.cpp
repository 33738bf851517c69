/*
 * Ties a background task to a one-shot completion. begin() opens the task; finish(), called by an
 * owner or by the task's expiry callback, closes the task and then runs the completion. The flag
 * and the identifier have no lock, so finish() moves itself to the main thread before reading
 * either.
 */
#include "push/voip_push_execution_lease.h"

#include "platform/serial_queue.h"

namespace velmora::push {

std::shared_ptr<VelmoraVoipPushExecutionLease> VelmoraVoipPushExecutionLease::make(
    std::weak_ptr<PushApplication> application, std::function<void()> completion)
{
    return std::shared_ptr<VelmoraVoipPushExecutionLease>(
        new VelmoraVoipPushExecutionLease(std::move(application), std::move(completion)));
}

VelmoraVoipPushExecutionLease::VelmoraVoipPushExecutionLease(std::weak_ptr<PushApplication> application,
                                                             std::function<void()> completion)
    : application_(std::move(application)), completion_(std::move(completion))
{
}

void VelmoraVoipPushExecutionLease::begin()
{
    std::shared_ptr<PushApplication> application = application_.lock();
    if (!application)
        return;
    // Held weakly, so the expiry callback does not keep the lease alive; an expiry after its
    // destruction does nothing.
    std::weak_ptr<VelmoraVoipPushExecutionLease> weak = weak_from_this();
    taskIdentifier_ = application->beginBackgroundTask(QString::fromLatin1(taskName), [weak] {
        if (auto lease = weak.lock())
            lease->finish();
    });
}

void VelmoraVoipPushExecutionLease::finish()
{
    if (!MainQueue::isMainThread()) {
        MainQueue::post([lease = shared_from_this()] { lease->finish(); });
        return;
    }
    if (finished_)
        return;
    // Set before calling out, so a finish() made from inside the completion returns at once.
    finished_ = true;
    if (taskIdentifier_ != invalidBackgroundTask) {
        if (std::shared_ptr<PushApplication> application = application_.lock())
            application->endBackgroundTask(taskIdentifier_);
        taskIdentifier_ = invalidBackgroundTask;
    }
    // Moved out first, so whatever the completion captured is released when this call returns.
    std::function<void()> completion = std::move(completion_);
    completion_ = nullptr;
    if (completion)
        completion();
}

}  // namespace velmora::push
