// The signalling path as the engine learns it: path reports, the engine's path update and the
// clearing of its path marks, and the reset of the network-change bookkeeping.
#include "telephony/coordinator/call_coordinator.h"

#include "telephony/coordinator/coordinator_support.h"

namespace velmora::telephony {

// Pairs the executor with the admission epoch a command has to carry. currentAdmissionEpoch()
// signals a refusal by throwing; that is turned into the same empty result as a missing executor,
// so the submit methods below simply send nothing.
std::optional<std::pair<std::shared_ptr<VelmoraSipCommandExecutor>, QUuid>> VelmoraCallCoordinator::openExecutor()
{
    std::shared_ptr<VelmoraSipCommandExecutor> executor = commandExecutor();
    if (!executor)
        return std::nullopt;
    try {
        return std::make_pair(std::move(executor), currentAdmissionEpoch());
    } catch (const VelmoraSipCommandExecutorError &) {
        return std::nullopt;
    }
}

void VelmoraCallCoordinator::submitSignallingPathUpdate(bool pathChanged)
{
    const auto open = openExecutor();
    if (!open)
        return;
    const auto &[executor, epoch] = *open;
    // No call belongs to this command, so the epoch also fills the generation argument. The
    // init-capture copies epoch because a structured binding cannot be captured by name before
    // C++20.
    executor->submit(epoch, epoch, std::make_shared<VelmoraSipCommandToken>(),
                     [weak = weak_from_this(), pathChanged, epoch = epoch](SipEngine &engine) {
                         signallingPathOperation(weak, engine, pathChanged, epoch);
                     },
                     {});
}

void VelmoraCallCoordinator::submitClearPathChangeFlags()
{
    const auto open = openExecutor();
    if (!open)
        return;
    const auto &[executor, epoch] = *open;
    executor->submit(epoch, epoch, std::make_shared<VelmoraSipCommandToken>(),
                     [](SipEngine &engine) { runEngineCommand(engine, &SipEngine::clearPathChanges); }, {});
}

// Empties the attempts and marks under the caller's lock_ and hands the attempts back, so that
// cancelAttempts() can run once the lock is released. With networkRecoveryID_ gone, a recovery
// command still queued fails its guard.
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
        // An attempt gets its token once its expiry command has been submitted; one that is still
        // waiting has just the timer.
        if (attempt.timeout)
            attempt.timeout->cancel();
        if (attempt.token)
            attempt.token->cancel();
    }
}

}  // namespace velmora::telephony
