// The push handler's view of the real call coordinator: each entry is the coordinator's own, the
// lookups read its call table and pending rejections under its lock.
#pragma once

#include "push/push_call_sink.h"

#include <memory>

namespace velmora::telephony {
// A forward declaration is enough here because the class is named only through a shared_ptr; the
// source file includes the full definition.
class VelmoraCallCoordinator;
}

namespace velmora::push {

// An adapter that lets the push handler work against the `VelmoraPushCallSink` interface without
// depending on the coordinator's own class.
class VelmoraCoordinatorPushSink final : public VelmoraPushCallSink {
public:
    // The coordinator must not be null: the methods dereference it without a check.
    explicit VelmoraCoordinatorPushSink(std::shared_ptr<telephony::VelmoraCallCoordinator> coordinator);

    // Callers take this before the methods that ask for a `LockHeld`, and can keep it across
    // several of them so that a lookup and the admission after it see the same call table.
    telephony::VelmoraCoordinatorLock &lock() override;
    bool hasLiveIncomingCall(const LockHeld &, const QString &callId,
                             const VelmoraIncomingCallIdentity &identity) override;
    // None when the table has no call under this id; a call that has ended but is still in the
    // table is returned.
    std::optional<telephony::VelmoraCallRecord> callRecord(const LockHeld &, const QString &callId) override;
    // Looks for another live call with the same correlation; `callId` names the one to leave out.
    std::optional<telephony::VelmoraCallRecord> liveIncomingCallCorrelated(const LockHeld &,
                                                                          const QString &correlation,
                                                                          const QString &tenantId,
                                                                          const QString &callId) override;
    // Reads the rejections table, which is separate from the one `callRecord` searches.
    std::optional<telephony::VelmoraCallRecord> incomingRejectionRecord(const LockHeld &,
                                                                        const QString &callId) override;
    telephony::VelmoraCallRecord admitIncomingCall(const LockHeld &, const QString &callId,
                                                   const telephony::VelmoraCallRecord &record) override;
    QUuid beginIncomingReport(const LockHeld &, const telephony::VelmoraCallRecord &record) override;
    // Takes no `LockHeld`, unlike the lookups above.
    bool receptionAllowed() override;
    void reportNewIncomingCall(const QUuid &uuid, const telephony::CallUpdate &update,
                               telephony::ErrorCompletion completion) override;
    telephony::ErrorCompletion recordCallKitIncomingRejection(telephony::ErrorCompletion completion) override;
    void handleIncomingReportResult(std::exception_ptr error, const telephony::VelmoraCallRecord &record,
                                    const QUuid &reportGeneration, bool prepareMedia, bool announce,
                                    const QString &correlation, telephony::ErrorCompletion completion) override;
    void reportRejectedPush(const QString &cause, telephony::ErrorCompletion completion) override;
    void holdPushKitCompletion(const QString &callId, const VelmoraIncomingCallIdentity &identity,
                               std::function<void()> completion) override;
    void cancelIncomingCall(const QString &callId, const VelmoraIncomingCallIdentity &identity, const QString &cause,
                            bool announce) override;

private:
    // Shared ownership keeps the coordinator alive for at least as long as the sink.
    std::shared_ptr<telephony::VelmoraCallCoordinator> coordinator_;
};

}  // namespace velmora::push
