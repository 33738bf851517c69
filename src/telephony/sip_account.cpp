/*
 * Maps the SIP account to its JSON form and back under the same keys. A new field has to be added
 * to both functions, or it is lost when the stored item is read again.
 */
#include "telephony/sip_account.h"

#include "api/models/json.h"

namespace velmora::telephony {

VelmoraSipAccount VelmoraSipAccount::fromJson(const QJsonObject &object)
{
    json::Reader r(object);
    VelmoraSipAccount a;
    a.host = r.required<QString>("host");
    a.port = r.required<qint64>("port");
    a.transport = r.required<QString>("transport");
    a.domain = r.required<QString>("domain");
    a.username = r.required<QString>("username");
    a.authorizationUser = r.required<QString>("authorizationUser");
    a.password = r.required<QString>("password");
    a.displayName = r.required<QString>("displayName");
    // These two alone may be absent, which leaves the optional without a value.
    a.tenantId = r.optional<QString>("tenantId");
    a.extensionNumber = r.optional<QString>("extensionNumber");
    return a;
}

QJsonObject VelmoraSipAccount::toJson() const
{
    // The password is written as it is, because fromJson() requires it when the stored item is
    // read.
    return json::Writer()
        .put("host", host)
        .put("port", port)
        .put("transport", transport)
        .put("domain", domain)
        .put("username", username)
        .put("authorizationUser", authorizationUser)
        .put("password", password)
        .put("displayName", displayName)
        .put("tenantId", tenantId)
        .put("extensionNumber", extensionNumber)
        .object();
}

}  // namespace velmora::telephony
