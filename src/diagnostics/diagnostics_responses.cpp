/*
 * Maps the two answers between JSON and their structs, each carrying a policy beside its own
 * result. Decoding does not act on the values: an answer whose ok is false still decodes.
 */
#include "diagnostics/diagnostics_responses.h"

#include "api/models/json.h"

namespace velmora {

MobileDiagnosticsPolicyResponse MobileDiagnosticsPolicyResponse::fromJson(const QJsonObject &object)
{
    json::Reader r(object);
    MobileDiagnosticsPolicyResponse response;
    response.ok = r.required<bool>("ok");
    response.policy = r.required<MobileDiagnosticsPolicy>("policy");
    return response;
}

QJsonObject MobileDiagnosticsPolicyResponse::toJson() const
{
    return json::Writer().put("ok", ok).put("policy", policy).object();
}

MobileDiagnosticsUploadResponse MobileDiagnosticsUploadResponse::fromJson(const QJsonObject &object)
{
    json::Reader r(object);
    MobileDiagnosticsUploadResponse response;
    response.ok = r.required<bool>("ok");
    response.accepted_ids = r.required<std::vector<QString>>("accepted_ids");
    // Taken as received, without a call to isValid; the receiver must check it before relying on
    // its mode or expiry.
    response.policy = r.required<MobileDiagnosticsPolicy>("policy");
    return response;
}

QJsonObject MobileDiagnosticsUploadResponse::toJson() const
{
    return json::Writer().put("ok", ok).put("accepted_ids", accepted_ids).put("policy", policy).object();
}

}  // namespace velmora
