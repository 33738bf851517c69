// What a provider supports and how it alerts; fixed when the provider is made.
#pragma once

#include "telephony/call_update.h"

#include <QString>

#include <chrono>
#include <set>

namespace velmora::callsystem {

struct ProviderConfiguration {
    QString localizedName;
    bool supportsVideo = false;
    int maximumCallsPerCallGroup = 1;
    int maximumCallGroups = 4;
    std::set<telephony::CallHandle::Type> supportedHandleTypes{telephony::CallHandle::Type::PhoneNumber,
                                                               telephony::CallHandle::Type::Generic};
    bool includesCallsInRecents = false;

    // How long the delegate has to settle a delivered action before it times out.
    std::chrono::milliseconds actionTimeout{45'000};
    // A desktop notification with "Atender"/"Recusar" for every reported incoming call.
    bool showsIncomingCallNotification = true;
    // A looping ringtone through the sound server while an incoming call rings.
    bool playsRingtone = true;
    // A sleep inhibitor of the login manager while a call rings or is up.
    bool inhibitsSleep = true;
};

}  // namespace velmora::callsystem
