// Watching the sound server for device and default changes.
#pragma once

#include "platform/serial_queue.h"

#include <functional>
#include <memory>

namespace velmora::audio {

// One registration of the change watch; releasing it ends the listener calls (calls already
// queued still run).
class MacAudioChangeWatch {
public:
    virtual ~MacAudioChangeWatch() = default;
};

// Subscribes to the sound server's device, default and port changes; each one, and the loss of
// the server, queues `listener` on `queue`. The registration must be released before `queue`.
// Returns null when the server cannot be reached or refuses the subscription.
std::unique_ptr<MacAudioChangeWatch> startPulseChangeWatch(SerialQueue &queue, std::function<void()> listener);

}  // namespace velmora::audio
