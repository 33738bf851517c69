// The call audio session: the call system activates it when a call needs audio and deactivates it
// when the last call has gone. One per provider, living as long as the provider.
#pragma once

namespace velmora::callsystem {

class AudioSession {
public:
    AudioSession() = default;
    AudioSession(const AudioSession &) = delete;
    AudioSession &operator=(const AudioSession &) = delete;

    // True between the activation and the deactivation the delegate was told of.
    bool isActive() const { return active_; }

private:
    friend struct ProviderState;
    bool active_ = false;
};

}  // namespace velmora::callsystem
