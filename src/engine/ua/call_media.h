// What a call needs of its audio, and the seam where the media path plugs in.
//
// A call creates its media when the call is made (before any SDP), so that the SDP announces a
// real port; it applies the negotiated parameters after every offer/answer exchange, starts the
// audio when the session lets it flow, and stops it when the call ends or is put on hold. The
// media reports back through CallMediaEvents. Everything runs on the SIP thread: the methods
// are called there, and the events must be raised there (a media path that works on other
// threads hands its failures over to the SIP thread first).
//
// Without an installed factory a call gets the basic media: real RTP and RTCP sockets on the
// call's local address (RTP on an even port, RTCP on the next), RTCP reports once started,
// received RTP accepted and dropped, no audio input or output, keys accepted and not sent.
// Its sockets are guarded by RtpRetirement (rtp_retire.h); so must be those of other media.
#pragma once

#include "engine/ua/libre.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace velmora::ua {

// The key code that ends a key press.
inline constexpr int kKeyRelease = 4;

// The negotiated audio stream of a call, from the last completed offer/answer exchange.
struct MediaParams {
    struct sa remoteRtp{};   // where RTP goes
    struct sa remoteRtcp{};  // where RTCP goes (the SDP's rtcp attribute, else RTP port + 1)
    std::string codec;       // "PCMA"
    int payloadType = -1;    // 8 for PCMA
    std::uint32_t srate = 0;
    std::uint8_t channels = 1;
    int televPayloadType = -1;  // the peer's telephone-event payload type, -1 when it has none
    std::uint32_t ptime = 20;   // packet time the peer asks for, in ms
    bool send = false;          // the negotiated direction lets our audio reach the peer
    bool receive = false;       // and the peer's audio reach us
};

// What the media reports back to its call (on the SIP thread).
class CallMediaEvents {
public:
    virtual ~CallMediaEvents() = default;
    // The audio failed (device, stream or socket); the call stays up.
    virtual void mediaError(int err) = 0;
    // The first RTP packet of the peer arrived after start().
    virtual void mediaEstablished() = 0;
};

class CallMedia {
public:
    virtual ~CallMedia() = default;

    // The local RTP address the SDP announces (RTCP is on the next port). Valid from creation.
    virtual const struct sa &localRtp() const = 0;

    // Applies the negotiated parameters. A running stream follows them at once (a new remote
    // address, a direction that no longer lets audio out, another packet time). 0 or an
    // engine error number; the media keeps its previous parameters on an error.
    virtual int update(const MediaParams &params) = 0;

    // Starts the audio with the last parameters: EINVAL before any update(); 0 when it runs
    // (also when it ran already).
    virtual int start() = 0;
    // Stops the audio; nothing when it is not running. The sockets stay bound.
    virtual void stop() = 0;
    virtual bool started() const = 0;

    // Mute: our outgoing audio is silence while set (the stream keeps running).
    virtual void setMuted(bool muted) = 0;
    virtual bool muted() const = 0;

    // One key of a DTMF sequence as an RFC 4733 telephone event on the peer's payload type:
    // '0'-'9', '*', '#', 'A'-'D', or kKeyRelease. A key starts a press and ends the previous
    // one; kKeyRelease ends the current press. 0; EINVAL for another key; ENOTSUP when the peer
    // negotiated no telephone-event.
    virtual int sendDigit(int key) = 0;

    // RTP and RTCP packets that arrived on the call's sockets since it was made, running or
    // not: how the call tells a peer that went silent.
    virtual std::uint64_t packetsReceived() const = 0;
};

// Makes the media of one call with its sockets on `laddr` (its port is ignored).
using CallMediaFactory =
    std::function<int(std::unique_ptr<CallMedia> *out, const struct sa &laddr, CallMediaEvents &events)>;

// Installs the factory the calls use from now on (any thread, never while a call is being
// made); an empty one restores the audio driver's media, or the basic media without one.
void call_media_set_factory(CallMediaFactory factory);
// The audio driver's media, used while no factory is installed (set when the driver loads,
// emptied when it closes).
void call_media_set_driver_factory(CallMediaFactory factory);

// Makes the media of a call with the installed factory, else the driver's (SIP thread).
int call_media_alloc(std::unique_ptr<CallMedia> *out, const struct sa &laddr, CallMediaEvents &events);

// The basic media described above (SIP thread).
int call_media_basic_alloc(std::unique_ptr<CallMedia> *out, const struct sa &laddr, CallMediaEvents &events);

// True for a key that sendDigit() accepts as a press.
bool call_media_valid_key(int key);

}  // namespace velmora::ua
