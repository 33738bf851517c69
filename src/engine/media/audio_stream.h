// The audio of one call: an RTP/RTCP socket pair, PCMA at 20 ms packets, RFC 4733 telephone
// events, an adaptive jitter buffer, mute, and a recorder and a player of the audio driver.
//
// The socket is bound at creation so that the local SDP can carry its ports. Once the
// negotiated remote side is applied, start() opens the recorder when the direction lets us
// send and the player when it lets us receive. The devices set the pace: each capture of the
// recorder sends every whole packet it holds, and each request of the player takes its
// samples from the jitter buffer, so a call with working devices needs no clock of its own.
// Where a device is missing (it failed, or no driver works) and while the audio session is
// interrupted, the packet clock takes its part (a libre timer every packet time, scheduled
// against the monotonic clock so it does not drift): it sends silence packets so that the media
// path stays alive, keeps the jitter buffer moving, and advances the timestamps. Received PCMA
// goes into the jitter buffer, received telephone events to the DTMF handler. A telephone event
// replaces the audio packets while it is sent. The first packet from the peer after each start
// is announced once.
//
// Mute sends silence in place of the microphone and survives stop and start. While the audio
// session is interrupted nothing is sent or played and the buffers start afresh afterwards.
// A recorder or player that fails is released and reported through the error handler (later,
// on the SIP thread, once for failures that come together); the stream itself keeps running.
// The next start, or the next remote side applied while running, opens it again.
//
// A socket of the pair whose receive path dies is retired (engine/ua/rtp_retire.h).
//
// The stream is driven from the SIP thread; the device callbacks run on the sound server's
// thread and reach the sending state and the jitter buffer under a lock each.
#pragma once

#include "engine/media/audio_session.h"
#include "engine/media/jitter_buffer.h"
#include "engine/media/pulse_stream.h"
#include "engine/media/sample_buffer.h"
#include "engine/ua/libre.h"
#include "engine/ua/rtp_retire.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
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

class AudioStream final : private AudioSessionElement {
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
    ~AudioStream() override;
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

    void setMuted(bool muted);
    bool muted() const { return muted_; }

    // A key press (a key of kDtmfKeys) or kKeyRelease, sent as telephone events while the
    // stream runs and the peer accepted them. EINVAL for any other key. Keys not sent yet are
    // dropped when the stream stops or the audio session is interrupted.
    int sendDigit(int key);

    AudioStreamStats stats() const;
    const PulseStream *recorder() const { return recorder_.get(); }
    const PulseStream *player() const { return player_.get(); }

private:
    AudioStream(const AudioStreamConfig &config, ErrorHandler onError, DtmfHandler onDtmf,
                EstablishedHandler onEstablished);
    int openDevices();
    void closeDevices();
    void deviceFailed(StreamDirection direction, int err);
    void reportError(int err);
    void interruptionChanged(bool interrupted) override;
    void updateClock();
    void schedule();
    void tick();
    void captured(const std::int16_t *samples, std::size_t count);
    void fillPlayer(std::int16_t *samples, std::size_t count);
    void sendSlot(const std::int16_t *samples, bool silent);
    void sendAudio(const std::int16_t *samples, bool silent);
    void restartBuffers();
    void dropKeys();
    static void onTimer(void *arg);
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
    struct tmr timer_{};
    struct tmr errorTimer_{};
    struct tmr establishedTimer_{};
    int pendingError_ = 0;
    bool errorReported_ = false;  // this run's devices have failed once already

    bool hasRemote_ = false;
    struct sa rtcpPeer_{};
    bool started_ = false;
    bool clockRunning_ = false;
    std::uint64_t clockStart_ = 0;
    std::uint64_t stoppedAtMs_ = 0;
    std::uint64_t ticks_ = 0;

    // What sending needs, for the recorder's thread and the packet clock alike. Changed on the
    // SIP thread under the lock; read there without it.
    mutable std::mutex sendLock_;
    RemoteAudio remote_;
    bool muted_ = false;
    bool interrupted_ = false;
    bool marker_ = true;
    int currentKey_ = kKeyRelease;
    struct telev *telev_ = nullptr;
    struct mbuf *packet_ = nullptr;
    std::uint32_t ts_ = 0;
    std::uint32_t televTs_ = 0;
    AudioStreamStats stats_;  // what was sent

    std::uint64_t audioReceived_ = 0;
    std::uint64_t eventsReceived_ = 0;

    std::mutex jitterLock_;  // put on the SIP thread, taken out by the player or the clock
    JitterBuffer jitter_;
    // the device threads' own: captured samples not sent yet, samples for the player
    std::unique_ptr<SampleBuffer> toNetwork_;
    std::unique_ptr<SampleBuffer> toSpeaker_;
    std::unique_ptr<PulseStream> recorder_;
    std::unique_ptr<PulseStream> player_;
};

}  // namespace velmora::media
