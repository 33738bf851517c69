#include "telephony/call_audio_session.h"

namespace velmora::telephony {

namespace {

// The engine's streams already carry the settings of a voice-chat session, so there is
// nothing to change on the sound server.
class SoundServerCallAudioSession final : public CallAudioSession {
public:
    void setCategory(Category, Mode, unsigned) override {}
};

}  // namespace

CallAudioSession &CallAudioSession::shared()
{
    static SoundServerCallAudioSession session;
    return session;
}

}  // namespace velmora::telephony
