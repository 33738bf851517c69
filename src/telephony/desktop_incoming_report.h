// The desktop incoming-call report: an INVITE that no push announced, offered by the engine,
// checked against the coordinator's state, the stored session and the applied SIP account,
// then reported to the call system through the coordinator, or refused with 486.
#pragma once

#include "api/models/mobile_session.h"
#include "telephony/call_coordinator_interface.h"
#include "telephony/sip_engine.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace velmora::telephony {

// An INVITE as the engine offers it.
struct DesktopIncomingOffer {
    QString callId;       // the engine's fresh call id
    QString linkedId;     // the INVITE's "X-Velmora-Linked-ID"
    QString number;       // the caller's number; empty when the caller sent none
    QString accountUser;  // user and host of the engine's own account
    QString accountHost;
};

// What the report reads besides the coordinator.
struct DesktopIncomingReportEnvironment {
    // The application's microphone permission.
    std::function<bool()> microphonePermissionGranted;
    // The stored session, or none; throws when it cannot be read.
    std::function<std::optional<api::MobileSession>()> loadSession;

    // The application's: the permission counts as granted (the desktop grants the microphone
    // to every program), the session comes from the keychain's session vault.
    static DesktopIncomingReportEnvironment standard();
};

// The name shown for a caller without a number.
QString privateNumberDisplayName();

// Main queue only. `adapter` is the engine that offered the call. Ends without action when the
// coordinator's engine is not `adapter`, it has no command executor or admission is closed
// (the engine then answers 480 when its invite timer ends). Every failed check refuses the
// call: reject() submitted through the coordinator's executor under the current admission
// epoch, which the engine answers 486 "Busy Here". A call that passes and that the coordinator
// knows already (announced before its INVITE: admitted or being declined, same tenant and
// correlation) is claimed under that call's id and not reported again; any other is admitted
// and reported to the call system; the coordinator's report completion decides what follows.
void reportDesktopIncomingCall(const DesktopIncomingOffer &offer, const std::shared_ptr<SipEngine> &adapter,
                               const std::shared_ptr<VelmoraCallCoordinatorInterface> &coordinator,
                               const DesktopIncomingReportEnvironment &environment);

}  // namespace velmora::telephony
