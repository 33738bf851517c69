/*
 * Reads the extension's SIP credentials from JSON and turns them into the account the telephony
 * code takes. Reading does not judge the values; validatedAccount() does that when the account is
 * asked for, and throws instead of returning a partly usable one.
 */
#include "api/models/sip_credentials.h"

#include "api/models/api_error.h"
#include "api/models/json.h"

namespace velmora::api {

SIPCredentials SIPCredentials::fromJson(const QJsonObject &object)
{
    json::Reader r(object);
    SIPCredentials c;
    c.number = r.required<QString>("number");
    c.tenant = r.required<QString>("tenant");
    c.host = r.required<QString>("host");
    // Read as 64 bits, so a number such as 70000 arrives unchanged and the range check in
    // validatedAccount() can refuse it.
    c.port = r.required<qint64>("port");
    c.transport = r.required<QString>("transport");
    c.domain = r.required<QString>("domain");
    c.username = r.required<QString>("username");
    c.authorization_user = r.required<QString>("authorization_user");
    c.password = r.required<QString>("password");
    c.display_name = r.required<QString>("display_name");
    return c;
}

telephony::VelmoraSipAccount SIPCredentials::validatedAccount() const
{
    // The engine refuses an empty domain or authorization user as well; refusing them here
    // gives the user this message instead of an unexplained engine error.
    const bool usable = transport == QLatin1String("tls") && port >= 1 && port <= 65535 && !host.isEmpty() &&
                        !username.isEmpty() && !password.isEmpty() && !tenant.isEmpty() && !domain.isEmpty() &&
                        !authorization_user.isEmpty();
    // The transport comparison is exact, so "TLS" is refused too. The extension number and display
    // name are not part of the test and may be empty.
    if (!usable)
        throw APIError::message(QStringLiteral("A configuração SIP recebida não é válida."));

    telephony::VelmoraSipAccount account;
    account.host = host;
    account.port = port;
    account.transport = transport;
    account.domain = domain;
    account.username = username;
    account.authorizationUser = authorization_user;
    account.password = password;
    account.displayName = display_name;
    // Two members change name on the way: tenant becomes tenantId and number becomes
    // extensionNumber.
    account.tenantId = tenant;
    account.extensionNumber = number;
    return account;
}

SIPResponse SIPResponse::fromJson(const QJsonObject &object)
{
    json::Reader r(object);
    SIPResponse s;
    s.credentials = r.required<SIPCredentials>("credentials");
    return s;
}

}  // namespace velmora::api
