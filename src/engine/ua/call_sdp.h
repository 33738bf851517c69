// The SDP of one call: our audio offer or answer (the account's codecs, telephone-event and
// the packet time), the peer's SDP, the negotiated stream and both directions.
#pragma once

#include "engine/ua/call_media.h"
#include "engine/ua/libre.h"
#include "engine/ua/media_registry.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace velmora::ua {

class CallSdp {
public:
    // `local` is the media's RTP address; `codecs` in order of preference (at least one);
    // telephone-event with payload type `televPt` (events 0-15); "ptime" `ptimeMs`.
    static int alloc(std::unique_ptr<CallSdp> *out, const struct sa &local,
                     const std::vector<const AudioCodec *> &codecs, int televPt, uint32_t ptimeMs);
    ~CallSdp();
    CallSdp(const CallSdp &) = delete;
    CallSdp &operator=(const CallSdp &) = delete;

    // Our SDP as an offer or as the answer to the peer's last offer.
    int encode(struct mbuf **out, bool offer);
    // Takes the peer's SDP (an offer, or the answer to ours). EBADMSG when it cannot be
    // parsed; EPROTO when it has no audio stream with a codec of ours, or a media port that is
    // no number up to 65535 (the stream is refused).
    int decode(struct mbuf *mb, bool offer);

    // The stream negotiated by the last decode(); false while there is none.
    bool negotiated(MediaParams *out) const;
    bool hasRemote() const { return hasRemote_; }

    // The direction we offer (and answer with, intersected with the peer's).
    void setLocalDirection(enum sdp_dir dir);
    enum sdp_dir localDirection() const;
    // The peer's direction seen from our side (its "sendonly" reads as recvonly here).
    enum sdp_dir remoteDirection() const;
    // The peer takes no audio from us: it offered or answered sendonly or inactive.
    bool remoteHolds() const;

private:
    CallSdp() = default;

    struct sdp_session *session_ = nullptr;
    struct sdp_media *audio_ = nullptr;
    std::vector<AudioCodec> codecs_;  // ours, in order of preference
    bool hasRemote_ = false;
};

}  // namespace velmora::ua
