// IncomingRealtimeKeychain: the realtime checkpoint as the keychain item "incoming-realtime-v1".
//
// The main thread never waits for the keyring (a D-Bus round trip, or a locked collection):
// saves and deletes go to the serial queue "velmora.realtime.checkpoint", latest first — a save
// or delete waiting behind a running one is replaced by the newer request, so a burst of saves
// makes few writes and the last write holds the last checkpoint. The load runs on the same queue
// and its result comes back to the main thread. Failures are logged once per run of failures of
// each operation and otherwise dropped.
#pragma once

#include "platform/serial_queue.h"
#include "realtime/realtime_checkpoint.h"

#include <atomic>
#include <memory>

namespace velmora::storage {
class VelmoraKeychainStore;
}

namespace velmora::realtime {

class IncomingRealtimeKeychain final : public IncomingRealtimeCheckpointStorage {
public:
    static constexpr const char *account = "incoming-realtime-v1";

    // Over the store, which must outlive the object (the shared store in the program).
    explicit IncomingRealtimeKeychain(storage::VelmoraKeychainStore &store);
    // Finishes the writes already requested.
    ~IncomingRealtimeKeychain() override;

    // The stored checkpoint (nothing without an item); throws the keychain's error or the
    // decoder's for a record that does not decode. Resumes on the main thread.
    QCoro::Task<std::optional<IncomingRealtimeCheckpoint>> load() override;
    void save(const IncomingRealtimeCheckpoint &checkpoint) override;
    void remove() override;

    // Keychain writes made so far (saves that reached the keychain, failed ones included).
    int writes() const;
    // Waits until the requests made before the call have run, at most `timeout`.
    bool drain(std::chrono::milliseconds timeout);

    struct Shared;

private:
    void schedule();

    std::shared_ptr<Shared> shared_;
    // Last member: stopped first, while what its work touches still lives.
    SerialQueue queue_{"velmora.realtime.checkpoint"};
};

}  // namespace velmora::realtime
