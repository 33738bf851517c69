// The push side's defaults for two of the call coordinator's replaceable functions; whoever
// builds the coordinator installs them (its receptionAllowed and incomingAttemptObserved).
#pragma once

#include "push/incoming_attempt.h"

#include <QString>

#include <functional>

namespace velmora::push {

class VelmoraDeviceAvailability;
class VelmoraPendingPushStore;

// True unless the current device is marked offline.
std::function<bool()> receptionAllowedDefault(VelmoraDeviceAvailability &availability);
// Records a locally learned end of an incoming attempt in the pending-push state.
std::function<void(const VelmoraIncomingCallIdentity &, const QString &extension,
                   const VelmoraIncomingAttemptEvidence &)>
incomingAttemptObservedDefault(VelmoraPendingPushStore &store);

}  // namespace velmora::push
