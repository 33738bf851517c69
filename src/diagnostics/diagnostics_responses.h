// The service's answers to the diagnostics requests: the policy poll and the event upload.
#pragma once

#include "diagnostics/diagnostics_policy.h"

#include <QJsonObject>
#include <QString>

#include <vector>

namespace velmora {

// Body of GET "/api/mobile/v1/diagnostics/policy"; both keys are required.
struct MobileDiagnosticsPolicyResponse {
    bool ok = false;
    MobileDiagnosticsPolicy policy;

    bool operator==(const MobileDiagnosticsPolicyResponse &) const = default;
    static MobileDiagnosticsPolicyResponse fromJson(const QJsonObject &object);
    QJsonObject toJson() const;
};

// Body of POST "/api/mobile/v1/diagnostics/events"; all keys are required.
struct MobileDiagnosticsUploadResponse {
    bool ok = false;
    std::vector<QString> accepted_ids;
    MobileDiagnosticsPolicy policy;

    bool operator==(const MobileDiagnosticsUploadResponse &) const = default;
    static MobileDiagnosticsUploadResponse fromJson(const QJsonObject &object);
    QJsonObject toJson() const;
};

}  // namespace velmora
