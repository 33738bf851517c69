// The SIP account the call coordinator applies, registers with and keeps in the keychain.
#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

namespace velmora::telephony {

// The SIP account of the user's extension. Its JSON form (keys equal to the field names,
// absent optionals left out) is the stored keychain item; it holds the SIP password.
struct VelmoraSipAccount {
    QString host;
    qint64 port = 0;
    QString transport;
    QString domain;
    QString username;
    QString authorizationUser;
    QString password;
    QString displayName;
    std::optional<QString> tenantId;
    std::optional<QString> extensionNumber;

    static VelmoraSipAccount fromJson(const QJsonObject &object);
    QJsonObject toJson() const;
    bool operator==(const VelmoraSipAccount &) const = default;
};

}  // namespace velmora::telephony
