// Where the API client reaches the service and which certificate authorities it trusts there.
#pragma once

#include <QString>
#include <QUrl>

namespace velmora::api {

struct ServiceEndpoint {
    // The https origin of the service's API (no path); every request URL is resolved against it.
    QUrl baseURL;
    // The web desk's https origin, sent as "Origin" on the realtime ticket request.
    QString webDeskOrigin;
    // A PEM file of CAs trusted in addition to the system store; empty for the system store only.
    QString extraCaFile;

    // The values compiled into this build (CMake cache variables VELMORA_API_ORIGIN,
    // VELMORA_WEB_DESK_ORIGIN and VELMORA_API_EXTRA_CA_FILE).
    static ServiceEndpoint fromBuildSettings();
};

}  // namespace velmora::api
