// The SIP credentials of the user's extension as the service sends them.
#pragma once

#include "telephony/sip_account.h"

#include <QJsonObject>
#include <QString>

namespace velmora::api {

// One extension's SIP account (GET "/api/mobile/v1/sip/credentials", inside SIPResponse).
struct SIPCredentials {
    QString number;
    QString tenant;
    QString host;
    qint64 port = 0;
    QString transport;
    QString domain;
    QString username;
    QString authorization_user;
    QString password;
    QString display_name;

    static SIPCredentials fromJson(const QJsonObject &object);
    bool operator==(const SIPCredentials &) const = default;

    // The account the call coordinator can register with. Throws APIError::message with
    // "A configuração SIP recebida não é válida." unless the transport is "tls", the port is
    // 1...65535 and host, username, password, tenant, domain and authorization user are not empty.
    telephony::VelmoraSipAccount validatedAccount() const;
};

// The body of the SIP-credentials request.
struct SIPResponse {
    SIPCredentials credentials;

    static SIPResponse fromJson(const QJsonObject &object);
    bool operator==(const SIPResponse &) const = default;
};

}  // namespace velmora::api
