// Records the call coordinator keeps besides its call records. Data only; the coordinator's
// concerns give them their meaning.
#pragma once

#include "callsystem/actions.h"
#include "platform/serial_queue.h"
#include "realtime/incoming_attempt_evidence.h"
#include "telephony/call_provider.h"
#include "telephony/call_record.h"
#include "telephony/sip_command_executor.h"

#include <QString>
#include <QUuid>

#include <memory>
#include <optional>

namespace velmora::telephony {

// Who an incoming call is: the engine's call id and, when known, the service's ids (the fields
// the realtime feed matches its ends against).
struct VelmoraIncomingCallIdentity : realtime::VelmoraIncomingCallIdentity {
    // The identity of a record.
    static VelmoraIncomingCallIdentity of(const VelmoraCallRecord &record)
    {
        VelmoraIncomingCallIdentity identity;
        identity.callId = record.callId;
        identity.centralCallId = record.centralCallId;
        identity.tenantId = record.tenantId;
        return identity;
    }
};

// The one hold or resume being carried out for a call.
struct VelmoraHoldTransitionReservation {
    QUuid id;
    QUuid lifecycleGeneration;
    bool desiredHeld = false;
    bool operator==(const VelmoraHoldTransitionReservation &) const = default;
};

// How an incoming call attempt ended elsewhere, and the proof of it: the realtime feed's.
using VelmoraIncomingAttemptTerminal = realtime::VelmoraIncomingAttemptTerminal;
using VelmoraIncomingAttemptEvidence = realtime::VelmoraIncomingAttemptEvidence;

// An outgoing call being set up while the network path changed: its grace timer.
struct VelmoraOutgoingNetworkAttempt {
    VelmoraCallRecord record;
    double deadline = 0;  // on the coordinator's networkRecoveryNow clock
    QUuid timerID;
    std::optional<WorkItem> timeout;
    bool expiring = false;
    std::shared_ptr<VelmoraSipCommandToken> token;
};

// What a hold action waits for before it is confirmed.
struct VelmoraHoldActionConfirmationGate {
    enum class Resolution { waiting, confirmed, failed, timedOut, ignored };

    QUuid actionId;
    QString callId;
    QUuid lifecycleGeneration;
    bool desiredHeld = false;
    bool commandAcknowledged = false;
    bool mediaConfirmed = false;
    bool resumeSignalingConfirmed = false;
    bool mediaFailureObserved = false;
    std::optional<Resolution> terminalResolution;
    bool operator==(const VelmoraHoldActionConfirmationGate &) const = default;
};

// A hold action waiting for its confirmation.
struct VelmoraPendingHoldConfirmation {
    VelmoraHoldActionConfirmationGate gate;
    VelmoraCallRecord record;
    std::shared_ptr<VelmoraSipCommandExecutor> executor;
    QUuid admissionEpoch;
    WorkItem timeout;
};

// An answer action waiting for the call's INVITE.
struct VelmoraPendingIncomingAnswer {
    std::shared_ptr<callsystem::AnswerCallAction> action;
    QUuid lifecycleGeneration;
    WorkItem timeout;
};

// An answer command in flight.
struct VelmoraIncomingAnswerAttempt {
    VelmoraCallRecord record;
    std::shared_ptr<callsystem::AnswerCallAction> action;
    std::shared_ptr<VelmoraSipCommandToken> token;
    std::optional<WorkItem> timeout;
    bool commandAccepted = false;
};

// The reports of one incoming call to the call system.
struct VelmoraIncomingReportState {
    QUuid generation;
    QString callId;
    QUuid callUUID;
    int pending = 0;
    bool hasSucceeded = false;
    bool didPrepareMedia = false;
    bool didEmit = false;
    std::optional<CallEndedReason> removalReason;
};

// The call system's end of a call that a report's completion asks for.
struct VelmoraCallKitEndRequest {
    QUuid uuid;
    CallEndedReason reason = CallEndedReason::failed;
    bool operator==(const VelmoraCallKitEndRequest &) const = default;
};

// What the completion of one report leads to, decided under the coordinator's lock.
struct VelmoraIncomingReportOutcome {
    std::optional<VelmoraCallRecord> record;  // the stored record when the report is acted on
    bool shouldRemoveCall = false;
    bool shouldPrepareMedia = false;
    bool shouldEmit = false;
    std::optional<VelmoraCallKitEndRequest> endRequest;
};

// The outcome that does nothing.
inline const VelmoraIncomingReportOutcome neutralIncomingReportOutcome{};

}  // namespace velmora::telephony
