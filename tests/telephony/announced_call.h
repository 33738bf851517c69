// A call announced ahead of its INVITE, as the push handler does it: the record admitted and
// reported through the coordinator's intake; once the call system takes the report, the call
// is announced and its signalling prepared (the INVITE with the linked id is claimed for it).
#pragma once

#include "platform/clock.h"
#include "platform/log.h"
#include "platform/uuid.h"
#include "telephony/coordinator/call_coordinator.h"
#include "telephony/timestamp.h"

#include <memory>
#include <optional>

namespace velmora::telephony::test {

inline VelmoraCallRecord announceIncomingCall(const std::shared_ptr<VelmoraCallCoordinator> &coordinator,
                                              const QString &linkedId, const std::optional<QString> &tenantId)
{
    VelmoraCallRecord record;
    record.signallingDeadline = clock::uptimeSeconds() + 30;
    record.callId = uuid::lowerString(uuid::generate());
    record.uuid = uuid::generate();
    record.lifecycleGeneration = uuid::generate();
    record.centralCallId = linkedId;
    record.state = QStringLiteral("incoming");
    record.direction = QStringLiteral("incoming");
    record.from = QStringLiteral("+351210000001");
    record.to = QStringLiteral("201");
    record.tenantId = tenantId;
    record.startedAtISO = normalizedISO8601Timestamp(QString());
    record.isVisibleToApp = true;
    record.holdMediaReady = true;
    QUuid generation;
    {
        VelmoraCoordinatorLockGuard guard(coordinator->lock());
        record = coordinator->admitIncomingCall(guard.held(), record.callId, record);
        generation = coordinator->beginIncomingReport(guard.held(), record);
    }
    log::write("telephony", "incoming.report.submit");
    const std::weak_ptr<VelmoraCallCoordinator> weak = coordinator;
    coordinator->provider().reportNewIncomingCall(
        record.uuid, record.callUpdate(),
        coordinator->recordCallKitIncomingRejection([weak, record, generation, linkedId](std::exception_ptr error) {
            if (const auto c = weak.lock())
                c->handleIncomingReportResult(error, record, generation, true, true, linkedId, {});
        }));
    return record;
}

}  // namespace velmora::telephony::test
