// VelmoraIncomingExecutionLease: keeps a short piece of incoming-call work allowed to run as a
// background task until a deadline or until its owner finishes it, and says once why it ended.
#pragma once

#include "platform/serial_queue.h"
#include "telephony/coordinator/background_task.h"

#include <QString>

#include <functional>
#include <memory>

namespace velmora::telephony {

class VelmoraIncomingExecutionLease : public std::enable_shared_from_this<VelmoraIncomingExecutionLease> {
public:
    enum class FinishReason {
        nativeEnded,
        remoteEnded,
        deadline,
        systemExpired,
        unavailable,
        commandFailed,
        preparationFailed,
        sessionEnded,
        systemReset,
        connected,
    };

    using Clock = std::function<double()>;
    using Begin = std::function<VelmoraBackgroundTaskId(std::function<void()> expirationHandler)>;
    using End = std::function<void(VelmoraBackgroundTaskId)>;
    using Schedule = std::function<void(double seconds, WorkItem item)>;
    using OnFinish = std::function<void(FinishReason)>;

    // A lease that ends by itself at `deadline` on the `now` clock. Nothing begins until start().
    static std::shared_ptr<VelmoraIncomingExecutionLease> make(double deadline, Clock now, Begin begin, End end,
                                                              Schedule schedule, OnFinish onFinish);

    VelmoraIncomingExecutionLease(double deadline, Clock now, Begin begin, End end, Schedule schedule,
                                  OnFinish onFinish);
    VelmoraIncomingExecutionLease(const VelmoraIncomingExecutionLease &) = delete;
    VelmoraIncomingExecutionLease &operator=(const VelmoraIncomingExecutionLease &) = delete;

    // Main thread: begins the background task and arms the deadline timer; once per lease.
    void start();
    // Main thread: ends an active lease, telling onFinish the reason before the task ends.
    // Later calls, and calls before start(), do nothing.
    void finish(FinishReason reason);

    double deadline() const { return deadline_; }
    bool isStarted() const { return started_; }
    bool isActive() const { return isActive_; }

    // The reason's name ("nativeEnded", "deadline", ...).
    static QString rawValue(FinishReason reason);

private:
    double deadline_;
    Clock now_;
    Begin begin_;
    End end_;
    Schedule schedule_;
    OnFinish onFinish_;
    VelmoraBackgroundTaskId task_ = invalidBackgroundTask;
    WorkItem timeout_;
    bool started_ = false;
    bool isActive_ = false;
};

}  // namespace velmora::telephony
