// Watching the sound server for device and default changes, over the connection that also
// reads the devices.
#pragma once

#include "audio/audio_inventory.h"
#include "platform/serial_queue.h"

#include <functional>
#include <memory>

namespace velmora::audio {

// One registration of the change watch; releasing it ends the listener calls (calls already
// queued still run). Called only on the queue that the listener runs on.
class MacAudioChangeWatch {
public:
    virtual ~MacAudioChangeWatch() = default;

    // True once the watch can report nothing more (its server went away).
    virtual bool isLost() const { return false; }

    // The devices, read over the watch's own connection. Throws MacAudioFailure. A watch
    // without a connection reads them over a connection of the moment.
    virtual MacAudioInventory inventory() { return loadInventory(); }
};

// Subscribes to the sound server's device, default and port changes over one connection, kept
// for the registration's life; each change, and the loss of the server, queues `listener` on
// `queue`. A device that changes in place (its description, port, volume or state) is reported
// only when the devices read anew differ from the last read. The registration must be released
// before `queue`. Returns null when the server cannot be reached or refuses the subscription.
std::unique_ptr<MacAudioChangeWatch> startPulseChangeWatch(SerialQueue &queue, std::function<void()> listener);

}  // namespace velmora::audio
