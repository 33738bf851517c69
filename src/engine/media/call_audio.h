// A call's media over the audio stream: what the call layer's media interface asks for
// (sockets from creation, the negotiated parameters, start and stop, mute, DTMF), with the
// stream's failures and the peer's first packet handed to the call's media events.
//
// A start while the audio session is interrupted stops the audio instead, so that no layer
// can start call audio while the platform's session is inactive.
#pragma once

#include "engine/media/audio_stream.h"
#include "engine/ua/call_media.h"

#include <memory>

namespace velmora::media {

class CallAudio final : public ua::CallMedia {
public:
    // SIP thread: the media of one call with its sockets on `laddr`.
    static int alloc(std::unique_ptr<ua::CallMedia> *out, const AudioStreamConfig &config,
                     const struct sa &laddr, ua::CallMediaEvents &events);

    const struct sa &localRtp() const override { return stream_->localRtp(); }
    int update(const ua::MediaParams &params) override;
    int start() override;
    void stop() override { stream_->stop(); }
    bool started() const override { return stream_->started(); }
    void setMuted(bool muted) override { stream_->setMuted(muted); }
    bool muted() const override { return stream_->muted(); }
    int sendDigit(int key) override;
    std::uint64_t packetsReceived() const override { return stream_->packetsReceived(); }

    const AudioStream &stream() const { return *stream_; }

private:
    explicit CallAudio(ua::CallMediaEvents &events) : events_(events) {}

    ua::CallMediaEvents &events_;
    std::unique_ptr<AudioStream> stream_;
};

}  // namespace velmora::media
