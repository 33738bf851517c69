// Installing the SIP engine: a new executor under a new admission epoch.
#include "telephony/coordinator/call_coordinator.h"

#include "platform/uuid.h"
#include "telephony/coordinator/coordinator_support.h"

namespace velmora::telephony {

void VelmoraCallCoordinator::install(std::shared_ptr<SipEngine> engine, const std::optional<VelmoraSipAccount> &)
{
    coordinator::requireMainThread("install(engine:account:)");
    const QUuid epoch = uuid::generate();
    auto executor = std::make_shared<VelmoraSipCommandExecutor>(engine, VelmoraSipCommandExecutor::commandQueueLabel,
                                                                epoch);
    std::shared_ptr<VelmoraSipCommandExecutor> previous;
    {
        VelmoraCoordinatorLockGuard guard(lock_);
        previous = std::move(commandExecutor_);
        engine_ = engine;
        commandExecutor_ = executor;
        commandAdmissionOpen_ = true;
        commandAdmissionEpoch_ = epoch;
    }
    if (engine)
        engine->setDelegate(std::weak_ptr<SipEngineDelegate>(shared_from_this()));
}

}  // namespace velmora::telephony
