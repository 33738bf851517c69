// Proof that a ringing incoming call attempt ended elsewhere, and who that attempt is. The call
// coordinator asks the realtime feed for it (IncomingRealtime::terminalEvidence and
// incomingAttemptEvidence); the push side records it.
#pragma once

#include <QString>

#include <optional>

namespace velmora::realtime {

// Who an incoming call is: the engine's call id and, when known, the service's call id and
// tenant. The call coordinator's identity extends this one.
struct VelmoraIncomingCallIdentity {
    QString callId;
    std::optional<QString> centralCallId;
    std::optional<QString> tenantId;

    bool operator==(const VelmoraIncomingCallIdentity &) const = default;
};

// How an incoming attempt ended; the feed only ever reports `ended`.
enum class VelmoraIncomingAttemptTerminal { cancelled, answered, ended };

// "cancelled", "answered" or "ended".
QString terminalName(VelmoraIncomingAttemptTerminal terminal);

struct VelmoraIncomingAttemptEvidence {
    VelmoraIncomingAttemptTerminal terminal = VelmoraIncomingAttemptTerminal::ended;
    std::optional<QString> eventId;
    std::optional<QString> occurredAt;

    bool operator==(const VelmoraIncomingAttemptEvidence &) const = default;
};

}  // namespace velmora::realtime
