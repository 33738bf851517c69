/*
 * Converts sign-in and refresh answers from JSON and reduces them to the flat session that is
 * stored. AuthResponse::fromJson() reads the service's snake_case keys, the MobileSession
 * constructor checks that answer and copies what is kept, and toJson() and fromJson() carry the
 * session to and from its camel-case stored form. The user in the answer is not carried over.
 */
#include "api/models/mobile_session.h"

#include "api/models/api_error.h"
#include "api/models/json.h"
#include "api/models/server_date.h"
#include "platform/uuid.h"

namespace velmora::api {

AuthResponse::SessionIdentity AuthResponse::SessionIdentity::fromJson(const QJsonObject &object)
{
    json::Reader r(object);
    SessionIdentity s;
    s.id = r.required<QString>("id");
    return s;
}

AuthResponse AuthResponse::fromJson(const QJsonObject &object)
{
    json::Reader r(object);
    AuthResponse a;
    a.access_token = r.required<QString>("access_token");
    a.access_expires_at = r.required<QString>("access_expires_at");
    a.refresh_token = r.required<QString>("refresh_token");
    a.refresh_expires_at = r.required<QString>("refresh_expires_at");
    a.session = r.required<SessionIdentity>("session");
    a.user = r.required<MobileUser>("user");
    a.device = r.required<MobileDevice>("device");
    return a;
}

MobileSession::MobileSession(const AuthResponse &response)
{
    // The checks all come before the first assignment, and a failed one throws, so a rejected
    // answer never yields a half-filled session.
    if (response.access_token.isEmpty() || response.refresh_token.isEmpty())
        throw APIError::invalidResponse();
    const std::optional<QString> &installation = response.device.installation_id;
    if (!installation || !uuid::isStrict(*installation))
        throw APIError::invalidResponse();
    // The parsed instants are only tested here and then dropped; the session keeps the original
    // text.
    if (!parseServerDate(response.access_expires_at) || !parseServerDate(response.refresh_expires_at))
        throw APIError::invalidResponse();

    accessToken = response.access_token;
    accessExpiresAt = response.access_expires_at;
    refreshToken = response.refresh_token;
    refreshExpiresAt = response.refresh_expires_at;
    sessionId = response.session.id;
    deviceId = response.device.id;
    // Dereferencing is valid because the check above threw for an absent id.
    installationId = *installation;
}

MobileSession MobileSession::fromJson(const QJsonObject &object)
{
    // Starts from the default constructor, so the checks made on an AuthResponse do not run for a
    // stored session.
    json::Reader r(object);
    MobileSession s;
    s.accessToken = r.required<QString>("accessToken");
    s.accessExpiresAt = r.required<QString>("accessExpiresAt");
    s.refreshToken = r.required<QString>("refreshToken");
    s.refreshExpiresAt = r.required<QString>("refreshExpiresAt");
    s.sessionId = r.required<QString>("sessionId");
    s.deviceId = r.required<QString>("deviceId");
    s.installationId = r.required<QString>("installationId");
    return s;
}

QJsonObject MobileSession::toJson() const
{
    // These keys must match the ones fromJson() reads, or a stored session can't be read back.
    return json::Writer()
        .put("accessToken", accessToken)
        .put("accessExpiresAt", accessExpiresAt)
        .put("refreshToken", refreshToken)
        .put("refreshExpiresAt", refreshExpiresAt)
        .put("sessionId", sessionId)
        .put("deviceId", deviceId)
        .put("installationId", installationId)
        .object();
}

}  // namespace velmora::api
