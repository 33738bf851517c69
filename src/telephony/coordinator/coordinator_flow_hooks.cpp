// Entries of call flows that are built in their own files later: the call events and the
// action bookkeeping already call them. Each does nothing until its flow lands, unless it says so.
#include "telephony/coordinator/call_coordinator.h"

#include "telephony/coordinator/coordinator_support.h"

namespace velmora::telephony {

// The answer confirmation's expiry.
void VelmoraCallCoordinator::answerConfirmationDidExpire(const VelmoraCallRecord &, const QUuid &, bool) {}

// The hold flow's own time-out of a hold action.
bool VelmoraCallCoordinator::timeOutHoldAction(const std::shared_ptr<callsystem::SetHeldCallAction> &)
{
    return false;
}

// The answer command of a call whose INVITE arrived.
void VelmoraCallCoordinator::submitAnswer(const std::shared_ptr<callsystem::AnswerCallAction> &,
                                          const VelmoraCallRecord &)
{
}

// The hold confirmation gate's view of a hold cause.
void VelmoraCallCoordinator::applyHoldEngineCause(const VelmoraCallRecord &, const std::optional<QString> &) {}

// The release of a settled hold transition.
void VelmoraCallCoordinator::settleHoldTransition(const VelmoraCallRecord &) {}

}  // namespace velmora::telephony
