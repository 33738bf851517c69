// What the engine adapter and its desktop incoming-call report use of the call coordinator.
// The coordinator adopts SipEngineDelegate and is installed as the adapter's delegate; it is
// owned by a std::shared_ptr so that the adapter can hold it weakly.
#pragma once

#include "telephony/call_provider.h"
#include "telephony/call_record.h"
#include "telephony/coordinator_lock.h"
#include "telephony/sip_account.h"
#include "telephony/sip_command_executor.h"
#include "telephony/sip_engine.h"

#include <QString>
#include <QUuid>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace velmora::telephony {

// Keeps incoming-call work allowed to run for a bounded time; defined with the coordinator.
class VelmoraIncomingExecutionLease;

// A local rejection of an incoming call in progress.
struct VelmoraPendingIncomingRejection {
    VelmoraCallRecord record;
    std::shared_ptr<VelmoraIncomingExecutionLease> lease;
};

// A ringing incoming call and the lease that keeps its work running.
struct VelmoraPendingIncomingRinging {
    VelmoraCallRecord record;
    std::shared_ptr<VelmoraIncomingExecutionLease> lease;
};

class VelmoraCallCoordinatorInterface : public SipEngineDelegate {
public:
    // Main queue: the installed engine, or none.
    virtual std::shared_ptr<SipEngine> engine() const = 0;
    // Main queue: the installed engine's command executor, or none.
    virtual std::shared_ptr<VelmoraSipCommandExecutor> commandExecutor() const = 0;
    // Main queue: whether incoming calls may be received now.
    virtual bool receptionAllowed() = 0;
    // Main queue: the account last given to the engine's configure(), or none.
    virtual std::optional<VelmoraSipAccount> appliedEngineAccount() const = 0;
    // The lock of the coordinator's bookkeeping (not recursive).
    virtual VelmoraCoordinatorLock &lock() = 0;
    // Under lock(): the pending local rejections of incoming calls, by call id.
    virtual std::map<QString, VelmoraPendingIncomingRejection> &incomingRejections(const VelmoraLockHeld &) = 0;
    // The call system's provider.
    virtual CallProvider &provider() = 0;

    // Installs the engine adapter with the account to apply, if any: a new executor and
    // admission epoch, itself as the adapter's delegate, then configuration, registration and
    // the network path through the executor.
    virtual void install(std::shared_ptr<SipEngine> engine, const std::optional<VelmoraSipAccount> &account) = 0;
    // Takes lock() itself: the admission epoch while command admission is open; throws the
    // executor's "closed" error otherwise.
    virtual QUuid currentAdmissionEpoch() = 0;
    // Under lock(): stores the record of a new incoming call and returns it, or returns the
    // incoming record of the same identity already stored. Throws VelmoraTelephonyError
    // incomingCallAdmissionClosed or incomingCallIdentityConflict.
    virtual VelmoraCallRecord admitIncomingCall(const VelmoraLockHeld &, const QString &callId,
                                                const VelmoraCallRecord &record) = 0;
    // Under lock(): the call id of an admitted incoming record, or of a pending rejection, of
    // the tenant whose correlation (its centralCallId, else its callId) is `linkedId`: a call
    // announced before its INVITE arrived. None otherwise.
    virtual std::optional<QString> announcedIncomingCallId(const VelmoraLockHeld &, const QString &linkedId,
                                                           const std::optional<QString> &tenantId) = 0;
    // Under lock(): opens (or reuses) the report bookkeeping of the admitted record before it
    // is reported to the call system; returns the report generation.
    virtual QUuid beginIncomingReport(const VelmoraLockHeld &, const VelmoraCallRecord &record) = 0;
    // Reports a placeholder incoming call that is ended at once, logging the cause; the
    // completion gets the call system's answer.
    virtual void reportRejectedPush(const QString &cause, ErrorCompletion completion) = 0;
    // Runs `operation` on `executor` with a fresh command token, but only while the engine
    // still exists, is the installed one, admission is open and its epoch is `admissionEpoch`.
    virtual void submitEngineCommand(std::shared_ptr<VelmoraSipCommandExecutor> executor,
                                     std::weak_ptr<SipEngine> engine, const QUuid &admissionEpoch,
                                     std::function<void(SipEngine &)> operation) = 0;
    // Wraps the completion of an incoming-call report: an error of the call system is logged
    // and recorded as a rejected "incoming" request before `completion` gets it.
    virtual ErrorCompletion recordCallKitIncomingRejection(ErrorCompletion completion) = 0;
    // The completion of an incoming-call report (any thread; continues on the main queue):
    // announces and prepares the call or gives it up; `completion` gets the outcome.
    virtual void handleIncomingReportResult(std::exception_ptr error, const VelmoraCallRecord &record,
                                            const QUuid &reportGeneration, bool prepareMedia, bool announce,
                                            const QString &correlation, ErrorCompletion completion) = 0;
};

}  // namespace velmora::telephony
