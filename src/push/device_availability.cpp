/*
 * Answers whether the signed-in device is marked offline by joining two sources: the device id
 * inside the stored session and the marker kept for that id. The id is cached together with the
 * session change count and the keychain's readiness, and is read again when either differs. The
 * markers and the cache have separate locks.
 */
#include "push/device_availability.h"

#include "platform/user_defaults.h"
#include "storage/keychain_store.h"
#include "storage/secure_bytes.h"
#include "storage/session_vault.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace velmora::push {

namespace {

// The text under "deviceId" of the stored session; none when the data is not a JSON object
// or holds no such text.
std::optional<QString> deviceIdOf(const QByteArray &session)
{
    const QJsonDocument document = QJsonDocument::fromJson(session);
    if (!document.isObject())
        return std::nullopt;
    const QJsonValue value = document.object().value(QLatin1String("deviceId"));
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

}  // namespace

VelmoraDeviceAvailability &VelmoraDeviceAvailability::shared()
{
    // The standard defaults are constructed before this object finishes, so they are destroyed
    // after it.
    static VelmoraDeviceAvailability availability(&UserDefaults::standard(), storage::VelmoraKeychainStore::shared());
    return availability;
}

VelmoraDeviceAvailability::VelmoraDeviceAvailability(UserDefaults *defaults, storage::VelmoraKeychainStore &keychain)
    : defaults_(defaults), keychain_(keychain)
{
}

void VelmoraDeviceAvailability::setOffline(bool offline, const QString &deviceId)
{
    std::lock_guard lock(lock_);
    if (defaults_) {
        // Device "d42" is stored under "velmora.app.device-offline-v1.d42".
        defaults_->setValue(QString::fromLatin1(keyPrefix) + deviceId, offline);
        return;
    }
    if (offline)
        offlineDevices_.insert(deviceId);
    else
        offlineDevices_.remove(deviceId);
}

bool VelmoraDeviceAvailability::isOffline(const QString &deviceId) const
{
    std::lock_guard lock(lock_);
    if (defaults_)
        return defaults_->boolValue(QString::fromLatin1(keyPrefix) + deviceId);
    return offlineDevices_.contains(deviceId);
}

bool VelmoraDeviceAvailability::isCurrentDeviceOffline()
{
    // `currentDeviceId` has released `cacheLock_` before `isOffline` takes `lock_`, so the two are
    // never nested.
    const std::optional<QString> deviceId = currentDeviceId();
    return deviceId && isOffline(*deviceId);
}

std::optional<QString> VelmoraDeviceAvailability::currentDeviceId()
{
    // Read before the keychain, so that a session saved meanwhile makes the next call read again.
    const std::uint64_t change = storage::KeychainSessionVault::sessionChangeCount();
    // Readiness is part of the cache key, so a result found while the keychain was not ready is
    // not reused once it is.
    const bool ready = keychain_.isReady();
    {
        // The lock covers only the cache check, not the keychain read; two threads that both miss
        // may each read and store the id.
        std::lock_guard lock(cacheLock_);
        if (cache_ && cache_->sessionChange == change && cache_->keychainReady == ready)
            return cache_->deviceId;
    }
    std::optional<QByteArray> session;
    try {
        session = keychain_.read(QString::fromLatin1(storage::KeychainSessionVault::sessionAccount));
    } catch (const std::exception &) {
        return std::nullopt;  // not kept: the next call asks the keychain again
    }
    std::optional<QString> deviceId;
    if (session) {
        storage::WipeOnExit wipe(*session);
        deviceId = deviceIdOf(*session);
    }
    std::lock_guard lock(cacheLock_);
    // A missing id is cached too, which spares repeated reads without a session. If the count was
    // 5 at the start and a save made it 6 during the read, the entry keeps 5 and the next call
    // misses.
    cache_ = CachedDevice{change, ready, deviceId};
    return deviceId;
}

}  // namespace velmora::push
