// Alice's account at the kamailio fixture and a desktop incoming report that finds a live
// session, for tests that run the real engine against kamailio.
#pragma once

#include "api/models/mobile_session.h"
#include "telephony/desktop_incoming_report.h"
#include "telephony/sip_account.h"

namespace velmora::telephony::test {

inline VelmoraSipAccount aliceAt(int tlsPort, const QString &domain)
{
    VelmoraSipAccount account;
    account.host = QStringLiteral("127.0.0.1");
    account.port = tlsPort;
    account.transport = QStringLiteral("tls");
    account.domain = domain;
    account.username = QStringLiteral("alice");
    account.authorizationUser = QStringLiteral("alice");
    account.password = QStringLiteral("alice-secret");
    account.displayName = QStringLiteral("Alice Velmora");
    account.tenantId = QStringLiteral("tenant-1");
    account.extensionNumber = QStringLiteral("201");
    return account;
}

// Microphone granted; a session whose refresh token is valid for years.
inline DesktopIncomingReportEnvironment liveSessionReport()
{
    DesktopIncomingReportEnvironment environment;
    environment.microphonePermissionGranted = [] { return true; };
    environment.loadSession = [] {
        api::MobileSession live;
        live.refreshExpiresAt = QStringLiteral("2099-01-01T00:00:00.000Z");
        live.sessionId = QStringLiteral("session-test");
        live.deviceId = QStringLiteral("device-test");
        return std::optional<api::MobileSession>(live);
    };
    return environment;
}

}  // namespace velmora::telephony::test
