// VelmoraPushPayload: one telephony event carried by a push, read strictly from the push's
// user info; its call and fork keys, its coded form and the user info it is announced with.
#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

namespace velmora::push {

struct VelmoraPushPayload {
    // The caller shown when the event names none.
    static QString privateNumberText() { return QStringLiteral("Número privado"); }

    QString schemaVersion;
    QString eventId;
    QString type;  // "incoming", "answered", "cancelled" or "ended"
    QString callId;
    std::optional<QString> linkedId;
    QString tenantId;
    QString extension;  // may be empty when `queue` is present
    std::optional<QString> queue;
    QString callerNumber;
    std::optional<QString> displayName;
    QString occurredAt;  // as it arrived, never parsed

    // The event in a push's user info (at top level or under "data"), or none when it holds no
    // valid event. Non-text keys and values count as absent; no side effects.
    static std::optional<VelmoraPushPayload> decode(const QVariantMap &userInfo);

    // Each part as its UTF-8 byte length, ":" and the part; the pieces joined with "|".
    static QString compositeKey(const QStringList &parts);
    // Tenant and correlation (linked id, else call id).
    QString callKey() const;
    // Tenant, correlation and extension.
    QString forkKey() const;
    // linkedId when present, else callId.
    const QString &correlation() const { return linkedId ? *linkedId : callId; }

    // The user info of "velmora.app.pushReceived": every field's text, the three optional
    // ones only when present.
    QVariantMap notificationUserInfo() const;

    // The coded form kept with the pending-push state; none unless the eight required keys
    // are texts (no other check is made).
    QJsonObject toJson() const;
    static std::optional<VelmoraPushPayload> fromJson(const QJsonObject &object);

    bool operator==(const VelmoraPushPayload &) const = default;
};

}  // namespace velmora::push
