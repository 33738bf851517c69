// Sessions, contexts and queue helpers for the diagnostics tests.
#pragma once

#include "diagnostics/mobile_diagnostics.h"

#include "api/models/account.h"
#include "api/models/mobile_session.h"

#include <QJsonObject>

#include <chrono>
#include <memory>
#include <optional>
#include <semaphore>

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

// The context as GET "/api/mobile/v1/auth/me" returns it.
inline QJsonObject contextJson(const api::MobileContext &c)
{
    QJsonObject o;
    o.insert("user", c.user.toJson());
    o.insert("device", c.device.toJson());
    return o;
}

// The longest wait of a test. Each journal write is a saved and synced file: the sanitizer build
// on a busy disk takes about 4 s for the 127 of a full gate alone, more under load.
inline constexpr auto bounded = std::chrono::seconds(30);

// Holds the queue with one unit of work until released (at most `bounded`).
struct QueueHold {
    struct Sync {
        std::binary_semaphore running{0};
        std::binary_semaphore release{0};
    };
    explicit QueueHold(MobileDiagnostics &d) : sync(std::make_shared<Sync>())
    {
        d.record([s = sync] {
            s->running.release();
            s->release.try_acquire_for(bounded);
        });
        sync->running.try_acquire_for(bounded);
    }
    ~QueueHold() { sync->release.release(); }
    std::shared_ptr<Sync> sync;
};

// Makes the gate refuse `count` units.
inline void refuseUnits(MobileDiagnostics &d, int count)
{
    QueueHold hold(d);
    for (int i = 1; i < MobileDiagnosticCaptureGate::slotCount; ++i)
        d.record([] {});
    for (int i = 0; i < count; ++i)
        d.record([] {});
}

}  // namespace velmora::test
