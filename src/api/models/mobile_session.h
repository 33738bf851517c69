// The answer of sign-in and refresh, and the session the application keeps from it.
#pragma once

#include "api/models/account.h"

#include <QJsonObject>
#include <QString>

namespace velmora::api {

// The body of sign-in (POST "/api/mobile/v1/auth/login") and refresh ("/auth/refresh").
struct AuthResponse {
    // The service's session.
    struct SessionIdentity {
        QString id;

        static SessionIdentity fromJson(const QJsonObject &object);
        bool operator==(const SessionIdentity &) const = default;
    };

    QString access_token;
    QString access_expires_at;
    QString refresh_token;
    QString refresh_expires_at;
    SessionIdentity session;
    MobileUser user;
    MobileDevice device;

    static AuthResponse fromJson(const QJsonObject &object);
    bool operator==(const AuthResponse &) const = default;
};

// The signed-in session, kept as JSON in the keychain (keys in lower camel case). The expiries
// stay the service's text; parseServerDate() turns them into instants.
struct MobileSession {
    QString accessToken;
    QString accessExpiresAt;
    QString refreshToken;
    QString refreshExpiresAt;
    QString sessionId;
    QString deviceId;
    QString installationId;

    MobileSession() = default;
    // The session of a sign-in or refresh answer; throws APIError::invalidResponse() when the
    // tokens are empty, the device's installation id is missing or not a UUID, or an expiry
    // is not a service timestamp.
    explicit MobileSession(const AuthResponse &response);

    static MobileSession fromJson(const QJsonObject &object);
    QJsonObject toJson() const;
    bool operator==(const MobileSession &) const = default;
};

}  // namespace velmora::api
