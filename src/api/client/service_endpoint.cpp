/*
 * Fills an endpoint from three string literals fixed at build time; the values are not checked
 * here.
 */
#include "api/client/service_endpoint.h"

namespace velmora::api {

ServiceEndpoint ServiceEndpoint::fromBuildSettings()
{
    ServiceEndpoint e;
    e.baseURL = QUrl(QStringLiteral(VELMORA_API_ORIGIN));
    e.webDeskOrigin = QStringLiteral(VELMORA_WEB_DESK_ORIGIN);
    e.extraCaFile = QStringLiteral(VELMORA_API_EXTRA_CA_FILE);
    return e;
}

}  // namespace velmora::api
