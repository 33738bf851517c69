/*
 * Builds our side of a call's SDP, takes in the peer's and works out the stream both can use.
 * alloc() creates the session with one audio line, and decode() checks the raw text, hands it to
 * libre and then runs negotiated() to see whether a usable stream came out. negotiated() reads the
 * library's session afresh on each call, so its result follows the last exchange and the local
 * direction set at that time.
 */
#include "engine/ua/call_sdp.h"

#include "engine/engine_errno.h"
#include "engine/ua/media_registry.h"

#include <algorithm>
#include <cstdlib>
#include <string>

namespace velmora::ua {

namespace {

// Every m= line's port is a decimal number up to 65535 (libre keeps only its low 16 bits, so
// 70000 would be read as 4464).
bool media_ports_valid(const struct mbuf *mb)
{
    const char *p = reinterpret_cast<const char *>(mbuf_buf(mb));
    const char *end = p + mbuf_get_left(mb);
    for (const char *line = p; line < end;) {
        const char *eol = std::find(line, end, '\n');
        if (eol - line > 2 && line[0] == 'm' && line[1] == '=') {
            const char *port = std::find(line + 2, eol, ' ');
            if (port == eol)
                return false;
            ++port;
            unsigned long value = 0;
            std::size_t digits = 0;
            // Reading stops after six digits, which is enough to tell that a number is too long
            // and keeps value from overflowing. "5004" gives 5004 and passes, "70000" fails on its
            // value, "123456" on its digit count. A slash may follow, as in "5004/2".
            for (; port < eol && *port >= '0' && *port <= '9' && digits < 6; ++port, ++digits)
                value = value * 10 + static_cast<unsigned long>(*port - '0');
            if (digits == 0 || digits > 5 || value > 65535 || (port < eol && *port != ' ' && *port != '/'))
                return false;
        }
        line = eol + 1;
    }
    return true;
}

}  // namespace

CallSdp::~CallSdp()
{
    // Either pointer may be null when alloc() fails part way; mem_deref() ignores null.
    mem_deref(audio_);
    mem_deref(session_);
}

int CallSdp::alloc(std::unique_ptr<CallSdp> *out, const struct sa &local,
                   const std::vector<const AudioCodec *> &codecs, int televPt, uint32_t ptimeMs)
{
    if (!out || codecs.empty() || !sa_isset(&local, SA_ALL))
        return VELMORA_EINVAL;
    std::unique_ptr<CallSdp> sdp(new CallSdp());
    int err = sdp_session_alloc(&sdp->session_, &local);
    if (!err)
        err = sdp_media_add(&sdp->audio_, sdp->session_, sdp_media_audio, sa_port(&local), sdp_proto_rtpavp);
    for (const AudioCodec *c : codecs) {
        if (err)
            break;
        err = sdp_format_add(nullptr, sdp->audio_, false, c->pt.c_str(), c->name.c_str(), c->srate,
                             c->channels, nullptr, nullptr, nullptr, false, nullptr);
        // Stored by value, so the caller's codec objects need not outlive this call. The order
        // kept here decides the choice in negotiated().
        sdp->codecs_.push_back(*c);
    }
    if (!err && televPt >= 0) {
        const std::string id = std::to_string(televPt);
        err = sdp_format_add(nullptr, sdp->audio_, false, id.c_str(), telev_rtpfmt, 8000, 1, nullptr,
                             nullptr, nullptr, false, "0-15");
    }
    if (!err)
        err = sdp_media_set_lattr(sdp->audio_, true, sdp_attr_ptime, "%u", ptimeMs);
    if (err)
        return velmora_errno_from_native(err);
    *out = std::move(sdp);
    return 0;
}

int CallSdp::encode(struct mbuf **out, bool offer)
{
    return velmora_errno_from_native(sdp_encode(out, session_, offer));
}

int CallSdp::decode(struct mbuf *mb, bool offer)
{
    if (!mb)
        return VELMORA_EBADMSG;
    // refused like an offer or answer without our codec
    if (!media_ports_valid(mb))
        return VELMORA_EPROTO;
    // sdp_decode() moves the read position; putting it back lets the caller read the same body
    // again.
    const size_t pos = mb->pos;
    const int err = sdp_decode(session_, mb, offer);
    mb->pos = pos;
    if (err)
        return VELMORA_EBADMSG;
    // Stays set even when the result below is EPROTO: the peer's SDP was parsed, so its direction
    // can be read although no stream was agreed.
    hasRemote_ = true;
    MediaParams params;
    return negotiated(&params) ? 0 : VELMORA_EPROTO;
}

bool CallSdp::negotiated(MediaParams *out) const
{
    // A remote port of 0 means the peer refused or disabled the stream.
    if (!hasRemote_ || !out || sdp_media_rport(audio_) == 0)
        return false;
    const AudioCodec *codec = nullptr;
    int pt = -1;
    // Our order decides, not the peer's: with A before B here and B before A there, A is chosen.
    // The payload type is the one the peer gave the codec, which may differ from ours.
    for (const AudioCodec &c : codecs_) {
        if (const struct sdp_format *f = sdp_media_rformat(audio_, c.name.c_str())) {
            codec = &c;
            pt = f->pt;
            break;
        }
    }
    for (size_t i = 0; !codec && i < codecs_.size(); ++i) {
        // a static payload type may come without its rtpmap
        const int staticPt = std::atoi(codecs_[i].pt.c_str());
        // An empty type must be skipped because atoi() turns it into 0, itself a valid static
        // type. From 96 up types are dynamic and mean nothing without an rtpmap.
        if (codecs_[i].pt.empty() || staticPt >= 96)
            continue;
        const struct sdp_format *f = sdp_media_format(audio_, false, nullptr, staticPt, nullptr, -1, -1);
        // Only a format without a name counts. A named one was mapped by the peer, and the loop
        // above already failed to match that name.
        if (f && (!f->name || !*f->name)) {
            codec = &codecs_[i];
            pt = staticPt;
        }
    }
    const struct sa *raddr = sdp_media_raddr(audio_);
    if (!codec || !raddr || !sa_isset(raddr, SA_ALL))
        return false;
    MediaParams p;
    p.remoteRtp = *raddr;
    sdp_media_raddr_rtcp(audio_, &p.remoteRtcp);
    p.codec = codec->name;
    p.payloadType = pt;
    p.srate = codec->srate;
    p.channels = codec->channels;
    if (const struct sdp_format *telev = sdp_media_rformat(audio_, telev_rtpfmt))
        p.televPayloadType = telev->pt;
    if (const char *ptime = sdp_media_rattr(audio_, sdp_attr_ptime)) {
        const unsigned long ms = std::strtoul(ptime, nullptr, 10);
        // Outside 10 to 200 ms, or when the text is no number (strtoul() gives 0), the default of
        // 20 stays: "30" gives 30, "500" gives 20.
        if (ms >= 10 && ms <= 200)
            p.ptime = static_cast<uint32_t>(ms);
    }
    const enum sdp_dir dir = sdp_media_dir(audio_);
    // Directions are bit masks: sendrecv has both bits, inactive neither.
    p.send = dir & SDP_SENDONLY;
    p.receive = dir & SDP_RECVONLY;
    *out = p;
    return true;
}

void CallSdp::setLocalDirection(enum sdp_dir dir)
{
    sdp_media_set_ldir(audio_, dir);
}

enum sdp_dir CallSdp::localDirection() const
{
    return sdp_media_ldir(audio_);
}

enum sdp_dir CallSdp::remoteDirection() const
{
    // Before the peer's SDP arrives it counts as sendrecv, so a new call doesn't look held.
    return hasRemote_ ? sdp_media_rdir(audio_) : SDP_SENDRECV;
}

bool CallSdp::remoteHolds() const
{
    // A peer's "sendonly" reads as recvonly here, which lacks the send bit, so it counts as a
    // hold; "recvonly" does not.
    return hasRemote_ && !(remoteDirection() & SDP_SENDONLY);
}

}  // namespace velmora::ua
