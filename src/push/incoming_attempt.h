// Who an incoming call attempt is and how it ended elsewhere: the values the pending-push state
// records local ends with. The call coordinator keeps records of the same shape (its incoming
// identity; the realtime feed supplies the evidence); once both live in one build these become
// aliases of those.
#pragma once

#include <QString>

#include <optional>

namespace velmora::push {

// The engine's call id and, when known, the service's call id and tenant.
struct VelmoraIncomingCallIdentity {
    QString callId;
    std::optional<QString> centralCallId;
    std::optional<QString> tenantId;

    bool operator==(const VelmoraIncomingCallIdentity &) const = default;
};

// How a ringing attempt ended.
enum class VelmoraIncomingAttemptTerminal { cancelled, answered, ended };

// "cancelled", "answered" or "ended".
QString rawValue(VelmoraIncomingAttemptTerminal terminal);
// The terminal of its raw value; none for any other text.
std::optional<VelmoraIncomingAttemptTerminal> incomingAttemptTerminal(const QString &raw);

// Proof that an attempt has ended, as the realtime feed learns it.
struct VelmoraIncomingAttemptEvidence {
    VelmoraIncomingAttemptTerminal terminal = VelmoraIncomingAttemptTerminal::ended;
    std::optional<QString> eventId;
    std::optional<QString> occurredAt;

    bool operator==(const VelmoraIncomingAttemptEvidence &) const = default;
};

}  // namespace velmora::push
