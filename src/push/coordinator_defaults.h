// The push side's defaults for two of the call coordinator's replaceable functions (its
// receptionAllowed and incomingAttemptObserved), installed when a push service attaches the
// coordinator.
#pragma once

#include "push/incoming_attempt.h"

#include <QString>

#include <functional>
#include <memory>

namespace velmora::telephony {
class VelmoraCallCoordinator;
}

namespace velmora::push {

class VelmoraDeviceAvailability;
class VelmoraPendingPushStore;
class VelmoraPushService;

// True unless the current device is marked offline.
std::function<bool()> receptionAllowedDefault(VelmoraDeviceAvailability &availability);
// Records a locally learned end of an incoming attempt in the pending-push state.
std::function<void(const VelmoraIncomingCallIdentity &, const QString &extension,
                   const VelmoraIncomingAttemptEvidence &)>
incomingAttemptObservedDefault(VelmoraPendingPushStore &store);

// Sets the coordinator's receptionAllowed (the service's device availability) and
// incomingAttemptObserved (the service's pending-push store, while the service lives).
void installCoordinatorDefaults(telephony::VelmoraCallCoordinator &coordinator,
                                const std::shared_ptr<VelmoraPushService> &service);

}  // namespace velmora::push
