// The signalling path as the engine learns it: path reports, the engine's path update and the
// clearing of its path marks, and the reset of the network-change bookkeeping.
#include "telephony/coordinator/call_coordinator.h"

#include "telephony/coordinator/coordinator_support.h"

namespace velmora::telephony {

void VelmoraCallCoordinator::submitSignallingPathUpdate(bool pathChanged)
{
    const std::shared_ptr<VelmoraSipCommandExecutor> executor = commandExecutor();
    if (!executor)
        return;
    QUuid epoch;
    try {
        epoch = currentAdmissionEpoch();
    } catch (const VelmoraSipCommandExecutorError &) {
        return;
    }
    executor->submit(epoch, epoch, std::make_shared<VelmoraSipCommandToken>(),
                     [weak = weak_from_this(), pathChanged, epoch](SipEngine &engine) {
                         signallingPathOperation(weak, engine, pathChanged, epoch);
                     },
                     {});
}

void VelmoraCallCoordinator::submitClearPathChangeFlags()
{
    const std::shared_ptr<VelmoraSipCommandExecutor> executor = commandExecutor();
    if (!executor)
        return;
    QUuid epoch;
    try {
        epoch = currentAdmissionEpoch();
    } catch (const VelmoraSipCommandExecutorError &) {
        return;
    }
    executor->submit(epoch, epoch, std::make_shared<VelmoraSipCommandToken>(),
                     [](SipEngine &engine) { engine.clearPathChanges(); }, {});
}

std::vector<VelmoraOutgoingNetworkAttempt> VelmoraCallCoordinator::cancelOutgoingNetworkAttempts(const VelmoraLockHeld &)
{
    std::vector<VelmoraOutgoingNetworkAttempt> attempts;
    for (auto &entry : outgoingNetworkAttempts_)
        attempts.push_back(std::move(entry.second));
    outgoingNetworkAttempts_.clear();
    networkRecoveryID_.reset();
    changedIncomingPaths_.clear();
    activeHandoverID_.reset();
    changedActivePaths_.clear();
    return attempts;
}

void VelmoraCallCoordinator::cancelAttempts(std::vector<VelmoraOutgoingNetworkAttempt> &attempts)
{
    for (VelmoraOutgoingNetworkAttempt &attempt : attempts) {
        if (attempt.timeout)
            attempt.timeout->cancel();
        if (attempt.token)
            attempt.token->cancel();
    }
}

}  // namespace velmora::telephony
