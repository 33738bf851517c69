// VelmoraPendingPushStore: the one pending-push state of the process behind a lock, kept in
// the keychain item "pending-push-events-v1". Every change schedules a write of the whole
// state on the serial queue "velmora.app.push-persistence"; callers never wait for the
// keychain except in clear(). The state in memory is the authority: a failed write is
// dropped and the next change writes everything again.
#pragma once

#include "push/pending_push_state.h"

#include "platform/serial_queue.h"

#include <mutex>
#include <type_traits>

namespace velmora::storage {
class VelmoraKeychainStore;
}

namespace velmora::push {

class VelmoraPendingPushStore {
public:
    static constexpr const char *account = "pending-push-events-v1";
    static constexpr const char *persistenceQueueLabel = "velmora.app.push-persistence";

    // Over the shared keychain store; loads the item.
    VelmoraPendingPushStore();
    // Over any keychain store (tests); `keychain` must outlive the store. Loads the item.
    explicit VelmoraPendingPushStore(storage::VelmoraKeychainStore &keychain);
    // Runs the writes already scheduled.
    ~VelmoraPendingPushStore();

    VelmoraPendingPushStore(const VelmoraPendingPushStore &) = delete;
    VelmoraPendingPushStore &operator=(const VelmoraPendingPushStore &) = delete;

    // Runs `change` on the state under the lock, schedules the write of the result before
    // releasing it and returns what `change` returned. Any thread.
    template <typename Change>
    auto update(Change &&change) -> std::invoke_result_t<Change, VelmoraPendingPushState &>
    {
        std::lock_guard lock(lock_);
        if constexpr (std::is_void_v<std::invoke_result_t<Change, VelmoraPendingPushState &>>) {
            change(state_);
            persist(state_);
        } else {
            auto result = change(state_);
            persist(state_);
            return result;
        }
    }

    // The update that removes the pending events with this id.
    void removePending(const QString &eventId);
    // Empties the state and deletes the item, waiting until the deletion has run after every
    // write scheduled before it.
    void clear();

    // A copy of the state.
    VelmoraPendingPushState snapshot() const;
    // Waits until the writes scheduled so far have run, at most `timeout` (tests).
    bool drain(std::chrono::milliseconds timeout) { return persistenceQueue_.drain(timeout); }

private:
    // Under the lock: hands a copy of the state to the persistence queue.
    void persist(const VelmoraPendingPushState &state);
    // On the persistence queue.
    void writeState(const VelmoraPendingPushState &state);
    void deleteStoredState();

    mutable std::mutex lock_;
    storage::VelmoraKeychainStore &keychain_;
    SerialQueue persistenceQueue_;
    VelmoraPendingPushState state_;
};

}  // namespace velmora::push
