#include "push/coordinator_defaults.h"

#include "push/device_availability.h"
#include "push/pending_push_store.h"

namespace velmora::push {

std::function<bool()> receptionAllowedDefault(VelmoraDeviceAvailability &availability)
{
    return [&availability] { return !availability.isCurrentDeviceOffline(); };
}

std::function<void(const VelmoraIncomingCallIdentity &, const QString &, const VelmoraIncomingAttemptEvidence &)>
incomingAttemptObservedDefault(VelmoraPendingPushStore &store)
{
    return [&store](const VelmoraIncomingCallIdentity &identity, const QString &extension,
                    const VelmoraIncomingAttemptEvidence &evidence) {
        store.update([&](VelmoraPendingPushState &state) { state.recordLocalTerminal(evidence, identity, extension); });
    };
}

}  // namespace velmora::push
