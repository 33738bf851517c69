// The call coordinator's access to the system call interface: transactions requested through a
// call controller and the calls the system knows.
#pragma once

#include "callsystem/call_controller.h"

#include <memory>
#include <vector>

namespace velmora::telephony {

class VelmoraSystemCallSurface {
public:
    virtual ~VelmoraSystemCallSurface() = default;

    // Requests a transaction holding `action`; the completion gets the call system's error or none.
    virtual void requestTransaction(std::shared_ptr<callsystem::Action> action,
                                    callsystem::CallController::Completion completion) = 0;
    // The calls the system knows, oldest first.
    virtual std::vector<callsystem::Call> calls() const = 0;
};

// Over the call system's own call controller.
class VelmoraCallKitSystemCallSurface final : public VelmoraSystemCallSurface {
public:
    callsystem::CallController callController;

    void requestTransaction(std::shared_ptr<callsystem::Action> action,
                            callsystem::CallController::Completion completion) override
    {
        callController.requestTransaction(std::move(action), std::move(completion));
    }
    std::vector<callsystem::Call> calls() const override { return callController.callObserver().calls(); }
};

}  // namespace velmora::telephony
