// A call coordinator as the push handler sees it: call records, pending rejections and
// admission in memory, every report, placeholder, cancel and gate written to `events`. The
// call system's and the coordinator's answers arrive on the main queue, as they would.
#pragma once

#include "push/push_call_sink.h"

#include "platform/serial_queue.h"
#include "telephony/telephony_error.h"

#include <QStringList>

#include <map>
#include <vector>

namespace velmora::test {

// Tests steer the answers through the public fields and read `events`, `gates` and `reportedUuids`
// to see what was asked for. No method locks `mutex` itself; those with a LockHeld parameter
// expect the caller to hold it through lock(). Answers posted to the main queue carry copies of
// what they need and do not refer back to the sink.
class FakeCallSink : public push::VelmoraPushCallSink {
public:
    using Record = telephony::VelmoraCallRecord;

    static push::VelmoraIncomingCallIdentity identityOf(const Record &r) { return {r.callId, r.centralCallId, r.tenantId}; }

    // An incoming record of tenant t1 that rings, visible to the application.
    static Record ringing(const QString &callId, const QString &to = QStringLiteral("201"),
                          const QString &tenantId = QStringLiteral("t1"))
    {
        // centralCallId is not set here, so the correlation lookup falls back to the callId for
        // such a record.
        Record r;
        r.callId = callId;
        r.uuid = QUuid::createUuid();
        r.tenantId = tenantId;
        r.direction = QStringLiteral("incoming");
        r.state = QStringLiteral("ringing");
        r.to = to;
        r.isVisibleToApp = true;
        return r;
    }

    telephony::VelmoraCoordinatorLock &lock() override { return mutex; }

    bool hasLiveIncomingCall(const LockHeld &, const QString &callId,
                             const push::VelmoraIncomingCallIdentity &identity) override
    {
        auto it = calls.find(callId);
        // The stored record must also match in central id and tenant, so a call with the same
        // callId but another identity counts as not live.
        return it != calls.end() && it->second.direction == "incoming" && identityOf(it->second) == identity &&
               it->second.isVisibleToApp && it->second.state != "ended" && it->second.state != "failed";
    }
    std::optional<Record> callRecord(const LockHeld &, const QString &callId) override
    {
        auto it = calls.find(callId);
        // Returns a copy, so the caller may keep the record after letting go of the lock, and
        // changing it leaves `calls` as it was.
        return it == calls.end() ? std::nullopt : std::optional<Record>(it->second);
    }
    std::optional<Record> liveIncomingCallCorrelated(const LockHeld &, const QString &correlation,
                                                     const QString &tenantId,
                                                     const QString &callId) override
    {
        for (const auto &[id, r] : calls) {
            // Skipping `callId` keeps a call from being found as its own duplicate. A record with
            // central id "c1" matches correlation "c1"; one without a central id matches on its
            // own callId. Unlike hasLiveIncomingCall, this does not ask whether the record is
            // visible to the application.
            if (id != callId && r.direction == "incoming" && r.tenantId == tenantId &&
                r.centralCallId.value_or(r.callId) == correlation && r.state != "ended" && r.state != "failed")
                return r;
        }
        return std::nullopt;
    }
    std::optional<Record> incomingRejectionRecord(const LockHeld &, const QString &callId) override
    {
        // Nothing in this class adds rejections, so a test has to put them in the map beforehand.
        auto it = rejections.find(callId);
        return it == rejections.end() ? std::nullopt : std::optional<Record>(it->second);
    }
    Record admitIncomingCall(const LockHeld &, const QString &callId, const Record &record) override
    {
        // Checked before the lookup, so closed admission refuses even a call that is already
        // stored.
        if (admissionClosed)
            throw VelmoraTelephonyError::incomingCallAdmissionClosed();
        auto it = calls.find(callId);
        if (it != calls.end()) {
            // Admitting the same call twice is harmless: the stored record comes back and the new
            // one is ignored. The same callId with another tenant or central id throws and leaves
            // the map unchanged.
            if (identityOf(it->second) != identityOf(record))
                throw VelmoraTelephonyError::incomingCallIdentityConflict();
            return it->second;
        }
        calls.emplace(callId, record);
        return record;
    }
    QUuid beginIncomingReport(const LockHeld &, const Record &) override { return QUuid::createUuid(); }
    bool receptionAllowed() override { return reception; }

    void reportNewIncomingCall(const QUuid &uuid, const telephony::CallUpdate &, telephony::ErrorCompletion completion) override
    {
        reportedUuids.push_back(uuid);
        // Copied now, so a test that changes `reportError` later does not alter an answer already
        // on its way.
        std::exception_ptr error = reportError;
        MainQueue::post([completion, error] { completion(error); });
    }
    telephony::ErrorCompletion recordCallKitIncomingRejection(telephony::ErrorCompletion completion) override
    {
        // Wraps the completion so that a failed report is logged before the completion runs; a
        // success passes through unlogged. The wrapper captures `this`, so the sink must outlive
        // it.
        return [this, completion](std::exception_ptr error) {
            if (error)
                events.append("rejection-recorded");
            completion(error);
        };
    }
    void handleIncomingReportResult(std::exception_ptr error, const Record &record, const QUuid &, bool prepareMedia,
                                    bool announce, const QString &correlation,
                                    telephony::ErrorCompletion completion) override
    {
        // The flags print as 1 or 0, as in "visible=1". The last two texts go into one arg() call,
        // which fills both places in a single pass, so a percent sign in the correlation is not
        // taken for a place marker.
        events.append(QString("report %1 visible=%2 prepare=%3 announce=%4 correlation=%5 to=%6")
                          .arg(record.callId)
                          .arg(record.isVisibleToApp)
                          .arg(prepareMedia)
                          .arg(announce)
                          .arg(correlation, record.to));
        // An error from the call system wins; `resultError` counts only when the report itself
        // succeeded.
        std::exception_ptr final = error ? error : resultError;
        MainQueue::post([completion, final] { completion(final); });
    }
    void reportRejectedPush(const QString &cause, telephony::ErrorCompletion completion) override
    {
        events.append("placeholder " + cause);
        // Placeholders succeed in each case; `reportError` has no effect on them.
        MainQueue::post([completion] { completion(nullptr); });
    }
    void holdPushKitCompletion(const QString &callId, const push::VelmoraIncomingCallIdentity &,
                               std::function<void()> completion) override
    {
        events.append("gate " + callId);
        // The completion is stored, not called, so a test decides when it runs by calling the
        // entry itself.
        gates.push_back(std::move(completion));
    }
    void cancelIncomingCall(const QString &callId, const push::VelmoraIncomingCallIdentity &, const QString &cause,
                            bool announce) override
    {
        // Only logs: the record in `calls` keeps its state, so the call still counts as live until
        // a test changes it.
        events.append(QString("cancel %1 %2 announce=%3").arg(callId, cause).arg(announce));
    }

    telephony::VelmoraCoordinatorLock mutex;
    std::map<QString, Record> calls;
    std::map<QString, Record> rejections;
    bool admissionClosed = false;
    bool reception = true;
    std::exception_ptr reportError;  // the call system's answer to reports
    std::exception_ptr resultError;  // the coordinator's outcome when the call system accepted
    std::vector<QUuid> reportedUuids;
    std::vector<std::function<void()>> gates;
    QStringList events;
};

}  // namespace velmora::test
