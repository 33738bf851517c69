// VelmoraNativeApp: the composition root of the application. It builds the long-lived objects
// once per process, in the order the rest relies on, and hands out the one state store.
#pragma once

namespace velmora::store {
class AppStore;
}

namespace velmora::app {

class VelmoraNativeApp {
public:
    VelmoraNativeApp() = delete;

    // The store, made on the first call (main thread): the shared API client, a call driver over
    // the shared coordinator, the phone model over it (20 s transfer confirmation), the shared
    // push service, then the store itself (not in test mode, the store's own defaults for the
    // rest). It lives until the process ends.
    static store::AppStore &makeStore();
};

}  // namespace velmora::app
