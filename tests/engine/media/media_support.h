// Helpers for the media tests: a libre main loop on a thread of its own (the SIP thread of a
// test), an RTP peer that records every packet it gets and can send PCMA, a capture of a
// sound-server source (a sink's monitor) and a few measurements on captured samples.
#pragma once

#include "engine/ua/libre.h"

#include <QString>
#include <QtGlobal>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velmora::test {

// A libre main loop running on its own thread.
class ReLoop {
public:
    ReLoop();
    ~ReLoop();
    ReLoop(const ReLoop &) = delete;
    ReLoop &operator=(const ReLoop &) = delete;

    bool start();
    void stop();
    // Runs fn on the loop's thread and waits for it, at most timeoutMs; false when it did not
    // run in time.
    bool run(std::function<void()> fn, int timeoutMs = 5000);

private:
    struct Job;
    static void handler(int id, void *data, void *arg);
    void main();

    std::thread thread_;
    struct mqueue *queue_ = nullptr;
    std::atomic<bool> running_{false};
};

// One received RTP packet.
struct RtpPacket {
    std::uint64_t arrivalMs = 0;
    std::uint8_t pt = 0;
    bool marker = false;
    std::uint16_t seq = 0;
    std::uint32_t ts = 0;
    std::uint32_t ssrc = 0;
    std::vector<std::uint8_t> payload;
};

// An RTP socket on 127.0.0.1 in a ReLoop: keeps what arrives, sends PCMA when asked. Create,
// use and destroy it on the loop's thread (through ReLoop::run); packets() is safe anywhere.
class RtpProbe {
public:
    RtpProbe();
    ~RtpProbe();
    int listen();
    struct sa address() const;      // its RTP address
    struct sa rtcpAddress() const;  // its RTCP address
    std::vector<RtpPacket> packets() const;
    void clear();
    // Sends `count` packets of 20 ms PCMA, a sine of `frequency` Hz at `amplitude`, to `to`
    // at 20 ms intervals (from the loop's timer).
    void sendTone(const struct sa &to, double frequency, double amplitude, int count);
    bool sending() const { return remaining_.load() > 0; }

private:
    static void onRtp(const struct sa *src, const struct rtp_header *hdr, struct mbuf *mb, void *arg);
    static void onTimer(void *arg);

    struct rtp_sock *rtp_ = nullptr;
    struct tmr timer_{};
    struct sa to_{};
    double frequency_ = 0, amplitude_ = 0;
    std::uint64_t phase_ = 0;
    std::uint32_t ts_ = 0;
    std::atomic<int> remaining_{0};
    mutable std::mutex lock_;
    std::vector<RtpPacket> packets_;
};

// An RTP peer on plain UDP sockets and a thread of its own, for processes whose libre main loop
// belongs to the engine: keeps every packet it receives and, once started, answers the first
// sender with 20 ms PCMA packets of a sine.
class UdpRtpPeer {
public:
    UdpRtpPeer();
    ~UdpRtpPeer();
    bool open();           // binds 127.0.0.1 on an even port with its RTCP port free
    bool isOpen() const { return fd_ >= 0; }
    quint16 port() const { return port_; }
    std::vector<RtpPacket> packets() const;
    void clear();
    // Sends a sine of `frequency` Hz at `amplitude` to whoever sent the first packet.
    void sendTone(double frequency, double amplitude);

private:
    void run();

    int fd_ = -1;
    int rtcpFd_ = -1;
    quint16 port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<double> frequency_{0};
    double amplitude_ = 0;
    mutable std::mutex lock_;
    std::vector<RtpPacket> packets_;
};

// The packets with payload type `pt`, in order.
std::vector<RtpPacket> withPt(const std::vector<RtpPacket> &all, int pt);
// Telephone events in order: (event, packets, end packets).
struct EventRun {
    int event;
    int packets = 0;
    int ends = 0;
};
// Splits telephone-event packets into runs, checking RFC 4733's rules (marker on the first
// packet, one timestamp per event, durations that only grow, nothing after the end); a text
// of the first fault, or "".
QString checkEvents(const std::vector<RtpPacket> &events, std::vector<EventRun> *runs);

// Decoded PCMA payloads of the packets with payload type 8, in order.
std::vector<std::int16_t> pcmaSamples(const std::vector<RtpPacket> &packets);

// Records 8 kHz mono s16 from a sound-server source (e.g. "speaker.monitor") on a thread.
class SourceCapture {
public:
    ~SourceCapture();
    bool start(const std::string &source, std::string *error = nullptr);
    // Stops and returns everything captured.
    std::vector<std::int16_t> stop();
    std::size_t captured() const;

private:
    std::thread thread_;
    std::atomic<bool> stop_{false};
    mutable std::mutex lock_;
    std::vector<std::int16_t> samples_;
    void *simple_ = nullptr;
};

// Amplitude of the `frequency` component (Goertzel), 0 .. 32768.
double toneAmplitude(const std::int16_t *samples, std::size_t count, double frequency, double srate = 8000);
double rms(const std::int16_t *samples, std::size_t count);
// Zero crossings per second.
double crossingRate(const std::int16_t *samples, std::size_t count, double srate = 8000);

// Spans of sound and silence: runs of 10 ms windows above or below `threshold` (RMS).
struct Span {
    bool sound;
    std::size_t start;   // sample index
    std::size_t length;  // samples
};
std::vector<Span> soundSpans(const std::vector<std::int16_t> &samples, double threshold);

class PulseFixture;

// A microphone that hears a sine: a null sink `name` with a sine playing into it (module-sine);
// its monitor "<name>.monitor" becomes the default source. It runs at the sink's real-time
// pace, unlike module-sine-source, which delivers in bursts. Returns the source's name, or "".
std::string loadSineSource(PulseFixture &pulse, const std::string &name, int frequency);
// Lines of "pactl list sink-inputs" (or source-outputs) blocks whose media.name is `name`.
struct ServerStream {
    int index = -1;
    bool corked = false;
    std::string device;  // "Sink: N" / "Source: N"
    std::string properties;  // the whole block
};
std::vector<ServerStream> serverStreams(PulseFixture &pulse, bool players, const std::string &mediaName);
// The server's index of the sink (or source) `name`; -1 when it has none of that name.
int serverDeviceIndex(PulseFixture &pulse, bool sink, const QString &name);
// Kills a sink input (or source output) on the server ("kill-sink-input N" of its command
// line; pactl has no such command), loading the server's command-line module once.
bool killServerStream(PulseFixture &pulse, bool player, int index);

}  // namespace velmora::test
