/*
 * Loads the pending-push state once at construction and from then on mirrors the copy in memory to
 * the keychain through a serial queue. Changes are queued while the lock is held, so writes and
 * deletions reach the keychain in the order the changes were made.
 */
#include "push/pending_push_store.h"

#include "storage/keychain_store.h"

#include <future>

namespace velmora::push {

namespace {

// A failed read, a missing item and undecodable data all give an empty state, so construction goes
// on.
VelmoraPendingPushState loadState(storage::VelmoraKeychainStore &keychain)
{
    std::optional<QByteArray> data;
    try {
        data = keychain.read(QString::fromLatin1(VelmoraPendingPushStore::account));
    } catch (const std::exception &) {
        return {};
    }
    if (!data)
        return {};
    std::optional<VelmoraPendingPushState> state = VelmoraPendingPushState::fromJson(*data);
    if (!state)
        return {};
    // The migrated form stays in memory until the next change writes it.
    state->migrateLegacyTerminalCallIds();
    return *state;
}

}  // namespace

VelmoraPendingPushStore::VelmoraPendingPushStore() : VelmoraPendingPushStore(storage::VelmoraKeychainStore::shared())
{
}

VelmoraPendingPushStore::VelmoraPendingPushStore(storage::VelmoraKeychainStore &keychain)
    : keychain_(keychain), persistenceQueue_(persistenceQueueLabel), state_(loadState(keychain))
{
}

// Queued jobs use keychain_ and their own copy of the state, not state_, which is destroyed before
// the queue.
VelmoraPendingPushStore::~VelmoraPendingPushStore() = default;

void VelmoraPendingPushStore::removePending(const QString &eventId)
{
    update([&](VelmoraPendingPushState &state) { state.removePending(eventId); });
}

void VelmoraPendingPushStore::clear()
{
    // The deletion is queued before the lock is released, so no change made after the state
    // was emptied can have its write overtaken by it.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    {
        std::lock_guard lock(lock_);
        state_ = VelmoraPendingPushState();
        persistenceQueue_.async([this, done] {
            deleteStoredState();
            done->set_value();
        });
    }
    // On the queue itself the deletion stands behind the running job, so waiting here would block
    // forever.
    if (persistenceQueue_.isCurrent())
        return;
    finished.wait();
}

VelmoraPendingPushState VelmoraPendingPushStore::snapshot() const
{
    std::lock_guard lock(lock_);
    return state_;
}

void VelmoraPendingPushStore::persist(const VelmoraPendingPushState &state)
{
    persistenceQueue_.async([this, state] { writeState(state); });
}

void VelmoraPendingPushStore::writeState(const VelmoraPendingPushState &state)
{
    try {
        keychain_.write(state.toJson(), QString::fromLatin1(account));
    } catch (const std::exception &) {
        // Memory stays the authority; the next change writes the whole state again.
    }
}

void VelmoraPendingPushStore::deleteStoredState()
{
    // A failed deletion ends here, so the job in clear() still fulfils its promise.
    try {
        keychain_.deleteItem(QString::fromLatin1(account));
    } catch (const std::exception &) {
    }
}

}  // namespace velmora::push
