// The part of the call system that the call flows report to: new incoming calls, ended calls and
// the progress of outgoing calls.
#pragma once

#include "telephony/call_update.h"

#include <QUuid>

#include <exception>
#include <functional>

namespace velmora::telephony {

// Receives the error of an operation; a null pointer means it succeeded.
using ErrorCompletion = std::function<void(std::exception_ptr error)>;

// Why a call ended, as told to the call system (raw values are part of the interface).
enum class CallEndedReason {
    failed = 1,
    remoteEnded = 2,
    unanswered = 3,
    answeredElsewhere = 4,
    declinedElsewhere = 5,
};

class CallProvider {
public:
    virtual ~CallProvider() = default;

    // Reports a new incoming call under `uuid`. The completion runs once, on any thread, with
    // the call system's error or none when the call was accepted.
    virtual void reportNewIncomingCall(const QUuid &uuid, const CallUpdate &update, ErrorCompletion completion) = 0;
    // Reports that the call ended at `date` (seconds since 1970); unknown UUIDs are ignored.
    virtual void reportCallEnded(const QUuid &uuid, double date, CallEndedReason reason) = 0;
    // Reports that an outgoing call started connecting at `date`; may be repeated.
    virtual void reportOutgoingStartedConnecting(const QUuid &uuid, double date) = 0;
    // Reports that an outgoing call connected at `date`; may be repeated.
    virtual void reportOutgoingConnected(const QUuid &uuid, double date) = 0;
};

}  // namespace velmora::telephony
