#include "audio/audio_watch.h"

#include "audio/audio_failure.h"
#include "audio/pulse_connection.h"

#include <atomic>
#include <optional>

namespace velmora::audio {

namespace {

// The watch's connection and what it last read; used on the queue only.
struct WatchCore {
    std::function<void()> listener;
    std::unique_ptr<PulseConnection> connection;
    std::optional<MacAudioInventory> lastRead;
};

MacAudioInventory readInventory(PulseConnection &connection)
{
    try {
        return makeInventory(connection.snapshot());
    } catch (const PulseError &) {
        throw MacAudioFailure::unavailable();
    }
}

// A device changed in place (most often its volume or state): the listener hears of it only
// when the lists change with it.
void checkProperties(WatchCore &core)
{
    try {
        MacAudioInventory now = readInventory(*core.connection);
        if (core.lastRead && *core.lastRead == now)
            return;
        core.lastRead = std::move(now);
    } catch (const MacAudioFailure &) {
        // Reported as it is: the listener's own read fails alike.
    }
    core.listener();
}

class PulseChangeWatch : public MacAudioChangeWatch {
public:
    explicit PulseChangeWatch(std::shared_ptr<WatchCore> core) : core_(std::move(core)) {}

    bool isLost() const override { return !core_->connection->isConnected(); }

    MacAudioInventory inventory() override
    {
        MacAudioInventory inventory = readInventory(*core_->connection);
        core_->lastRead = inventory;
        return inventory;
    }

private:
    std::shared_ptr<WatchCore> core_;
};

}  // namespace

std::unique_ptr<MacAudioChangeWatch> startPulseChangeWatch(SerialQueue &queue, std::function<void()> listener)
{
    auto core = std::make_shared<WatchCore>();
    core->listener = listener;
    try {
        core->connection = std::make_unique<PulseConnection>();
    } catch (const PulseError &) {
        return nullptr;
    }
    // Runs on the connection's loop thread: only hand the call over to the queue. Changes in
    // place come in bursts, so one check at a time waits on the queue.
    auto checkQueued = std::make_shared<std::atomic<bool>>(false);
    std::weak_ptr<WatchCore> weak = core;
    auto onChange = [&queue, listener, weak, checkQueued](PulseChange change) {
        if (change != PulseChange::properties) {
            queue.async(listener);
            return;
        }
        if (checkQueued->exchange(true))
            return;
        queue.async([weak, checkQueued] {
            checkQueued->store(false);
            if (std::shared_ptr<WatchCore> alive = weak.lock())
                checkProperties(*alive);
        });
    };
    if (!core->connection->watchDeviceChanges(onChange))
        return nullptr;
    return std::make_unique<PulseChangeWatch>(std::move(core));
}

}  // namespace velmora::audio
