// A call coordinator for the push service's tests: no signalling path source and no realtime
// feed; its call system plays no ringtone and takes no sleep inhibitor, and shows the desktop
// notification of a ringing call only when `notify` is set. Not started.
#pragma once

#include "storage/keychain_store.h"
#include "telephony/coordinator/call_coordinator.h"

#include <memory>

namespace velmora::test {

inline std::shared_ptr<telephony::VelmoraCallCoordinator>
makePushTestCoordinator(storage::VelmoraKeychainStore &keychain, bool notify)
{
    telephony::VelmoraCallCoordinator::Fixed fixed;
    fixed.keychain = &keychain;
    fixed.adjustProviderConfiguration = [notify](callsystem::ProviderConfiguration &configuration) {
        configuration.showsIncomingCallNotification = notify;
        configuration.playsRingtone = false;
        configuration.inhibitsSleep = false;
    };
    auto coordinator = telephony::VelmoraCallCoordinator::make(fixed);
    coordinator->injected.makeSignallingPathSource = nullptr;
    coordinator->injected.checkIncomingTerminal = nullptr;
    coordinator->injected.watchIncomingRealtime = nullptr;
    return coordinator;
}

}  // namespace velmora::test
