// Entries of call flows that are built in their own files later: the call events and the
// action bookkeeping already call them. Each does nothing until its flow lands, unless it says so.
#include "telephony/coordinator/call_coordinator.h"

#include "telephony/coordinator/coordinator_support.h"

namespace velmora::telephony {

// The answer confirmation's expiry.
void VelmoraCallCoordinator::answerConfirmationDidExpire(const VelmoraCallRecord &, const QUuid &, bool) {}

// The answer command of a call whose INVITE arrived.
void VelmoraCallCoordinator::submitAnswer(const std::shared_ptr<callsystem::AnswerCallAction> &,
                                          const VelmoraCallRecord &)
{
}


}  // namespace velmora::telephony
