/*
 * Builds the two functions that connect the call coordinator to the push service: one answers
 * whether calls may be received, the other writes a locally observed end of a call into the
 * pending-push store. Installing them replaces whatever the coordinator held in those two places.
 */
#include "push/coordinator_defaults.h"

#include "push/device_availability.h"
#include "push/pending_push_store.h"
#include "push/push_service.h"

#include "telephony/coordinator/call_coordinator.h"

namespace velmora::push {

// The returned function keeps a plain reference, so `availability` must outlive it. It asks again
// on each call, so a changed marker counts at once.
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

void installCoordinatorDefaults(telephony::VelmoraCallCoordinator &coordinator,
                                const std::shared_ptr<VelmoraPushService> &service)
{
    coordinator.injected.receptionAllowed = receptionAllowedDefault(service->deviceAvailability());
    // The weak pointer does not keep the service alive. Once the service is gone the observation
    // is dropped; otherwise `self` holds it until the recording returns.
    coordinator.injected.incomingAttemptObserved =
        [weak = std::weak_ptr<VelmoraPushService>(service)](const telephony::VelmoraIncomingCallIdentity &identity,
                                                             const QString &extension,
                                                             const VelmoraIncomingAttemptEvidence &evidence) {
            if (const std::shared_ptr<VelmoraPushService> self = weak.lock())
                incomingAttemptObservedDefault(self->pendingStore())(identity, extension, evidence);
        };
}

}  // namespace velmora::push
