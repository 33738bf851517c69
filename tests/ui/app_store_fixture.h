// A state store and phone for screen tests and pictures: the store in test mode (no service is
// reached: an API client with an in-memory keychain and an unroutable origin), the phone over
// a FixtureCallDriver. The fixture writes the store's published fields from JSON.
#pragma once

#include "fixture_call_driver.h"

#include "api/client/service_endpoint.h"
#include "api/models/mobile_session.h"
#include "phone/native_phone.h"
#include "store/app_store.h"

#include <QJsonObject>
#include <QVariantMap>

#include <memory>

namespace velmora {
class MobileDiagnostics;
class UserDefaults;
}  // namespace velmora
namespace velmora::api {
class MobileAPI;
}
namespace velmora::storage {
class MemoryKeychainBackend;
class VelmoraKeychainStore;
class KeychainSessionVault;
}  // namespace velmora::storage

namespace velmora::test {

class AppStoreFixture {
public:
    struct Options {
        // Outside test mode the store gets diagnostics of its own and a fixed network path
        // (the realtime feed stays the process's).
        bool isUITesting = true;
        // Whether the root view's launch restore counts as done (pictures pin the phase).
        bool bootstrapped = true;
    };

    AppStoreFixture();
    // `endpoint`: the service the API client reaches (a double's, with its CA); none: an
    // unroutable one.
    explicit AppStoreFixture(Options options, std::optional<api::ServiceEndpoint> endpoint = std::nullopt);
    ~AppStoreFixture();

    store::AppStore &store() { return *store_; }
    phone::NativePhone &phone() { return *phone_; }
    FixtureCallDriver &driver() { return *driver_; }

    // Stores the session and loads it into the API client (for a fixture aimed at a double).
    void restoreSession(const api::MobileSession &session);

    // The root view's initial properties: "store" and "phone".
    QVariantMap properties();

    // Writes the published fields named in `fields`, by their QML names:
    //   "phase": "loading" | "signedOut" | "signedIn" | "restoreFailed"; "error", "online",
    //   "working", "refreshing", "notificationStatus", "locallyOffline",
    //   "desktopExtensionUnavailable", "sectionErrors" {key: text}, "context" (the service's
    //   auth/me body), "contacts", "directory", "history", "tags" (service records),
    //   "presence" {manual_state, effective_state}, "callNoteDrafts" (drafts as stored),
    //   "selectedCallNoteId", "callNoteError", "callNoteNotice", "transferDirectoryError",
    //   "transferLoading", "savingCallNote";
    // and of the phone: "calls" (coordinator snapshots), "registration", "expanded", "phoneError".
    // Unknown keys are a fatal error, so that a typo in a fixture does not pass silently.
    void apply(const QJsonObject &fields);
    void apply(const char *json);

    // The calls of the driver (coordinator snapshots), then the phone refreshed.
    void setCalls(const QJsonArray &snapshots);

private:
    std::unique_ptr<UserDefaults> defaults_;
    std::unique_ptr<MobileDiagnostics> diagnostics_;
    std::shared_ptr<storage::MemoryKeychainBackend> keychain_;
    std::unique_ptr<storage::VelmoraKeychainStore> keychainStore_;
    std::shared_ptr<storage::KeychainSessionVault> vault_;
    std::unique_ptr<api::MobileAPI> api_;
    std::shared_ptr<FixtureCallDriver> driver_;
    std::unique_ptr<phone::NativePhone> phone_;
    std::unique_ptr<store::AppStore> store_;
};

}  // namespace velmora::test
