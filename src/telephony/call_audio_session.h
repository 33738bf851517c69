// The call audio session's settings, made once when the engine adapter is created.
#pragma once

namespace velmora::telephony {

class CallAudioSession {
public:
    enum class Category { PlayAndRecord };
    enum class Mode { VoiceChat };
    // Option bits.
    static constexpr unsigned allowBluetooth = 4;

    // The process's session. Its call streams are the engine's: recorder and player at 8 kHz
    // mono with the phone role and echo cancellation asked of the sound server, which is what
    // a play-and-record voice-chat session means here; Bluetooth devices are ordinary devices.
    static CallAudioSession &shared();

    virtual ~CallAudioSession() = default;

    // Sets category, mode and options; throws the platform's error when it cannot.
    virtual void setCategory(Category category, Mode mode, unsigned options) = 0;
};

}  // namespace velmora::telephony
