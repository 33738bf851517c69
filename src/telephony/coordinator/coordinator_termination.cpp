// Process termination: admission closed, the path source stopped and the engine given at most
// a second to reject or hang up the calls while the main thread waits.
#include "telephony/coordinator/call_coordinator.h"

#include "telephony/coordinator/coordinator_support.h"

namespace velmora::telephony {

using coordinator::logTelephony;
using coordinator::requireMainThread;

VelmoraSipCommandExecutor::TerminationResult VelmoraCallCoordinator::prepareForProcessTermination(double timeout)
{
    requireMainThread("prepareForProcessTermination(timeout:)");
    std::optional<LogoutBatch> batch;
    std::shared_ptr<VelmoraSipCommandExecutor> executor;
    {
        VelmoraCoordinatorLockGuard guard(lock_);
        batch = closeAdmissionAndCollectCalls(guard.held());
        executor = commandExecutor_;
    }
    if (!batch || !executor)
        return VelmoraSipCommandExecutor::TerminationResult::unavailable;
    if (signallingPathMonitor_)
        signallingPathMonitor_->cancel();

    const qint64 count = static_cast<qint64>(batch->calls.size());
    const VelmoraSipCommandExecutor::TerminationResult result =
        executor->drainForTermination(batch->epoch, timeout, engineCleanupOperation(std::move(batch->calls)));
    logTelephony(QStringLiteral("sip.process-termination result=%1 calls=%2")
                     .arg(VelmoraSipCommandExecutor::rawValue(result))
                     .arg(count));
    finishRingingLeases(VelmoraIncomingExecutionLease::FinishReason::sessionEnded);
    return result;
}

}  // namespace velmora::telephony
