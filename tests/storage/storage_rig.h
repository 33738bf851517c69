// A keychain store over the in-memory keychain, with user defaults of its own, for one test.
#pragma once

#include "platform/user_defaults.h"
#include "storage/keychain_store.h"
#include "storage/memory_keychain_backend.h"
#include "support/temp_env.h"

#include <memory>

namespace velmora::test {

struct StorageRig {
    StorageRig()
        : defaults(std::make_unique<UserDefaults>(makeTempDir("velmora-defaults") + "/Velmora.conf")),
          keychain(std::make_shared<storage::MemoryKeychainBackend>()),
          store(std::make_unique<storage::VelmoraKeychainStore>(service(), keychain, *defaults))
    {
    }

    static QString service() { return QString::fromLatin1(storage::VelmoraKeychainStore::defaultService); }

    // The store as a later run of the application sees it: same keychain and defaults,
    // first-run state fresh.
    void relaunch() { store = std::make_unique<storage::VelmoraKeychainStore>(service(), keychain, *defaults); }

    std::optional<QByteArray> item(const QString &account) const { return keychain->value(service(), account); }
    void put(const QString &account, const QByteArray &value) { keychain->put(service(), account, value); }

    std::unique_ptr<UserDefaults> defaults;
    std::shared_ptr<storage::MemoryKeychainBackend> keychain;
    std::unique_ptr<storage::VelmoraKeychainStore> store;
};

}  // namespace velmora::test
