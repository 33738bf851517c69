// NativeCall, AudioOutput: conversion from the coordinator's snapshots and the status texts.
#include "phone/native_call.h"

namespace velmora::phone {

namespace {

// The type check is strict: a number 42 counts as absent and is not turned into "42". An empty
// text is still present.
std::optional<QString> textOf(const QVariantMap &map, const char *key)
{
    const auto it = map.constFind(QLatin1String(key));
    if (it == map.constEnd() || it->typeId() != QMetaType::QString)
        return std::nullopt;
    return it->toString();
}

std::optional<bool> flagOf(const QVariantMap &map, const char *key)
{
    const auto it = map.constFind(QLatin1String(key));
    if (it == map.constEnd() || it->typeId() != QMetaType::Bool)
        return std::nullopt;
    return it->toBool();
}

}  // namespace

std::optional<NativeCall> NativeCall::fromSnapshot(const QVariantMap &snapshot)
{
    const std::optional<QString> id = textOf(snapshot, "callId");
    const std::optional<QString> state = textOf(snapshot, "state");
    // Only absence or a wrong type rejects the snapshot; an empty id or state is accepted.
    if (!id || !state)
        return std::nullopt;
    NativeCall call;
    call.id = *id;
    call.state = *state;
    call.startedAtIso = textOf(snapshot, "startedAtIso");
    call.centralCallId = textOf(snapshot, "centralCallId");
    call.tenantId = textOf(snapshot, "tenantId");
    call.direction = textOf(snapshot, "direction").value_or(QStringLiteral("outgoing"));
    call.from = textOf(snapshot, "from").value_or(QString());
    call.to = textOf(snapshot, "to").value_or(QString());
    call.muted = flagOf(snapshot, "muted").value_or(false);
    call.answerRequested = flagOf(snapshot, "answerRequested").value_or(false);
    // Needs call.state set first. A "held" snapshot without the flag counts as held by this side,
    // so it reads "Em espera".
    call.locallyHeld = flagOf(snapshot, "locallyHeld").value_or(call.state == QLatin1String("held"));
    call.remotelyHeld = flagOf(snapshot, "remotelyHeld").value_or(false);
    // Without the flag the media counts as settled; a false default would show a held call as
    // still changing.
    call.holdMediaReady = flagOf(snapshot, "holdMediaReady").value_or(true);
    return call;
}

QString NativeCall::statusText() const
{
    // A requested answer hides "incoming" and "ringing" until the call connects, after which the
    // real state shows.
    const bool connected = state == QLatin1String("active") || state == QLatin1String("held");
    if (answerRequested && !connected)
        return QString::fromUtf8("A atender…");
    if (state == QLatin1String("incoming"))
        return QStringLiteral("Chamada recebida");
    if (state == QLatin1String("dialing"))
        return QString::fromUtf8("A ligar…");
    if (state == QLatin1String("ringing"))
        return QString::fromUtf8("A chamar…");
    if (state == QLatin1String("active"))
        return QStringLiteral("Em chamada");
    // Any state not named in this method ends here, "failed" included.
    if (state != QLatin1String("held"))
        return QString::fromUtf8("A terminar…");
    // The state is "held" from here on, and locallyHeld gives the direction of the unfinished
    // change: true is going on hold, false is resuming.
    if (!holdMediaReady)
        return locallyHeld ? QString::fromUtf8("A colocar em espera…") : QString::fromUtf8("A retomar áudio…");
    // When both sides hold, the call reads as held by this side.
    if (remotelyHeld && !locallyHeld)
        return QStringLiteral("Em espera pela outra pessoa");
    return QStringLiteral("Em espera");
}

QString NativeCall::canonicalCallId() const
{
    // " 77 " gives "77", while a text of blanks falls through to the id.
    if (centralCallId) {
        const QString trimmed = centralCallId->trimmed();
        if (!trimmed.isEmpty())
            return trimmed;
    }
    return id;
}

std::optional<AudioOutput> AudioOutput::fromSnapshot(const QVariantMap &entry)
{
    const std::optional<QString> id = textOf(entry, "id");
    if (!id)
        return std::nullopt;
    return AudioOutput{*id, textOf(entry, "label").value_or(*id), textOf(entry, "kind").value_or(QString())};
}

}  // namespace velmora::phone
