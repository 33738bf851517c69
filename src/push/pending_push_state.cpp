/*
 * Classifies push events against a bounded memory of earlier ones and codes that memory as JSON.
 * Each event passes through apply(), which notes its id, records the key of an ended call or fork,
 * and leaves an accepted event pending until removePending() takes it out by id. The ended keys
 * outlive the pending entries, so an incoming event that arrives after its call's end is still
 * recognised. State read by fromJson() is taken as stored; migrateLegacyTerminalCallIds() then
 * fills in lists that an older item lacks.
 */
#include "push/pending_push_state.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace velmora::push {

namespace {

// Cuts from the front, where the oldest entries are: 130 entries with a limit of 128 lose the
// first two.
template <typename List>
void keepNewest(List &list, qsizetype limit)
{
    if (list.size() > limit)
        list.remove(0, list.size() - limit);
}

void appendUnique(std::optional<QStringList> &list, const QString &value)
{
    if (!list)
        list = QStringList();
    // A value already present keeps its place, so repeating it does not make it newer when the
    // list is trimmed.
    if (!list->contains(value))
        list->append(value);
}

// Removes the pending entries of the call, or of one fork of it when `extension` is given.
void removeFromPending(QList<VelmoraPushPayload> &pending, const QString &callKey, const QString *extension)
{
    // A null `extension` matches every fork of the call; an empty text would match only entries
    // without an extension.
    pending.removeIf([&](const VelmoraPushPayload &entry) {
        return entry.callKey() == callKey && (!extension || entry.extension == *extension);
    });
}

QJsonArray textArray(const QStringList &list)
{
    QJsonArray array;
    for (const QString &text : list)
        array.append(text);
    return array;
}

std::optional<QStringList> readTextArray(const QJsonValue &value)
{
    // A missing member arrives here as an undefined value, which is no array and so is refused
    // too.
    if (!value.isArray())
        return std::nullopt;
    QStringList list;
    for (const QJsonValue &item : value.toArray()) {
        // One item that is not text refuses the whole list instead of being skipped.
        if (!item.isString())
            return std::nullopt;
        list.append(item.toString());
    }
    return list;
}

// A member that may be missing: none when absent, false in `ok` when present but not texts.
std::optional<QStringList> readOptionalTextArray(const QJsonObject &object, const char *key, bool &ok)
{
    const QJsonValue value = object.value(QLatin1String(key));
    // An explicit JSON null counts as absent and leaves `ok` as it was.
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    std::optional<QStringList> list = readTextArray(value);
    if (!list)
        ok = false;
    return list;
}

}  // namespace

// An end takes effect even when its event is a repeat: the key is recorded and the call's entries
// leave `pending` before the repeat is answered. For an incoming event the ended keys are checked
// before the repeat, so a redelivery after the end is alreadyTerminal, not duplicate.
VelmoraPendingPushDecision VelmoraPendingPushState::apply(const VelmoraPushPayload &payload)
{
    migrateLegacyTerminalCallIds();

    const bool repeat = seenEventIds.contains(payload.eventId);
    // Must be worked out before the removals below, which can take out this event's own entry; a
    // redelivered end that was still pending is then answered duplicatePending although its entry
    // is gone.
    bool wasPending = false;
    if (repeat) {
        wasPending = std::any_of(pending.begin(), pending.end(),
                                 [&](const VelmoraPushPayload &entry) { return entry.eventId == payload.eventId; });
    } else {
        seenEventIds.append(payload.eventId);
    }
    const auto repeatDecision = [&] {
        return wasPending ? VelmoraPendingPushDecision::duplicatePending : VelmoraPendingPushDecision::duplicate;
    };

    if (payload.type == QLatin1String("incoming")) {
        if ((terminalCallKeys && terminalCallKeys->contains(payload.callKey())) ||
            (cancelledForkKeys && cancelledForkKeys->contains(payload.forkKey()))) {
            trim();
            return VelmoraPendingPushDecision::alreadyTerminal;
        }
        if (repeat)
            return repeatDecision();
        pending.append(payload);
        trim();
        return VelmoraPendingPushDecision::accepted;
    }

    // With an extension only that fork ends: cancelling 101 leaves a pending entry for 102 of the
    // same call. A cancellation without an extension falls to the next branch and ends the whole
    // call.
    if (payload.type == QLatin1String("cancelled") && !payload.extension.isEmpty()) {
        appendUnique(cancelledForkKeys, payload.forkKey());
        removeFromPending(pending, payload.callKey(), &payload.extension);
    } else if (payload.type == QLatin1String("cancelled") || payload.type == QLatin1String("answered") ||
               payload.type == QLatin1String("ended")) {
        appendUnique(terminalCallKeys, payload.callKey());
        removeFromPending(pending, payload.callKey(), nullptr);
    } else {
        return VelmoraPendingPushDecision::duplicate;
    }

    if (repeat) {
        trim();
        return repeatDecision();
    }
    // The end itself becomes pending, after the entries it supersedes were removed, and stays so
    // until the caller has acted on it.
    pending.append(payload);
    trim();
    return VelmoraPendingPushDecision::accepted;
}

void VelmoraPendingPushState::recordLocalTerminal(const VelmoraIncomingAttemptEvidence &evidence,
                                                  const VelmoraIncomingCallIdentity &identity,
                                                  const QString &extension)
{
    if (!identity.tenantId || !evidence.eventId || !evidence.occurredAt)
        return;
    // The local end is dressed as a push so that apply() handles it by the same rules. A later
    // push with this event id is then a repeat, and a late incoming push of the ended call or fork
    // is alreadyTerminal.
    VelmoraPushPayload payload;
    payload.schemaVersion = QStringLiteral("1");
    payload.eventId = *evidence.eventId;
    payload.type = realtime::terminalName(evidence.terminal);
    payload.callId = identity.callId;
    payload.linkedId = identity.centralCallId;
    payload.tenantId = *identity.tenantId;
    payload.extension = extension;
    payload.occurredAt = *evidence.occurredAt;
    apply(payload);
    // apply() has just made the event pending, but nothing is left to handle for it.
    removePending(*evidence.eventId);
}

void VelmoraPendingPushState::removePending(const QString &eventId)
{
    pending.removeIf([&](const VelmoraPushPayload &entry) { return entry.eventId == eventId; });
    trim();
}

// Keys are made from payloads, so an old call id can be converted only while a pending end of that
// call is held; other old ids are dropped. Running it again finds no old ids and merely bounds the
// lists, which is why apply() can call it each time.
void VelmoraPendingPushState::migrateLegacyTerminalCallIds()
{
    const QStringList legacy = terminalCallIds.value_or(QStringList());
    if (!legacy.isEmpty() && !pending.isEmpty()) {
        for (const VelmoraPushPayload &entry : pending) {
            if (!legacy.contains(entry.callId))
                continue;
            if (entry.type == QLatin1String("cancelled") && !entry.extension.isEmpty())
                appendUnique(cancelledForkKeys, entry.forkKey());
            else if (entry.type == QLatin1String("cancelled") || entry.type == QLatin1String("answered") ||
                     entry.type == QLatin1String("ended"))
                appendUnique(terminalCallKeys, entry.callKey());
        }
    }
    terminalCallIds = QStringList();
    if (!terminalCallKeys)
        terminalCallKeys = QStringList();
    if (!cancelledForkKeys)
        cancelledForkKeys = QStringList();
    keepNewest(*terminalCallKeys, keyLimit);
    keepNewest(*cancelledForkKeys, keyLimit);
}

// Forgetting is by age alone: once 128 newer ids have been noted, a redelivery of an old event
// counts as new again.
void VelmoraPendingPushState::trim()
{
    keepNewest(seenEventIds, keyLimit);
    keepNewest(pending, pendingLimit);
    if (terminalCallKeys)
        keepNewest(*terminalCallKeys, keyLimit);
    if (cancelledForkKeys)
        keepNewest(*cancelledForkKeys, keyLimit);
}

QByteArray VelmoraPendingPushState::toJson() const
{
    QJsonArray pendingArray;
    for (const VelmoraPushPayload &entry : pending)
        pendingArray.append(entry.toJson());
    QJsonObject object{{QStringLiteral("pending"), pendingArray},
                       {QStringLiteral("seenEventIds"), textArray(seenEventIds)}};
    // Absent lists are left out, not written as empty ones, so reading the result back gives an
    // equal state.
    if (terminalCallIds)
        object.insert(QStringLiteral("terminalCallIds"), textArray(*terminalCallIds));
    if (terminalCallKeys)
        object.insert(QStringLiteral("terminalCallKeys"), textArray(*terminalCallKeys));
    if (cancelledForkKeys)
        object.insert(QStringLiteral("cancelledForkKeys"), textArray(*cancelledForkKeys));
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<VelmoraPendingPushState> VelmoraPendingPushState::fromJson(const QByteArray &data)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();

    VelmoraPendingPushState state;
    const QJsonValue pendingValue = object.value(QLatin1String("pending"));
    if (!pendingValue.isArray())
        return std::nullopt;
    for (const QJsonValue &item : pendingValue.toArray()) {
        std::optional<VelmoraPushPayload> payload =
            item.isObject() ? VelmoraPushPayload::fromJson(item.toObject()) : std::nullopt;
        // One unreadable entry rejects the whole state; no partly read state is returned.
        if (!payload)
            return std::nullopt;
        state.pending.append(*payload);
    }
    std::optional<QStringList> seen = readTextArray(object.value(QLatin1String("seenEventIds")));
    if (!seen)
        return std::nullopt;
    state.seenEventIds = *seen;
    // The three reads share this flag; one wrongly typed list is enough to clear it.
    bool ok = true;
    state.terminalCallIds = readOptionalTextArray(object, "terminalCallIds", ok);
    state.terminalCallKeys = readOptionalTextArray(object, "terminalCallKeys", ok);
    state.cancelledForkKeys = readOptionalTextArray(object, "cancelledForkKeys", ok);
    if (!ok)
        return std::nullopt;
    return state;
}

}  // namespace velmora::push
