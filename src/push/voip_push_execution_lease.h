// VelmoraVoipPushExecutionLease: keeps the application running while one VoIP push is handled
// and, when finished, ends that background task and calls the push's completion, once, on the
// main thread.
#pragma once

#include "push/push_platform.h"

#include <functional>
#include <memory>

namespace velmora::push {

class VelmoraVoipPushExecutionLease : public std::enable_shared_from_this<VelmoraVoipPushExecutionLease> {
public:
    static constexpr const char *taskName = "velmora.app.incoming-sip";

    static std::shared_ptr<VelmoraVoipPushExecutionLease> make(std::weak_ptr<PushApplication> application,
                                                               std::function<void()> completion);

    // Main thread, right after creation: begins the background task (none without application).
    void begin();
    // Any thread, any number of times: ends the task and calls the completion once, on the main
    // thread (later, when called elsewhere).
    void finish();

    bool isFinished() const { return finished_; }
    BackgroundTaskIdentifier taskIdentifier() const { return taskIdentifier_; }

private:
    VelmoraVoipPushExecutionLease(std::weak_ptr<PushApplication> application, std::function<void()> completion);

    std::weak_ptr<PushApplication> application_;
    std::function<void()> completion_;
    BackgroundTaskIdentifier taskIdentifier_ = invalidBackgroundTask;
    bool finished_ = false;
};

}  // namespace velmora::push
