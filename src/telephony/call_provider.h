// The part of the call system that the incoming-call report uses: reporting a new incoming call.
#pragma once

#include "telephony/call_update.h"

#include <QUuid>

#include <exception>
#include <functional>

namespace velmora::telephony {

// Receives the error of an operation; a null pointer means it succeeded.
using ErrorCompletion = std::function<void(std::exception_ptr error)>;

class CallProvider {
public:
    virtual ~CallProvider() = default;

    // Reports a new incoming call under `uuid`. The completion runs once, on any thread, with
    // the call system's error or none when the call was accepted.
    virtual void reportNewIncomingCall(const QUuid &uuid, const CallUpdate &update, ErrorCompletion completion) = 0;
};

}  // namespace velmora::telephony
