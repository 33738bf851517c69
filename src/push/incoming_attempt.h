// Who an incoming call attempt is and how it ended elsewhere: the realtime feed's types, which
// the call coordinator and the pending-push state share.
#pragma once

#include "realtime/incoming_attempt_evidence.h"

#include <QString>

#include <optional>

namespace velmora::push {

using VelmoraIncomingCallIdentity = realtime::VelmoraIncomingCallIdentity;
using VelmoraIncomingAttemptTerminal = realtime::VelmoraIncomingAttemptTerminal;
using VelmoraIncomingAttemptEvidence = realtime::VelmoraIncomingAttemptEvidence;

// The terminal of its raw value ("cancelled", "answered", "ended"); none for any other text.
std::optional<VelmoraIncomingAttemptTerminal> incomingAttemptTerminal(const QString &raw);

}  // namespace velmora::push
