// VelmoraDeviceAvailability: the per-device "offline" marker that the user sets, and whether
// the current device (the signed-in session's) carries it. Stored as a Bool per device under
// "velmora.app.device-offline-v1." + device id, or only in memory without user defaults.
#pragma once

#include <QSet>
#include <QString>

#include <cstdint>
#include <mutex>
#include <optional>

namespace velmora {
class UserDefaults;
}
namespace velmora::storage {
class VelmoraKeychainStore;
}

namespace velmora::push {

class VelmoraDeviceAvailability {
public:
    static constexpr const char *keyPrefix = "velmora.app.device-offline-v1.";

    // Over the standard user defaults and the shared keychain store; made on first use.
    static VelmoraDeviceAvailability &shared();

    // `defaults` null keeps the markers in memory. Both must outlive the object.
    VelmoraDeviceAvailability(UserDefaults *defaults, storage::VelmoraKeychainStore &keychain);

    // Stores the marker; false is written as false, not removed.
    void setOffline(bool offline, const QString &deviceId);
    // The marker of one device; false when never set.
    bool isOffline(const QString &deviceId) const;
    // True only when the current device's marker is set. Without a readable session the device
    // counts as available. The session's device id is read once and kept until a session vault
    // saves or wipes the session.
    bool isCurrentDeviceOffline();

private:
    struct CachedDevice {
        std::uint64_t sessionChange = 0;
        bool keychainReady = false;
        std::optional<QString> deviceId;  // none: no session or no device id in it
    };

    // The session's device id, from the cache or the keychain; none on every failure.
    std::optional<QString> currentDeviceId();

    UserDefaults *defaults_;
    storage::VelmoraKeychainStore &keychain_;
    mutable std::mutex lock_;
    QSet<QString> offlineDevices_;
    std::mutex cacheLock_;
    std::optional<CachedDevice> cache_;
};

}  // namespace velmora::push
