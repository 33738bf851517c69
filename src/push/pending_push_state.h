// VelmoraPendingPushState: what the push handler remembers across deliveries (events seen,
// calls and forks that ended, events still being handled) and the rules that classify a newly
// applied event. A value; the store keeps one behind its lock.
#pragma once

#include "push/incoming_attempt.h"
#include "push/push_payload.h"

#include <QByteArray>
#include <QList>
#include <QStringList>

#include <optional>

namespace velmora::push {

// How an applied event relates to what was known before it.
enum class VelmoraPendingPushDecision {
    accepted,          // a new event, now pending
    duplicate,         // seen before and no longer pending
    duplicatePending,  // seen before and an event with its id was pending when it arrived
    alreadyTerminal,   // an incoming event of a call or fork that has already ended
};

struct VelmoraPendingPushState {
    static constexpr qsizetype pendingLimit = 32;
    static constexpr qsizetype keyLimit = 128;

    // Each list oldest first.
    QList<VelmoraPushPayload> pending;
    QStringList seenEventIds;
    std::optional<QStringList> terminalCallIds = QStringList();  // an earlier format's; emptied on migration
    std::optional<QStringList> terminalCallKeys = QStringList();
    std::optional<QStringList> cancelledForkKeys = QStringList();

    // Applies one event and classifies it.
    VelmoraPendingPushDecision apply(const VelmoraPushPayload &payload);
    // Remembers an end learned locally (its key, its event id as seen) without leaving it
    // pending. Nothing happens without a tenant, an event id or a time.
    void recordLocalTerminal(const VelmoraIncomingAttemptEvidence &evidence, const VelmoraIncomingCallIdentity &identity,
                             const QString &extension);
    // Removes every pending event with the id, then bounds the lists.
    void removePending(const QString &eventId);
    // Turns the earlier format's ended call ids into call and fork keys.
    void migrateLegacyTerminalCallIds();
    // Drops the oldest entries beyond the bounds.
    void trim();

    // The coded form (a JSON object); fromJson gives none when "pending" or "seenEventIds" is
    // missing or any member has the wrong type.
    QByteArray toJson() const;
    static std::optional<VelmoraPendingPushState> fromJson(const QByteArray &data);

    bool operator==(const VelmoraPendingPushState &) const = default;
};

}  // namespace velmora::push
