// VelmoraKeychainStore: the application's secrets as keychain items of one service, one item
// per account, each value an opaque byte string; and the first-run reset that removes what an
// earlier installation left behind.
#pragma once

#include "storage/keychain_backend.h"
#include "storage/keychain_error.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>

namespace velmora {
class UserDefaults;
}

namespace velmora::storage {

class VelmoraKeychainStore {
public:
    static constexpr const char *defaultService = "velmora.app.mac.secure-storage";
    // User-defaults Bool, true once the first-run reset has succeeded for this user.
    static constexpr const char *installationInitializedKey = "velmora.app.installation-initialized-v1";

    // The application's one store: service "velmora.app.mac.secure-storage" over the
    // Secret Service, first-run flag in UserDefaults::standard().
    static VelmoraKeychainStore &shared();

    // A store over any keychain (tests pass a MemoryKeychainBackend). `defaults` holds the
    // first-run flag and must outlive the store.
    VelmoraKeychainStore(QString service, std::shared_ptr<KeychainBackend> backend, UserDefaults &defaults);
    VelmoraKeychainStore(QString service, std::shared_ptr<KeychainBackend> backend);

    VelmoraKeychainStore(const VelmoraKeychainStore &) = delete;
    VelmoraKeychainStore &operator=(const VelmoraKeychainStore &) = delete;

    const QString &service() const { return service_; }
    KeychainBackend &backend() { return *backend_; }

    // The base query of one item of this service.
    KeychainQuery query(const QString &account) const;

    // The item's value, or nothing when there is no such item. Throws VelmoraKeychainError.
    std::optional<QByteArray> read(const QString &account);
    // Stores the value, updating the item or adding it when missing. Throws VelmoraKeychainError.
    void write(const QByteArray &value, const QString &account);
    // Deletes one item; a missing item counts as deleted. Throws VelmoraKeychainError.
    void deleteItem(const QString &account);
    // Deletes every item of the service; none at all counts as success. Throws VelmoraKeychainError.
    void deleteAll();

    // Runs the first-run reset if it is still due: true when the store may be used, false when
    // the reset failed (the failure is kept in lastResetFailure() and the next call retries).
    // One lock covers the whole reset, so a concurrent caller waits for its outcome instead of
    // deleting again.
    bool resetOnFirstRun();
    std::optional<VelmoraKeychainError> lastResetFailure() const;
    // Whether the first-run reset has succeeded in this process; never runs it.
    bool isReady() const;

private:
    [[noreturn]] static void fail(const KeychainReply &reply);

    const QString service_;
    std::shared_ptr<KeychainBackend> backend_;
    UserDefaults &defaults_;
    // Item operations of this store run one at a time, so an update-then-add is not interleaved.
    std::mutex itemMutex_;
    mutable std::mutex resetMutex_;
    bool resetDone_ = false;
    std::optional<VelmoraKeychainError> lastResetFailure_;
};

}  // namespace velmora::storage
