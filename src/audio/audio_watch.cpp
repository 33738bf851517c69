#include "audio/audio_watch.h"

#include "audio/audio_failure.h"
#include "audio/pulse_connection.h"

namespace velmora::audio {

namespace {

class PulseChangeWatch : public MacAudioChangeWatch {
public:
    explicit PulseChangeWatch(std::unique_ptr<PulseConnection> connection) : connection_(std::move(connection)) {}

    bool isLost() const override { return !connection_->isConnected(); }

    MacAudioInventory inventory() override
    {
        try {
            return makeInventory(connection_->snapshot());
        } catch (const PulseError &) {
            throw MacAudioFailure::unavailable();
        }
    }

private:
    std::unique_ptr<PulseConnection> connection_;
};

}  // namespace

std::unique_ptr<MacAudioChangeWatch> startPulseChangeWatch(SerialQueue &queue, std::function<void()> listener)
{
    try {
        auto connection = std::make_unique<PulseConnection>();
        // Runs on the connection's loop thread: only hand the call over to the queue.
        if (!connection->watchDeviceChanges([&queue, listener] { queue.async(listener); }))
            return nullptr;
        return std::make_unique<PulseChangeWatch>(std::move(connection));
    } catch (const PulseError &) {
        return nullptr;
    }
}

}  // namespace velmora::audio
