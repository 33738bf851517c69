/*
 * Turns the backend's status replies into values or exceptions for the items of one service, and
 * clears leftover items on a first run. Item operations hold itemMutex_ around the backend calls;
 * the reset holds resetMutex_ and takes itemMutex_ inside it through deleteAll(), so code holding
 * itemMutex_ must not take resetMutex_. Reads and writes do not run the reset themselves: a caller
 * must run resetOnFirstRun() first, or a later reset deletes what it stored.
 */
#include "storage/keychain_store.h"

#include "storage/secret_service_backend.h"

#include "platform/log.h"
#include "platform/user_defaults.h"

namespace velmora::storage {

void VelmoraKeychainStore::fail(const KeychainReply &reply)
{
    throw VelmoraKeychainError::unexpectedStatus(reply.status, reply.reason);
}

VelmoraKeychainStore &VelmoraKeychainStore::shared()
{
    // Never destroyed: queue threads still running at exit may use it after the static objects
    // are gone.
    static auto *store = new VelmoraKeychainStore(QString::fromLatin1(defaultService), std::make_shared<SecretServiceBackend>());
    return *store;
}

VelmoraKeychainStore::VelmoraKeychainStore(QString service, std::shared_ptr<KeychainBackend> backend,
                                           UserDefaults &defaults)
    : service_(std::move(service)), backend_(std::move(backend)), defaults_(defaults)
{
}

VelmoraKeychainStore::VelmoraKeychainStore(QString service, std::shared_ptr<KeychainBackend> backend)
    : VelmoraKeychainStore(std::move(service), std::move(backend), UserDefaults::standard())
{
}

KeychainQuery VelmoraKeychainStore::query(const QString &account) const
{
    return KeychainQuery{service_, account};
}

std::optional<QByteArray> VelmoraKeychainStore::read(const QString &account)
{
    KeychainReply reply;
    {
        std::lock_guard lock(itemMutex_);
        reply = backend_->copy(query(account));
    }
    if (reply.status == keychain_status::itemNotFound)
        return std::nullopt;
    if (reply.status != keychain_status::success)
        fail(reply);
    // Success without bytes is kept apart from a missing item: it throws InvalidData, where
    // nullopt would tell the caller that nothing was stored.
    if (!reply.data)
        throw VelmoraKeychainError::invalidData(reply.reason);
    return std::move(reply.data);
}

void VelmoraKeychainStore::write(const QByteArray &value, const QString &account)
{
    std::lock_guard lock(itemMutex_);
    // Update comes first and add follows only on itemNotFound, both under one lock. Another
    // process can still create the item in between; if the add then answers duplicateItem, this
    // throws with status -25299.
    KeychainReply reply = backend_->update(query(account), value);
    if (reply.status == keychain_status::success)
        return;
    if (reply.status != keychain_status::itemNotFound)
        fail(reply);
    reply = backend_->add(query(account), value);
    if (reply.status != keychain_status::success)
        fail(reply);
}

void VelmoraKeychainStore::deleteItem(const QString &account)
{
    KeychainReply reply;
    {
        std::lock_guard lock(itemMutex_);
        reply = backend_->remove(query(account));
    }
    if (reply.status != keychain_status::success && reply.status != keychain_status::itemNotFound)
        fail(reply);
}

void VelmoraKeychainStore::deleteAll()
{
    KeychainReply reply;
    {
        std::lock_guard lock(itemMutex_);
        reply = backend_->remove(KeychainQuery{service_, std::nullopt});
    }
    if (reply.status != keychain_status::success && reply.status != keychain_status::itemNotFound)
        fail(reply);
}

bool VelmoraKeychainStore::resetOnFirstRun()
{
    std::lock_guard lock(resetMutex_);
    if (resetDone_)
        return true;
    const QString marker = QString::fromLatin1(installationInitializedKey);
    if (defaults_.boolValue(marker)) {
        resetDone_ = true;
        return true;
    }
    // A marker that cannot be written would make every launch a first one and wipe the items
    // each time: the reset waits for a launch whose settings can be written.
    if (!defaults_.setValue(marker, false)) {
        log::write("keychain", QStringLiteral("keychain.first-run-reset.deferred settingsError=%1")
                                   .arg(defaults_.lastErrorText()));
        resetDone_ = true;
        lastResetFailure_.reset();
        return true;
    }
    try {
        // The marker is still false here, so a process that ends during the deletion repeats it at
        // the next launch; it is set to true only after deleteAll() has succeeded.
        deleteAll();
    } catch (const VelmoraKeychainError &error) {
        // Removing the marker and leaving resetDone_ false makes the next call go through the
        // whole reset again.
        defaults_.remove(marker);
        resetDone_ = false;
        lastResetFailure_ = error;
        return false;
    }
    defaults_.setValue(marker, true);
    resetDone_ = true;
    lastResetFailure_.reset();
    return true;
}

std::optional<VelmoraKeychainError> VelmoraKeychainStore::lastResetFailure() const
{
    std::lock_guard lock(resetMutex_);
    return lastResetFailure_;
}

// Also true after a deferred reset, which deleted nothing but lets the store be used in this
// process.
bool VelmoraKeychainStore::isReady() const
{
    std::lock_guard lock(resetMutex_);
    return resetDone_;
}

}  // namespace velmora::storage
