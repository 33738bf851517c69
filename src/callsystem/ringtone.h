// The looping ringtone of ringing calls: the sound theme's "phone-incoming-call" event played
// through the sound server (libcanberra) and started again each time it ends.
#pragma once

#include <memory>

namespace velmora::callsystem {

class Ringtone {
public:
    Ringtone();
    ~Ringtone();
    Ringtone(const Ringtone &) = delete;
    Ringtone &operator=(const Ringtone &) = delete;

    // Plays in a loop until stop(); harmless when already playing.
    void start();
    // Stops the sound at once; harmless when silent.
    void stop();
    bool isPlaying() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace velmora::callsystem
