// The audio of one call: an RTP/RTCP socket pair, PCMA at 20 ms packets, RFC 4733 telephone
// events, an adaptive jitter buffer, mute, and a recorder and a player of the audio driver.
//
// The socket is bound at creation so that the local SDP can carry its ports. Once the
// negotiated remote side is applied, start() runs the packet clock (a libre timer every packet
// time, scheduled against the monotonic clock so it does not drift) and opens the recorder
// when the direction lets us send and the player when it lets us receive. While the recorder
// delivers, it drives the clock: the sound server's thread wakes the SIP thread (an eventfd)
// once a whole packet has been captured, that wake-up is the tick, and the timer only stands
// by a little after the next block is due, so that captured packets leave at once. Each tick
// sends every whole packet the recorder has captured (silence packets at the clock's pace while no
// recorder works, so that the media path stays alive), and keeps the player's buffer topped up
// from the jitter buffer. Received PCMA goes into the jitter buffer, received telephone events
// to the DTMF handler. A telephone event replaces the audio packets while it is sent. The
// first packet from the peer after each start is announced once.
//
// Mute sends silence in place of the microphone and survives stop and start. While the audio
// session is interrupted nothing is sent or played and the buffers start afresh afterwards.
// A recorder or player that fails is released and reported through the error handler (later,
// on the SIP thread, once for failures that come together); the stream itself keeps running.
// The next start, or the next remote side applied while running, opens it again.
//
// A socket of the pair whose receive path dies is retired (engine/ua/rtp_retire.h).
//
// Everything runs on the SIP thread; only the samples cross to the sound server's thread.
#pragma once

#include "engine/media/jitter_buffer.h"
#include "engine/media/pulse_stream.h"
#include "engine/media/sample_buffer.h"
#include "engine/ua/libre.h"
#include "engine/ua/rtp_retire.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace velmora::media {

// The key code of a key release for sendDigit().
constexpr int kKeyRelease = 4;
// Telephone-event keys.
constexpr const char kDtmfKeys[] = "0123456789*#ABCD";

// Parses "MIN-MAX" (milliseconds, MIN <= MAX); false when malformed.
bool parse_ms_range(const std::string &text, std::uint32_t *min, std::uint32_t *max);

struct AudioStreamConfig {
    JitterConfig jitter;              // "audio_jitter_buffer_type" and "_ms"
    std::uint32_t bufferMinMs = 20;   // "audio_buffer": the hand-over buffers' fill and limit
    std::uint32_t bufferMaxMs = 160;
    std::uint32_t ptimeMs = 20;
    std::uint16_t portMin = 10000;    // RTP port range (RTP even, RTCP the next port)
    std::uint16_t portMax = 49999;
    std::string driver = "audiounit";
    std::string sourceDevice = "default";
    std::string playerDevice = "default";
    std::string cname;                // RTCP CNAME; a random one when empty
};

// The negotiated remote side of the audio.
struct RemoteAudio {
    struct sa rtp{};
    struct sa rtcp{};         // the RTP port + 1 unless the SDP says otherwise
    std::uint8_t pt = 8;      // PCMA's payload type
    int televPt = -1;         // telephone-event's payload type; -1: not negotiated
    bool send = true;         // the direction lets us send
    bool receive = true;      // ... and receive
};

struct AudioStreamStats {
    std::uint64_t audioSent = 0;    // audio packets sent
    std::uint64_t eventsSent = 0;   // telephone-event packets sent
    std::uint64_t audioReceived = 0;
    std::uint64_t eventsReceived = 0;
    std::uint64_t sendErrors = 0;
};

class AudioStream {
public:
    // SIP thread: a recorder or player failed (engine error number); the call stays up.
    using ErrorHandler = std::function<void(int err)>;
    // SIP thread: a telephone event was received (key of kDtmfKeys; end of the key press).
    using DtmfHandler = std::function<void(char key, bool end)>;
    // SIP thread: the peer's first RTP packet since start() arrived.
    using EstablishedHandler = std::function<void()>;

    // Binds the socket pair on `local` (its port is ignored). 0 or an engine error number.
    static int alloc(std::unique_ptr<AudioStream> *out, const AudioStreamConfig &config,
                     const struct sa &local, ErrorHandler onError, DtmfHandler onDtmf = nullptr,
                     EstablishedHandler onEstablished = nullptr);
    ~AudioStream();
    AudioStream(const AudioStream &) = delete;
    AudioStream &operator=(const AudioStream &) = delete;

    const struct sa &localRtp() const;
    struct sa localRtcp() const;

    // Applies the negotiated remote side (RTCP starts, or follows a peer that moved). A running
    // stream follows a changed direction at once. EINVAL for an address without port.
    int setRemote(const RemoteAudio &remote);
    bool hasRemote() const { return hasRemote_; }
    const RemoteAudio &remote() const { return remote_; }

    // Starts the audio as the negotiated direction allows; nothing when it runs already.
    // EINVAL before setRemote().
    int start();
    // Stops the clock, the recorder and the player; nothing when stopped.
    void stop();
    bool started() const { return started_; }

    void setMuted(bool muted) { muted_ = muted; }
    bool muted() const { return muted_; }

    // A key press (a key of kDtmfKeys) or kKeyRelease, sent as telephone events while the
    // stream runs and the peer accepted them. EINVAL for any other key. Keys not sent yet are
    // dropped when the stream stops or the audio session is interrupted.
    int sendDigit(int key);

    const AudioStreamStats &stats() const { return stats_; }
    // RTP and RTCP packets that arrived on the sockets since they were bound, whatever the
    // stream did with them.
    std::uint64_t packetsReceived() const { return packetsReceived_; }
    const JitterBuffer &jitter() const { return jitter_; }
    const PulseStream *recorder() const { return recorder_.get(); }
    const PulseStream *player() const { return player_.get(); }

private:
    AudioStream(const AudioStreamConfig &config, ErrorHandler onError, DtmfHandler onDtmf,
                EstablishedHandler onEstablished);
    int openDevices();
    void closeDevices();
    void deviceFailed(StreamDirection direction, int err);
    void reportError(int err);
    void schedule();
    void followRecorder(std::uint64_t now);
    void tick();
    void transmit(std::uint64_t frames);
    void receive(std::uint64_t frames);
    void sendAudio(const std::int16_t *samples, bool silent);
    void restartBuffers();
    void dropKeys();
    static void onTimer(void *arg);
    static void onCaptured(int flags, void *arg);
    static void onErrorTimer(void *arg);
    static void onEstablishedTimer(void *arg);
    static void onRtp(const struct sa *src, const struct rtp_header *hdr, struct mbuf *mb, void *arg);
    static void onRtcp(const struct sa *src, struct rtcp_msg *msg, void *arg);

    AudioStreamConfig config_;
    ErrorHandler onError_;
    DtmfHandler onDtmf_;
    EstablishedHandler onEstablished_;
    bool heardPeer_ = false;  // an RTP packet arrived since start()
    std::size_t frameSamples_ = 160;

    struct rtp_sock *rtp_ = nullptr;
    std::unique_ptr<ua::RtpRetirement> retirement_;  // freed before the socket
    struct telev *telev_ = nullptr;
    struct mbuf *packet_ = nullptr;
    struct tmr timer_{};
    struct tmr errorTimer_{};
    struct tmr establishedTimer_{};
    int pendingError_ = 0;
    bool errorReported_ = false;  // this run's devices have failed once already

    RemoteAudio remote_;
    bool hasRemote_ = false;
    struct sa rtcpPeer_{};
    bool started_ = false;
    bool muted_ = false;
    bool interrupted_ = false;
    bool marker_ = true;
    int currentKey_ = kKeyRelease;

    std::uint64_t clockStart_ = 0;
    std::uint64_t stoppedAtMs_ = 0;
    std::uint64_t ticks_ = 0;
    std::uint32_t ts_ = 0;
    std::uint32_t televTs_ = 0;

    JitterBuffer jitter_;
    // the hand-over buffers outlive the device streams that read and write them
    std::unique_ptr<SampleBuffer> toNetwork_;
    // the recorder's wake-up of the SIP thread, and when it last delivered (steady clock,
    // microseconds; 0: not since the buffers started afresh)
    int capturedFd_ = -1;
    std::unique_ptr<std::atomic<std::int64_t>> capturedAt_;
    std::unique_ptr<SampleBuffer> toSpeaker_;
    std::unique_ptr<PulseStream> recorder_;
    std::unique_ptr<PulseStream> player_;
    AudioStreamStats stats_;
    std::uint64_t packetsReceived_ = 0;
};

}  // namespace velmora::media
