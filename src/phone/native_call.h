// The values that cross between the phone model and its call driver: one call, one audio
// output and the commands the driver runs.
#pragma once

#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace velmora::phone {

// One call as the phone model and the screens see it; identified by `id`, compared field by field.
struct NativeCall {
    QString id;
    QString state;  // "incoming", "dialing", "ringing", "active", "held" or another coordinator state
    std::optional<QString> startedAtIso;
    std::optional<QString> centralCallId;
    std::optional<QString> tenantId;
    QString direction = QStringLiteral("outgoing");
    QString from;
    QString to;
    bool muted = false;
    bool answerRequested = false;
    bool locallyHeld = false;
    bool remotelyHeld = false;
    bool holdMediaReady = true;

    bool operator==(const NativeCall &) const = default;

    // The call of a coordinator snapshot; none without a text "callId" or "state". A value of
    // the wrong type counts as absent and takes its default.
    static std::optional<NativeCall> fromSnapshot(const QVariantMap &snapshot);

    // The short Portuguese status shown beside the call.
    QString statusText() const;
    // The exchange's call id trimmed, or `id` when that leaves nothing (the key of call notes).
    QString canonicalCallId() const;
};

// A selectable audio output; identified by `id`, compared field by field.
struct AudioOutput {
    QString id;
    QString label;
    QString kind;

    bool operator==(const AudioOutput &) const = default;

    // The output of one entry of the coordinator's outputs snapshot; none without a text "id".
    // The label falls back to the id, the kind to empty.
    static std::optional<AudioOutput> fromSnapshot(const QVariantMap &entry);
};

// A command the call driver runs on one call.
struct CallCommand {
    enum class Kind { answer, end, mute, hold, dtmf };

    Kind kind = Kind::end;
    QString callId;
    bool flag = false;  // mute: mute (true) or unmute; hold: hold (true) or resume
    QString digits;     // dtmf

    static CallCommand answer(const QString &callId) { return {Kind::answer, callId, false, {}}; }
    static CallCommand end(const QString &callId) { return {Kind::end, callId, false, {}}; }
    static CallCommand mute(const QString &callId, bool muted) { return {Kind::mute, callId, muted, {}}; }
    static CallCommand hold(const QString &callId, bool held) { return {Kind::hold, callId, held, {}}; }
    static CallCommand dtmf(const QString &callId, const QString &digits) { return {Kind::dtmf, callId, false, digits}; }

    bool operator==(const CallCommand &) const = default;
};

}  // namespace velmora::phone

Q_DECLARE_METATYPE(velmora::phone::NativeCall)
