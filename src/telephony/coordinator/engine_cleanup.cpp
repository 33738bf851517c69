/*
 * Picks reject or hang-up for each call from its record and carries on past failures, so one bad
 * call does not leave the later ones running. Sign-out and termination both run endCalls inside an
 * executor operation.
 */
#include "telephony/coordinator/engine_cleanup.h"

namespace velmora::telephony::engine_cleanup {

bool rejects(const VelmoraCallRecord &record)
{
    return record.direction == QLatin1String("incoming") && !record.answerRequested &&
           (record.state == QLatin1String("incoming") || record.state == QLatin1String("ringing"));
}

std::exception_ptr endCalls(SipEngine &engine, const std::vector<VelmoraCallRecord> &calls)
{
    std::exception_ptr first;
    for (const VelmoraCallRecord &record : calls) {
        try {
            if (rejects(record))
                engine.reject(record.callId);
            else
                engine.hangUp(record.callId);
        } catch (...) {
            // With calls A, B and C where B and C fail, B's exception is returned and C's is
            // dropped.
            if (!first)
                first = std::current_exception();
        }
    }
    return first;
}

void reportSignedOut(CallProvider &provider, const VelmoraCallRecord &record, double date)
{
    provider.reportCallEnded(record.uuid, date, CallEndedReason::remoteEnded);
}

}  // namespace velmora::telephony::engine_cleanup
