#include "audio_delay_probe.h"

#include "engine/media/pcma.h"
#include "support/pulse_fixture.h"

#include <QRegularExpression>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pulse/pulseaudio.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace velmora::bench {

namespace {

constexpr int kRate = 8000;
constexpr int kPacketSamples = 160;     // 20 ms
constexpr int kBurstSamples = 480;      // the shortest burst, 60 ms
constexpr int kBurstKinds = 4;
constexpr int kTonePeriod = 4037;       // samples between the bursts into the recorder
constexpr int kRtpPeriod = 4019;        // ... and over the network (both move against 20 ms)
constexpr int kQuietRun = 400;          // 50 ms below kQuiet before an onset counts
constexpr int kQuiet = 2000;   // above the resamplers' ringing before an onset
constexpr int kLoud = 6000;
constexpr double kPairWindow = 1.5;     // s, within the bursts of four kinds

double now()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// The bursts' signal: 1 kHz from its peak, silence between. Bursts are 60, 80, 100 or 120 ms
// long in turn, so that a burst is told from the three before it.
int burstLength(std::uint64_t burst)
{
    return kBurstSamples + 160 * int(burst % kBurstKinds);
}

std::int16_t signalAt(std::uint64_t n, int period)
{
    const std::uint64_t k = n % std::uint64_t(period);
    if (k >= std::uint64_t(burstLength(n / std::uint64_t(period))))
        return 0;
    return std::int16_t(12000.0 * std::cos(M_PI * double(k % 8) / 4.0));
}

// Finds the bursts sample by sample: an onset is the first loud sample after a quiet run; the
// burst's kind comes from its length, once a quiet run ends it.
struct OnsetDetector {
    int quiet = 0;
    bool inBurst = false;
    std::uint64_t n = 0, onset = 0, lastLoud = 0;
    // True when sample `x` is an onset; *ended is the kind of a burst that has just ended, or -1.
    bool feed(std::int16_t x, int *ended)
    {
        *ended = -1;
        const int a = std::abs(int(x));
        const std::uint64_t i = n++;
        bool isOnset = false;
        if (a >= kLoud) {
            if (!inBurst && quiet >= kQuietRun) {
                inBurst = true;
                onset = i;
                isOnset = true;
            }
            lastLoud = i;
        }
        quiet = a < kQuiet ? quiet + 1 : 0;
        if (inBurst && quiet >= kQuietRun) {
            inBurst = false;
            const double length = double(lastLoud - onset + 1);
            const int kind = int(std::lround((length - kBurstSamples) / 160.0));
            *ended = kind >= 0 && kind < kBurstKinds ? kind : kBurstKinds;
        }
        return isOnset;
    }
};

// An onset seen: its time, and once its burst ended, its kind.
struct Seen {
    double at = 0;       // when it was handed out or arrived
    double arrival = 0;  // when the probe had it
    int kind = -1;
};

// A record stream on a monitor: the hand-out time of each onset it sees.
struct Monitor {
    pa_stream *stream = nullptr;
    std::uint64_t samples = 0;
    OnsetDetector detector;
    std::vector<std::pair<double, std::uint64_t>> blocks;  // arrival, index of the last sample
    struct Onset {
        std::uint64_t index;  // of the sample
        double arrival;       // of its block
        int kind;
    };
    std::vector<Onset> onsets;

    // The moment the server handed out each onset: its block's arrival moved to the lower
    // envelope of (arrival - index / rate) within a second around it.
    std::vector<Seen> handOuts() const
    {
        std::vector<Seen> out;
        std::size_t lo = 0;
        for (const auto &[index, arrival, kind] : onsets) {
            while (lo < blocks.size() && blocks[lo].first < arrival - 1.0)
                ++lo;
            double c = 1e18;
            for (std::size_t i = lo; i < blocks.size() && blocks[i].first <= arrival + 1.0; ++i)
                c = std::min(c, blocks[i].first - double(blocks[i].second) / kRate);
            if (c < 1e17)
                out.push_back({c + double(index) / kRate, arrival, kind});
        }
        return out;
    }
};

// Pairs each effect with the latest cause of its kind before it (within the window), once per
// cause.
std::vector<double> pairUp(const std::vector<Seen> &causes, const std::vector<Seen> &effects, double add)
{
    std::vector<double> delays;
    std::vector<bool> used(causes.size(), false);
    for (const Seen &e : effects) {
        if (e.kind < 0 || e.kind >= kBurstKinds)
            continue;
        std::size_t i = std::size_t(std::upper_bound(causes.begin(), causes.end(), e.arrival,
                                                     [](double t, const Seen &c) { return t < c.at; }) -
                                    causes.begin());
        while (i > 0 && causes[i - 1].kind != e.kind && e.arrival - causes[i - 1].at <= kPairWindow)
            --i;
        if (i == 0 || causes[i - 1].kind != e.kind || e.arrival - causes[i - 1].at > kPairWindow || used[i - 1])
            continue;
        used[i - 1] = true;
        delays.push_back((e.at + add - causes[i - 1].at) * 1000.0);
    }
    return delays;
}

}  // namespace

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    const double pos = p * double(v.size() - 1);
    const std::size_t i = std::size_t(pos);
    const double frac = pos - double(i);
    return i + 1 < v.size() ? v[i] * (1 - frac) + v[i + 1] * frac : v[i];
}

struct AudioDelayProbe::State {
    pa_threaded_mainloop *loop = nullptr;
    pa_context *context = nullptr;
    pa_stream *player = nullptr;  // into "tone"
    std::uint64_t played = 0;
    Monitor tone, speaker;

    int fd = -1;
    quint16 port = 0;
    std::thread rtp;
    std::atomic<bool> stop{false};
    std::vector<Seen> phoneOnsets;  // arrivals of the softphone's packets with an onset
    std::vector<Seen> sentOnsets;   // sending of our packets with an onset
    std::uint64_t packetsIn = 0, packetsOut = 0;
    double sinkLatencyMs = -1;

    void runRtp();
};

namespace {

void contextState(pa_context *, void *userdata)
{
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop *>(userdata), 0);
}

void streamState(pa_stream *, void *userdata)
{
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop *>(userdata), 0);
}

void monitorRead(pa_stream *s, std::size_t, void *userdata)
{
    auto *m = static_cast<Monitor *>(userdata);
    const double arrival = now();
    while (pa_stream_readable_size(s) > 0) {
        const void *data = nullptr;
        std::size_t n = 0;
        if (pa_stream_peek(s, &data, &n) < 0 || n == 0)
            break;
        const std::size_t count = n / sizeof(std::int16_t);
        for (std::size_t i = 0; i < count; ++i) {
            const std::int16_t x = data ? static_cast<const std::int16_t *>(data)[i] : 0;
            int ended;
            if (m->detector.feed(x, &ended))
                m->onsets.push_back({m->samples + i, arrival, -1});
            if (ended >= 0 && !m->onsets.empty())
                m->onsets.back().kind = ended;
        }
        m->samples += count;
        m->blocks.emplace_back(arrival, m->samples - 1);
        pa_stream_drop(s);
    }
}

void playerWrite(pa_stream *s, std::size_t bytes, void *userdata)
{
    auto *d = static_cast<std::uint64_t *>(userdata);
    std::vector<std::int16_t> samples(bytes / sizeof(std::int16_t));
    for (auto &x : samples)
        x = signalAt((*d)++, kTonePeriod);
    pa_stream_write(s, samples.data(), samples.size() * sizeof(std::int16_t), nullptr, 0, PA_SEEK_RELATIVE);
}

bool waitReady(pa_threaded_mainloop *loop, pa_stream *s)
{
    for (;;) {
        const pa_stream_state_t st = pa_stream_get_state(s);
        if (st == PA_STREAM_READY)
            return true;
        if (!PA_STREAM_IS_GOOD(st))
            return false;
        pa_threaded_mainloop_wait(loop);
    }
}

pa_stream *newStream(pa_context *c, pa_threaded_mainloop *loop, const char *name)
{
    const pa_sample_spec spec{PA_SAMPLE_S16NE, kRate, 1};
    pa_stream *s = pa_stream_new(c, name, &spec, nullptr);
    if (s)
        pa_stream_set_state_callback(s, &streamState, loop);
    return s;
}

// A record stream that asks the server for no latency of its own: it takes blocks as the
// server hands them out, in pieces of at most 5 ms.
bool connectMonitor(pa_context *c, pa_threaded_mainloop *loop, Monitor &m, const char *source)
{
    m.stream = newStream(c, loop, source);
    if (!m.stream)
        return false;
    pa_buffer_attr attr;
    std::memset(&attr, 0xff, sizeof attr);
    attr.fragsize = 5 * kRate / 1000 * sizeof(std::int16_t);
    pa_stream_set_read_callback(m.stream, &monitorRead, &m);
    return pa_stream_connect_record(m.stream, source, &attr, PA_STREAM_NOFLAGS) == 0 && waitReady(loop, m.stream);
}

}  // namespace

void AudioDelayProbe::State::runRtp()
{
    OnsetDetector detector;
    sockaddr_in peer{};
    bool havePeer = false;
    double next = 0;
    std::uint64_t k = 0;
    const std::uint32_t ssrc = 0x5eed0001;
    std::uint8_t packet[12 + kPacketSamples];
    std::int16_t samples[kPacketSamples];
    while (!stop.load()) {
        int timeout = 50;
        if (havePeer)
            timeout = std::max(0, int(std::ceil((next - now()) * 1000.0)));
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, timeout) > 0) {
            std::uint8_t in[2048];
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n = recvfrom(fd, in, sizeof in, 0, reinterpret_cast<sockaddr *>(&from), &len);
            const double arrival = now();
            if (n > 12 && (in[0] >> 6) == 2 && (in[1] & 0x7f) == media::kPcmaPayloadType) {
                ++packetsIn;
                if (!havePeer) {
                    peer = from;
                    havePeer = true;
                    next = arrival;
                }
                std::size_t offset = 12 + 4 * std::size_t(in[0] & 0x0f);
                if ((in[0] & 0x10) && std::size_t(n) >= offset + 4)
                    offset += 4 + 4 * std::size_t((in[offset + 2] << 8) | in[offset + 3]);
                std::int16_t decoded[2048];
                const std::size_t count = std::size_t(n) > offset ? std::size_t(n) - offset : 0;
                media::pcma_decode(decoded, in + offset, count);
                for (std::size_t i = 0; i < count; ++i) {
                    int ended;
                    if (detector.feed(decoded[i], &ended))
                        phoneOnsets.push_back({arrival, arrival, -1});
                    if (ended >= 0 && !phoneOnsets.empty())
                        phoneOnsets.back().kind = ended;
                }
            }
        }
        if (!havePeer || now() < next)
            continue;
        // our packet k: 20 ms of the network signal
        const std::uint64_t first = k * kPacketSamples;
        int kind = -1;
        for (int i = 0; i < kPacketSamples; ++i) {
            const std::uint64_t n = first + std::uint64_t(i);
            samples[i] = signalAt(n, kRtpPeriod);
            if (n % kRtpPeriod == 0)
                kind = int((n / kRtpPeriod) % kBurstKinds);
        }
        packet[0] = 0x80;
        packet[1] = media::kPcmaPayloadType | (k == 0 ? 0x80 : 0);
        const std::uint16_t seq = htons(std::uint16_t(k));
        const std::uint32_t ts = htonl(std::uint32_t(first));
        const std::uint32_t id = htonl(ssrc);
        std::memcpy(packet + 2, &seq, 2);
        std::memcpy(packet + 4, &ts, 4);
        std::memcpy(packet + 8, &id, 4);
        media::pcma_encode(packet + 12, samples, kPacketSamples);
        const double sent = now();
        if (sendto(fd, packet, sizeof packet, 0, reinterpret_cast<const sockaddr *>(&peer), sizeof peer) > 0)
            ++packetsOut;
        if (kind >= 0 && k > 0)
            sentOnsets.push_back({sent, sent, kind});
        ++k;
        next += double(kPacketSamples) / kRate;
        if (next < now() - 0.1)
            next = now();  // a long stall of ours: go on from here
    }
}

AudioDelayProbe::AudioDelayProbe() : d_(std::make_unique<State>()) {}

AudioDelayProbe::~AudioDelayProbe()
{
    (void)finish();
}

bool AudioDelayProbe::prepare(velmora::test::PulseFixture &pulse, QString *error)
{
    if (pulse.pactl({"load-module", "module-null-sink", "sink_name=tone", "rate=8000", "channels=1",
                     "sink_properties=device.description=Tone"}) != 0 ||
        pulse.pactl({"set-default-source", "tone.monitor"}) != 0) {
        if (error)
            *error = "cannot load the tone sink";
        return false;
    }
    return true;
}

bool AudioDelayProbe::start(velmora::test::PulseFixture &, QString *error)
{
    State &d = *d_;
    d.fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (d.fd < 0 || bind(d.fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) < 0 ||
        getsockname(d.fd, reinterpret_cast<sockaddr *>(&addr), &len) < 0) {
        if (error)
            *error = "cannot bind the RTP socket";
        return false;
    }
    d.port = ntohs(addr.sin_port);

    d.loop = pa_threaded_mainloop_new();
    if (!d.loop || pa_threaded_mainloop_start(d.loop) < 0) {
        if (error)
            *error = "no PulseAudio main loop";
        return false;
    }
    pa_threaded_mainloop_lock(d.loop);
    bool ok = false;
    d.context = pa_context_new(pa_threaded_mainloop_get_api(d.loop), "velmora-bench-delay");
    if (d.context) {
        pa_context_set_state_callback(d.context, &contextState, d.loop);
        if (pa_context_connect(d.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) == 0) {
            for (;;) {
                const pa_context_state_t st = pa_context_get_state(d.context);
                if (st == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(st)) {
                    ok = st == PA_CONTEXT_READY;
                    break;
                }
                pa_threaded_mainloop_wait(d.loop);
            }
        }
    }
    if (ok) {
        // a deep buffer of its own, so that the tone sink's latency is the recorder's
        d.player = newStream(d.context, d.loop, "tone bursts");
        pa_buffer_attr attr;
        std::memset(&attr, 0xff, sizeof attr);
        attr.tlength = 500 * kRate / 1000 * sizeof(std::int16_t);
        ok = d.player != nullptr;
        if (ok) {
            pa_stream_set_write_callback(d.player, &playerWrite, &d.played);
            ok = pa_stream_connect_playback(d.player, "tone", &attr, PA_STREAM_NOFLAGS, nullptr, nullptr) == 0 &&
                 waitReady(d.loop, d.player);
        }
        ok = ok && connectMonitor(d.context, d.loop, d.tone, "tone.monitor") &&
             connectMonitor(d.context, d.loop, d.speaker, "speaker.monitor");
    }
    pa_threaded_mainloop_unlock(d.loop);
    if (!ok) {
        if (error)
            *error = "cannot connect the probe's streams";
        return false;
    }
    d.rtp = std::thread([&d] { d.runRtp(); });
    return true;
}

quint16 AudioDelayProbe::rtpPort() const
{
    return d_->port;
}

void AudioDelayProbe::sampleSinkLatency(velmora::test::PulseFixture &pulse)
{
    QString out;
    if (pulse.pactl({"list", "sinks"}, &out) != 0)
        return;
    const int at = out.indexOf("Name: speaker\n");
    if (at < 0)
        return;
    const auto m = QRegularExpression("configured (\\d+) usec").match(out, at);
    if (m.hasMatch())
        d_->sinkLatencyMs = m.captured(1).toDouble() / 1000.0;
}

DelayFigures AudioDelayProbe::finish()
{
    State &d = *d_;
    DelayFigures f;
    d.stop = true;
    if (d.rtp.joinable())
        d.rtp.join();
    if (d.loop) {
        pa_threaded_mainloop_lock(d.loop);
        for (pa_stream **s : {&d.player, &d.tone.stream, &d.speaker.stream}) {
            if (*s) {
                pa_stream_disconnect(*s);
                pa_stream_unref(*s);
                *s = nullptr;
            }
        }
        if (d.context) {
            pa_context_disconnect(d.context);
            pa_context_unref(d.context);
            d.context = nullptr;
        }
        pa_threaded_mainloop_unlock(d.loop);
        pa_threaded_mainloop_stop(d.loop);
        pa_threaded_mainloop_free(d.loop);
        d.loop = nullptr;
    }
    if (d.fd >= 0) {
        close(d.fd);
        d.fd = -1;
    }
    // recorder to network: the packet's arrival - the sample's hand-out
    std::vector<Seen> handedOut = d.tone.handOuts();
    for (Seen &s : handedOut)
        s.arrival = s.at;
    f.sendMs = pairUp(handedOut, d.phoneOnsets, 0);
    // network to output: the sample's rendering plus the sink's latency - the packet's sending
    f.sinkLatencyMs = d.sinkLatencyMs;
    f.receiveMs = pairUp(d.sentOnsets, d.speaker.handOuts(), std::max(0.0, d.sinkLatencyMs) / 1000.0);
    f.toneBursts = d.tone.onsets.size();
    f.phoneBursts = d.phoneOnsets.size();
    f.sentBursts = d.sentOnsets.size();
    f.outputBursts = d.speaker.onsets.size();
    f.packetsIn = d.packetsIn;
    f.packetsOut = d.packetsOut;
    d.tone = Monitor();
    d.speaker = Monitor();
    d.phoneOnsets.clear();
    d.sentOnsets.clear();
    return f;
}

}  // namespace velmora::bench
