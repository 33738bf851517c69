/*
 * Holds a background task for a limited time and gives it back exactly once. start begins the task
 * and schedules a timeout; the deadline, the system's expiry and the owner all end the lease
 * through finish. isActive_ decides which of them wins, and the later ones do nothing. Everything
 * runs on the main thread, which is what protects the state without a lock.
 */
#include "telephony/coordinator/execution_lease.h"

#include <QtGlobal>

#include <algorithm>

namespace velmora::telephony {

namespace {

void requireMainThread(const char *operation)
{
    if (!MainQueue::isMainThread())
        qFatal("VelmoraIncomingExecutionLease.%s must run on the main thread", operation);
}

}  // namespace

std::shared_ptr<VelmoraIncomingExecutionLease> VelmoraIncomingExecutionLease::make(double deadline, Clock now,
                                                                                   Begin begin, End end,
                                                                                   Schedule schedule,
                                                                                   OnFinish onFinish)
{
    return std::make_shared<VelmoraIncomingExecutionLease>(deadline, std::move(now), std::move(begin), std::move(end),
                                                           std::move(schedule), std::move(onFinish));
}

VelmoraIncomingExecutionLease::VelmoraIncomingExecutionLease(double deadline, Clock now, Begin begin, End end,
                                                             Schedule schedule, OnFinish onFinish)
    : deadline_(deadline),
      now_(std::move(now)),
      begin_(std::move(begin)),
      end_(std::move(end)),
      schedule_(std::move(schedule)),
      onFinish_(std::move(onFinish))
{
}

void VelmoraIncomingExecutionLease::start()
{
    requireMainThread("start()");
    // A lease is good for one run: started_ is not reset by finish, so a finished lease cannot be
    // started again.
    if (started_)
        return;
    started_ = true;
    isActive_ = true;
    // A deadline equal to the present time has passed too: with both at 10 the lease finishes here
    // and no task is begun.
    if (!(now_() < deadline_)) {
        finish(FinishReason::deadline);
        return;
    }

    const std::weak_ptr<VelmoraIncomingExecutionLease> weak = weak_from_this();
    // Keeps the lease alive through start, since a finish on the way may make the owner drop its
    // last reference.
    const std::shared_ptr<VelmoraIncomingExecutionLease> keep = shared_from_this();
    const VelmoraBackgroundTaskId task = begin_([weak] {
        if (const auto lease = weak.lock())
            lease->finish(FinishReason::systemExpired);
    });
    // The lease was finished while begin_ was still running. That finish saw no task id yet and
    // could not end the task, so it is ended here.
    if (!isActive_) {
        if (task != invalidBackgroundTask)
            end_(task);
        return;
    }
    task_ = task;
    // task_ holds the invalid id at this point, so finish informs the owner without calling end_.
    if (task_ == invalidBackgroundTask) {
        finish(FinishReason::unavailable);
        return;
    }

    // The weak reference lets a scheduled timeout outlive the lease harmlessly.
    timeout_ = WorkItem([weak] {
        if (const auto lease = weak.lock())
            lease->finish(FinishReason::deadline);
    });
    // The clock is read again because begin_ may have taken time. With a deadline of 10 and a
    // clock at 10.2 the delay is 0, not -0.2.
    schedule_(std::max(0.0, deadline_ - now_()), timeout_);
}

void VelmoraIncomingExecutionLease::finish(FinishReason reason)
{
    requireMainThread("finish(_:)");
    // Covers a lease not yet started as well as one already finished.
    if (!isActive_)
        return;
    // The owner's onFinish may drop the last reference to the lease.
    const std::shared_ptr<VelmoraIncomingExecutionLease> keep = weak_from_this().lock();
    // Cleared before any callback, so a finish called from within onFinish_ returns at once.
    isActive_ = false;
    if (timeout_.isValid()) {
        timeout_.cancel();
        timeout_ = WorkItem();
    }
    // Taken out of the member first, so the id is ended only once.
    const VelmoraBackgroundTaskId task = task_;
    task_ = invalidBackgroundTask;
    // The owner is told before the task ends, so its closing work still runs under the background
    // task.
    if (onFinish_)
        onFinish_(reason);
    if (task != invalidBackgroundTask)
        end_(task);
}

QString VelmoraIncomingExecutionLease::rawValue(FinishReason reason)
{
    switch (reason) {
    case FinishReason::nativeEnded:
        return QStringLiteral("nativeEnded");
    case FinishReason::remoteEnded:
        return QStringLiteral("remoteEnded");
    case FinishReason::deadline:
        return QStringLiteral("deadline");
    case FinishReason::systemExpired:
        return QStringLiteral("systemExpired");
    case FinishReason::unavailable:
        return QStringLiteral("unavailable");
    case FinishReason::commandFailed:
        return QStringLiteral("commandFailed");
    case FinishReason::preparationFailed:
        return QStringLiteral("preparationFailed");
    case FinishReason::sessionEnded:
        return QStringLiteral("sessionEnded");
    case FinishReason::systemReset:
        return QStringLiteral("systemReset");
    // Leaves the switch so that the closing return supplies the text.
    case FinishReason::connected:
        break;
    }
    return QStringLiteral("connected");
}

}  // namespace velmora::telephony
