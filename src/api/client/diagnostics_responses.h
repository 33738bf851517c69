// The service's answers to the diagnostics policy poll and the event upload.
#pragma once

#include "diagnostics/diagnostics_policy.h"

#include <QJsonObject>
#include <QString>

#include <vector>

namespace velmora::api {

// The body of GET "/api/mobile/v1/diagnostics/policy".
struct MobileDiagnosticsPolicyResponse {
    bool ok = false;
    MobileDiagnosticsPolicy policy;

    static MobileDiagnosticsPolicyResponse fromJson(const QJsonObject &object);
    bool operator==(const MobileDiagnosticsPolicyResponse &) const = default;
};

// The body of POST "/api/mobile/v1/diagnostics/events": what the service stored and the
// policy now in force. Every key is required.
struct MobileDiagnosticsUploadResponse {
    bool ok = false;
    std::vector<QString> accepted_ids;
    MobileDiagnosticsPolicy policy;

    static MobileDiagnosticsUploadResponse fromJson(const QJsonObject &object);
    bool operator==(const MobileDiagnosticsUploadResponse &) const = default;
};

}  // namespace velmora::api
