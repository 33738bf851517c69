// Sessions and contexts for the diagnostics tests.
#pragma once

#include "api/models/account.h"
#include "api/models/mobile_session.h"

#include <optional>

namespace velmora::test {

inline api::MobileSession makeSession(const QString &sessionId, const QString &deviceId, const QString &accessToken,
                                      const QString &refreshToken)
{
    api::MobileSession s;
    s.accessToken = accessToken;
    s.accessExpiresAt = QStringLiteral("2026-03-01T13:00:00Z");
    s.refreshToken = refreshToken;
    s.refreshExpiresAt = QStringLiteral("2026-04-01T12:00:00Z");
    s.sessionId = sessionId;
    s.deviceId = deviceId;
    s.installationId = QStringLiteral("0f0e0d0c-0b0a-4908-8706-050403020100");
    return s;
}

inline api::Tenant makeTenant(qint64 id)
{
    api::Tenant t;
    t.id = id;
    t.name = QStringLiteral("Tenant %1").arg(id);
    t.slug = QStringLiteral("tenant-%1").arg(id);
    return t;
}

inline api::MobileContext makeContext(qint64 userId, const QString &deviceId, std::optional<qint64> userTenant,
                                      std::optional<qint64> selectedTenant)
{
    api::MobileContext c;
    c.user.id = userId;
    c.user.name = QStringLiteral("Ana");
    c.user.email = QStringLiteral("ana@example.test");
    c.user.role = QStringLiteral("agent");
    if (userTenant)
        c.user.tenant = makeTenant(*userTenant);
    c.device.id = deviceId;
    if (selectedTenant)
        c.device.selected_tenant = makeTenant(*selectedTenant);
    return c;
}

}  // namespace velmora::test
