// The diagnostics requests over the service API client: the policy poll, the context
// confirmation and the upload through its authorised pipeline. Kept apart from the diagnostics
// core, which the client itself records into.
//
//     // once, on the main thread, when the application composes its services:
//     MobileAPIDiagnosticsRequests::installForShared();
#pragma once

#include "diagnostics/diagnostics_requests.h"

namespace velmora::api {
class MobileAPI;
}

namespace velmora {

class MobileAPIDiagnosticsRequests final : public MobileDiagnosticsRequests {
public:
    // Requests through `api`, which must outlive this object; called on the client's thread.
    explicit MobileAPIDiagnosticsRequests(api::MobileAPI &api) : api_(api) {}

    QCoro::Task<MobileDiagnosticsPolicyResponse> fetchPolicy(std::optional<QString> revision) override;
    QCoro::Task<SignedIn> fetchContext() override;
    QCoro::Task<MobileDiagnosticsUploadResponse> uploadEvents(QJsonObject body) override;

    // Makes the shared diagnostics service reach the service through the shared client.
    static void installForShared();

private:
    api::MobileAPI &api_;
};

}  // namespace velmora
