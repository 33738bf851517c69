/*
 * Fits one audio stream to a call: creation builds the stream and routes its callbacks to the
 * call's events, and `update` accepts only mono PCMA at its fixed rate before handing the stream
 * its remote side. Other calls go on to the stream.
 */
#include "engine/media/call_audio.h"

#include "engine/engine_errno.h"
#include "engine/media/audio_session.h"
#include "engine/media/pcma.h"

#include <strings.h>

namespace velmora::media {

int CallAudio::alloc(std::unique_ptr<ua::CallMedia> *out, const AudioStreamConfig &config,
                     const struct sa &laddr, ua::CallMediaEvents &events)
{
    if (!out)
        return VELMORA_EINVAL;
    std::unique_ptr<CallAudio> media(new CallAudio(events));
    // The callbacks keep this raw pointer because ownership later moves to `*out`; the object
    // itself stays where it is, so the pointer holds while the call's media lives.
    CallAudio *self = media.get();
    const int err = AudioStream::alloc(
        &media->stream_, config, laddr, [self](int e) { self->events_.mediaError(e); }, nullptr,
        [self] { self->events_.mediaEstablished(); });
    if (err)
        return err;
    *out = std::move(media);
    return 0;
}

int CallAudio::update(const ua::MediaParams &params)
{
    if (!sa_isset(&params.remoteRtp, SA_ALL) || params.payloadType < 0 || params.payloadType > 127)
        return VELMORA_EINVAL;
    if (strcasecmp(params.codec.c_str(), "PCMA") != 0 || params.srate != kPcmaSrate || params.channels != 1)
        return VELMORA_ENOTSUP;
    RemoteAudio remote;
    remote.rtp = params.remoteRtp;
    remote.rtcp = params.remoteRtcp;
    // Without a negotiated RTCP address the next port on the RTP host is taken, so RTP on port
    // 4000 gives RTCP on 4001.
    if (!sa_isset(&remote.rtcp, SA_ALL)) {
        remote.rtcp = remote.rtp;
        sa_set_port(&remote.rtcp, sa_port(&remote.rtp) + 1);
    }
    remote.pt = static_cast<std::uint8_t>(params.payloadType);
    remote.televPt = params.televPayloadType;
    remote.send = params.send;
    remote.receive = params.receive;
    return stream_->setRemote(remote);
}

int CallAudio::start()
{
    if (audiosess_is_interrupted()) {
        stream_->stop();
        return stream_->hasRemote() ? 0 : VELMORA_EINVAL;
    }
    return stream_->start();
}

int CallAudio::sendDigit(int key)
{
    if (key != kKeyRelease && !ua::call_media_valid_key(key))
        return VELMORA_EINVAL;
    // Only a known remote without telephone events is refused here; before any remote is set, the
    // stream decides.
    if (stream_->hasRemote() && stream_->remote().televPt < 0)
        return VELMORA_ENOTSUP;
    return stream_->sendDigit(key);
}

}  // namespace velmora::media
