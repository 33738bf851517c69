// How the diagnostics service reaches the hosted service: the policy poll, the context
// confirmation and the event upload. The service client implements it (the diagnostics library
// cannot link the client, which records its own events here); tests use a fake.
//
// Every call is made on the Qt main thread, one at a time, and either returns the decoded
// answer or throws (APIError::http for a non-2xx status, a decoding error, a transport error).
#pragma once

#include "diagnostics/diagnostics_responses.h"

#include "api/models/account.h"
#include "api/models/mobile_session.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QString>

#include <memory>
#include <optional>

namespace velmora {

class MobileDiagnosticsRequests {
public:
    static constexpr const char *policyPath = "/api/mobile/v1/diagnostics/policy";
    static constexpr const char *contextPath = "/api/mobile/v1/auth/me";
    static constexpr const char *eventsPath = "/api/mobile/v1/diagnostics/events";
    // The time-out of each of the three requests, in seconds.
    static constexpr double timeoutSeconds = 8.0;

    // The signed-in context and the session the client holds once it has arrived.
    struct SignedIn {
        api::MobileContext context;
        std::optional<api::MobileSession> session;
    };

    virtual ~MobileDiagnosticsRequests() = default;

    // GET policyPath, with the query item "revision" when a revision is given.
    virtual QCoro::Task<MobileDiagnosticsPolicyResponse> fetchPolicy(std::optional<QString> revision) = 0;
    // GET contextPath, then the client's current session.
    virtual QCoro::Task<SignedIn> fetchContext() = 0;
    // POST eventsPath with the body {"policy_revision", "events"}.
    virtual QCoro::Task<MobileDiagnosticsUploadResponse> uploadEvents(QJsonObject body) = 0;

    // Installs the requests of the shared diagnostics service; the application does it when it
    // composes its services. Until then every request of the shared service fails.
    static void install(std::shared_ptr<MobileDiagnosticsRequests> requests);
    // Requests that forward each call to the installed ones (what the shared service uses).
    static std::shared_ptr<MobileDiagnosticsRequests> installed();
};

}  // namespace velmora
