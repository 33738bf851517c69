// What the push event handler uses of the call coordinator. The coordinator implements it; the
// handler runs on the main thread and takes lock() only around single "under the lock" calls,
// never together with the pending-push store's lock.
#pragma once

#include "push/incoming_attempt.h"

#include "telephony/call_provider.h"
#include "telephony/call_record.h"
#include "telephony/coordinator_lock.h"

#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

namespace velmora::push {

class VelmoraPushCallSink {
public:
    virtual ~VelmoraPushCallSink() = default;

    using LockHeld = telephony::VelmoraLockHeld;

    // The coordinator's lock (not recursive).
    virtual telephony::VelmoraCoordinatorLock &lock() = 0;
    // Under lock(): a visible, live incoming record under the call id with this identity.
    virtual bool hasLiveIncomingCall(const LockHeld &, const QString &callId,
                                     const VelmoraIncomingCallIdentity &identity) = 0;
    // Under lock(): the record stored under the call id.
    virtual std::optional<telephony::VelmoraCallRecord> callRecord(const LockHeld &, const QString &callId) = 0;
    // Under lock(): a live incoming record of the tenant whose correlation (central call id,
    // else call id) is `correlation`, stored under another call id than `callId`.
    virtual std::optional<telephony::VelmoraCallRecord>
    liveIncomingCallCorrelated(const LockHeld &, const QString &correlation, const QString &tenantId,
                               const QString &callId) = 0;
    // Under lock(): the record of the pending local rejection of the call id.
    virtual std::optional<telephony::VelmoraCallRecord> incomingRejectionRecord(const LockHeld &,
                                                                                const QString &callId) = 0;
    // Under lock(): stores the new record or returns the stored one of the same identity; throws
    // VelmoraTelephonyError incomingCallAdmissionClosed or incomingCallIdentityConflict.
    virtual telephony::VelmoraCallRecord admitIncomingCall(const LockHeld &, const QString &callId,
                                                           const telephony::VelmoraCallRecord &record) = 0;
    // Under lock(): opens the report entry of the record; the report generation.
    virtual QUuid beginIncomingReport(const LockHeld &, const telephony::VelmoraCallRecord &record) = 0;

    // Whether this device may receive calls now.
    virtual bool receptionAllowed() = 0;
    // The call system's report of a new incoming call; the completion may run on any thread.
    virtual void reportNewIncomingCall(const QUuid &uuid, const telephony::CallUpdate &update,
                                       telephony::ErrorCompletion completion) = 0;
    // Wraps a report completion so that a refusal is logged and recorded first.
    virtual telephony::ErrorCompletion recordCallKitIncomingRejection(telephony::ErrorCompletion completion) = 0;
    // The coordinator's handling of the report's answer; `completion` runs on the main thread.
    virtual void handleIncomingReportResult(std::exception_ptr error, const telephony::VelmoraCallRecord &record,
                                            const QUuid &reportGeneration, bool prepareMedia, bool announce,
                                            const QString &correlation, telephony::ErrorCompletion completion) = 0;
    // Reports a placeholder call that is ended at once; the completion runs on the main queue.
    virtual void reportRejectedPush(const QString &cause, telephony::ErrorCompletion completion) = 0;
    // Keeps a VoIP push's completion until the call's INVITE is there, the call left ringing
    // or 30 s passed; `completion` runs once on the main thread.
    virtual void holdPushKitCompletion(const QString &callId, const VelmoraIncomingCallIdentity &identity,
                                       std::function<void()> completion) = 0;
    // Ends a ringing incoming call remotely, announcing the end to the application or not.
    virtual void cancelIncomingCall(const QString &callId, const VelmoraIncomingCallIdentity &identity,
                                    const QString &cause, bool announce) = 0;
};

}  // namespace velmora::push
