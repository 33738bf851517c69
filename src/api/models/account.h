// The signed-in user's account records: tenant, user, extensions, device and push tokens,
// and the generic bodies of the service (a plain message, an empty result).
#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>
#include <vector>

namespace velmora::api {

// A tenant (team) of the service; `slug` is the identifier sent with tenant-scoped requests.
struct Tenant {
    qint64 id = 0;
    QString name;
    QString slug;

    static Tenant fromJson(const QJsonObject &object);
    QJsonObject toJson() const;
    bool operator==(const Tenant &) const = default;
};

// One extension of the signed-in user.
struct UserExtension {
    QString id;
    std::optional<qint64> database_id;
    std::optional<QString> tenant;
    std::optional<QString> number;
    std::optional<QString> kind;
    std::optional<QString> display_name;

    static UserExtension fromJson(const QJsonObject &object);
    QJsonObject toJson() const;
    bool operator==(const UserExtension &) const = default;
};

// One push token that the service holds for this device.
struct MobilePushTokenMetadata {
    QString id;
    QString provider;
    QString purpose;
    QString environment;
    std::optional<QString> invalidated_at;

    static MobilePushTokenMetadata fromJson(const QJsonObject &object);
    QJsonObject toJson() const;
    bool operator==(const MobilePushTokenMetadata &) const = default;
};

// The service's record of this installation.
struct MobileDevice {
    // The extension chosen for this device.
    struct PreferredExtension {
        qint64 id = 0;
        QString number;

        static PreferredExtension fromJson(const QJsonObject &object);
        QJsonObject toJson() const;
        bool operator==(const PreferredExtension &) const = default;
    };

    QString id;
    std::optional<QString> installation_id;
    std::optional<Tenant> selected_tenant;
    std::optional<PreferredExtension> preferred_extension;
    std::optional<std::vector<MobilePushTokenMetadata>> push_tokens;

    static MobileDevice fromJson(const QJsonObject &object);
    QJsonObject toJson() const;
    bool operator==(const MobileDevice &) const = default;
};

// The signed-in user.
struct MobileUser {
    qint64 id = 0;
    QString name;
    QString email;
    QString role;
    std::optional<Tenant> tenant;
    std::optional<std::vector<UserExtension>> extensions;

    static MobileUser fromJson(const QJsonObject &object);
    QJsonObject toJson() const;
    bool operator==(const MobileUser &) const = default;
};

// The signed-in user's context (GET "/api/mobile/v1/auth/me", preferred-extension change).
struct MobileContext {
    MobileUser user;
    MobileDevice device;

    static MobileContext fromJson(const QJsonObject &object);
    bool operator==(const MobileContext &) const = default;
};

// The body of a push-token registration.
struct PushTokenResponse {
    MobilePushTokenMetadata push_token;

    static PushTokenResponse fromJson(const QJsonObject &object);
    bool operator==(const PushTokenResponse &) const = default;
};

// A body carrying only a message: password recovery answers and every failed request.
struct APIMessage {
    std::optional<QString> message;

    static APIMessage fromJson(const QJsonObject &object);
    bool operator==(const APIMessage &) const = default;
};

// The result of requests that answer no data: any well-formed JSON value is accepted.
struct EmptyResponse {
    static EmptyResponse fromJsonValue(const QJsonValue &) { return EmptyResponse(); }
    bool operator==(const EmptyResponse &) const = default;
};

}  // namespace velmora::api
