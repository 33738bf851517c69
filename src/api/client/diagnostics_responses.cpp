/*
 * Decodes the two diagnostics answers from JSON objects through the strict reader, field by field.
 */
#include "api/client/diagnostics_responses.h"

#include "api/models/json.h"

namespace velmora::api {

MobileDiagnosticsPolicyResponse MobileDiagnosticsPolicyResponse::fromJson(const QJsonObject &object)
{
    json::Reader r(object);
    MobileDiagnosticsPolicyResponse p;
    // Reads go straight into a local value, so a read that throws leaves the caller with no
    // half-filled response.
    p.ok = r.required<bool>("ok");
    p.policy = r.required<MobileDiagnosticsPolicy>("policy");
    return p;
}

MobileDiagnosticsUploadResponse MobileDiagnosticsUploadResponse::fromJson(const QJsonObject &object)
{
    json::Reader r(object);
    MobileDiagnosticsUploadResponse u;
    u.ok = r.required<bool>("ok");
    u.accepted_ids = r.required<std::vector<QString>>("accepted_ids");
    u.policy = r.required<MobileDiagnosticsPolicy>("policy");
    return u;
}

}  // namespace velmora::api
