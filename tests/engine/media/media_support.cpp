/*
 * Gives the media tests RTP peers on loopback and tools for a sound server. Work for libre is
 * queued from the test's thread and run on the loop's thread, where the probe's receive and timer
 * callbacks also run; the plain UDP peer and the source capture have threads of their own.
 * Received packets and captured samples collect under a mutex and readers get copies, so a test
 * can poll while traffic goes on. The free functions work on such copies or talk to the server.
 */
#include "media_support.h"

#include "engine/media/pcma.h"
#include "support/child_process.h"
#include "support/pulse_fixture.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <QRegularExpression>
#include <QString>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <future>

namespace velmora::test {

// One queued call. run() allocates it and handler() deletes it; the promise is shared so that it
// outlives a run() that has given up waiting.
struct ReLoop::Job {
    std::function<void()> fn;
    std::shared_ptr<std::promise<void>> done;
};

ReLoop::ReLoop() = default;

ReLoop::~ReLoop()
{
    stop();
}

// libre is initialised, run and closed on the new thread, because its main loop belongs to the
// thread that set it up. The promise brings the result of the set-up back to the caller.
bool ReLoop::start()
{
    std::promise<bool> ready;
    auto started = ready.get_future();
    thread_ = std::thread([this, &ready] {
        if (libre_init()) {
            ready.set_value(false);
            return;
        }
        if (mqueue_alloc(&queue_, &ReLoop::handler, this)) {
            libre_close();
            ready.set_value(false);
            return;
        }
        // Set before the promise, since run() refuses work while this is false and the caller may
        // use it as soon as start() returns.
        running_ = true;
        ready.set_value(true);
        main();
    });
    if (started.wait_for(std::chrono::seconds(5)) != std::future_status::ready || !started.get()) {
        if (thread_.joinable())
            thread_.join();
        return false;
    }
    return true;
}

// Runs until re_cancel(). The clean-up reverses the set-up: new jobs are refused first, then the
// queue is freed, and libre is closed last.
void ReLoop::main()
{
    (void)re_main(nullptr);
    running_ = false;
    queue_ = static_cast<struct mqueue *>(mem_deref(queue_));
    libre_close();
}

void ReLoop::handler(int, void *data, void *)
{
    auto *job = static_cast<Job *>(data);
    if (job->fn)
        job->fn();
    // Fulfilled only after fn has returned, so a true from run() means that the effects of fn are
    // complete and visible.
    job->done->set_value();
    delete job;
}

// Must not be called from the loop's own thread: the job could not start before the caller
// returned, so the wait would use up the timeout. A false after the timeout does not withdraw the
// job, which may still run later.
bool ReLoop::run(std::function<void()> fn, int timeoutMs)
{
    if (!running_)
        return false;
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    auto *job = new Job{std::move(fn), done};
    if (mqueue_push(queue_, 0, job)) {
        delete job;
        return false;
    }
    return finished.wait_for(std::chrono::milliseconds(timeoutMs)) == std::future_status::ready;
}

void ReLoop::stop()
{
    if (!thread_.joinable())
        return;
    // re_cancel() has to run inside the loop that it ends. If the loop is already gone, run()
    // returns false and the join just collects the thread.
    run([] { re_cancel(); });
    thread_.join();
}

RtpProbe::RtpProbe()
{
    tmr_init(&timer_);
}

RtpProbe::~RtpProbe()
{
    // The timer goes first, because its callback holds a pointer to this object and sends on rtp_.
    tmr_cancel(&timer_);
    mem_deref(rtp_);
}

// Returns 0 or libre's error code. libre picks a port between 30000 and 40000 and keeps this as
// the callback argument, so the object must stay at its address.
int RtpProbe::listen()
{
    struct sa local;
    sa_set_str(&local, "127.0.0.1", 0);
    return rtp_listen(&rtp_, IPPROTO_UDP, &local, 30000, 40000, true, &RtpProbe::onRtp, nullptr, this);
}

struct sa RtpProbe::address() const
{
    return *rtp_local(rtp_);
}

struct sa RtpProbe::rtcpAddress() const
{
    struct sa a = address();
    sa_set_port(&a, sa_port(&a) + 1);
    return a;
}

std::vector<RtpPacket> RtpProbe::packets() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return packets_;
}

void RtpProbe::clear()
{
    std::lock_guard<std::mutex> guard(lock_);
    packets_.clear();
}

// The buffer is libre's, so the payload is copied out: it lies between the buffer's position,
// already past the RTP header, and its end. The lock is held only for the append.
void RtpProbe::onRtp(const struct sa *, const struct rtp_header *hdr, struct mbuf *mb, void *arg)
{
    auto *self = static_cast<RtpProbe *>(arg);
    RtpPacket p;
    p.arrivalMs = tmr_jiffies();
    p.pt = hdr->pt;
    p.marker = hdr->m;
    p.seq = hdr->seq;
    p.ts = hdr->ts;
    p.ssrc = hdr->ssrc;
    p.payload.assign(mbuf_buf(mb), mbuf_buf(mb) + mbuf_get_left(mb));
    std::lock_guard<std::mutex> guard(self->lock_);
    self->packets_.push_back(std::move(p));
}

// The zero delay sends the first packet on the loop's next pass. Phase and timestamp are not
// reset, so a second tone carries on from the first.
void RtpProbe::sendTone(const struct sa &to, double frequency, double amplitude, int count)
{
    to_ = to;
    frequency_ = frequency;
    amplitude_ = amplitude;
    remaining_ = count;
    tmr_start(&timer_, 0, &RtpProbe::onTimer, this);
}

// Sends one packet and sets the timer again while packets remain, as a libre timer fires once per
// start. The count drops after the send, so sending() stays true until the last packet is handed
// over.
void RtpProbe::onTimer(void *arg)
{
    auto *self = static_cast<RtpProbe *>(arg);
    if (self->remaining_.load() <= 0)
        return;
    std::int16_t samples[160];
    for (auto &s : samples) {
        s = static_cast<std::int16_t>(self->amplitude_ *
                                      std::sin(2 * M_PI * self->frequency_ * double(self->phase_++) / 8000.0));
    }
    struct mbuf *mb = mbuf_alloc(RTP_HEADER_SIZE + 160);
    // rtp_send() writes the header into the space in front of the position, so the payload starts
    // after it. Writing moves the position to the end, hence the second assignment below.
    mb->pos = mb->end = RTP_HEADER_SIZE;
    std::uint8_t payload[160];
    media::pcma_encode(payload, samples, 160);
    mbuf_write_mem(mb, payload, sizeof(payload));
    mb->pos = RTP_HEADER_SIZE;
    (void)rtp_send(self->rtp_, &self->to_, false, false, media::kPcmaPayloadType, self->ts_, mb);
    mem_deref(mb);
    self->ts_ += 160;
    if (--self->remaining_ > 0)
        tmr_start(&self->timer_, 20, &RtpProbe::onTimer, self);
}

SourceCapture::~SourceCapture()
{
    (void)stop();
}

bool SourceCapture::start(const std::string &source, std::string *error)
{
    const pa_sample_spec spec{PA_SAMPLE_S16NE, 8000, 1};
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.fragsize = 320;  // 20 ms
    int err = 0;
    simple_ = pa_simple_new(nullptr, "velmora-test", PA_STREAM_RECORD, source.c_str(), "capture", &spec,
                            nullptr, &attr, &err);
    if (!simple_) {
        if (error)
            *error = pa_strerror(err);
        return false;
    }
    stop_ = false;
    thread_ = std::thread([this] {
        std::int16_t chunk[160];
        while (!stop_.load()) {
            int e = 0;
            // Blocks until a whole chunk is there, so stop_ is looked at once per 20 ms of sound.
            // An error ends the thread and keeps what was captured.
            if (pa_simple_read(static_cast<pa_simple *>(simple_), chunk, sizeof(chunk), &e) < 0)
                return;
            std::lock_guard<std::mutex> guard(lock_);
            samples_.insert(samples_.end(), chunk, chunk + 160);
        }
    });
    return true;
}

// The thread must be joined before the connection is freed, since it may be inside a read on it.
// The samples are not cleared, so another call returns them again.
std::vector<std::int16_t> SourceCapture::stop()
{
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    if (simple_) {
        pa_simple_free(static_cast<pa_simple *>(simple_));
        simple_ = nullptr;
    }
    std::lock_guard<std::mutex> guard(lock_);
    return samples_;
}

std::size_t SourceCapture::captured() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return samples_.size();
}

double toneAmplitude(const std::int16_t *samples, std::size_t count, double frequency, double srate)
{
    if (!count)
        return 0;
    const double w = 2 * M_PI * frequency / srate;
    const double coeff = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const double s0 = samples[i] + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    // Over whole periods the magnitude is A * count / 2, so 2 / count scales it back to A: a sine
    // of 1000 over 1600 samples gives 800000, and 2 * 800000 / 1600 = 1000. Rounding can push a
    // power near zero below it, which max() keeps out of the square root.
    const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
    return 2 * std::sqrt(std::max(power, 0.0)) / double(count);
}

double rms(const std::int16_t *samples, std::size_t count)
{
    if (!count)
        return 0;
    double sum = 0;
    for (std::size_t i = 0; i < count; ++i)
        sum += double(samples[i]) * samples[i];
    return std::sqrt(sum / double(count));
}

// A sine crosses zero twice per period, so 440 Hz gives about 880. Zero counts as positive: -5, 0,
// 5 is one crossing.
double crossingRate(const std::int16_t *samples, std::size_t count, double srate)
{
    if (count < 2)
        return 0;
    std::size_t crossings = 0;
    for (std::size_t i = 1; i < count; ++i) {
        if ((samples[i - 1] < 0) != (samples[i] < 0))
            ++crossings;
    }
    return double(crossings) * srate / double(count);
}

// Neighbouring windows of the same kind merge, so the spans alternate and follow each other
// without gaps from sample 0. A last partial window is dropped: 200 samples give 160 in spans. A
// window exactly at the threshold is silence.
std::vector<Span> soundSpans(const std::vector<std::int16_t> &samples, double threshold)
{
    constexpr std::size_t kWindow = 80;  // 10 ms
    std::vector<Span> spans;
    for (std::size_t i = 0; i + kWindow <= samples.size(); i += kWindow) {
        const bool sound = rms(samples.data() + i, kWindow) > threshold;
        if (spans.empty() || spans.back().sound != sound)
            spans.push_back({sound, i, 0});
        spans.back().length += kWindow;
    }
    return spans;
}

// The sink has to exist before module-sine can play into it and before its monitor can become the
// default source.
std::string loadSineSource(PulseFixture &pulse, const std::string &name, int frequency)
{
    const QString sink = QString::fromStdString(name);
    if (pulse.pactl({"load-module", "module-null-sink", "sink_name=" + sink, "rate=8000", "channels=1"}) != 0)
        return {};
    if (pulse.pactl({"load-module", "module-sine", "sink=" + sink, QString("frequency=%1").arg(frequency)}) != 0)
        return {};
    const QString source = sink + ".monitor";
    if (pulse.pactl({"set-default-source", source}) != 0)
        return {};
    return source.toStdString();
}

// Cuts pactl's listing at the stream headers, so that a block begins with the stream's index on
// its first line. The parsing depends on pactl's English wording.
std::vector<ServerStream> serverStreams(PulseFixture &pulse, bool players, const std::string &mediaName)
{
    QString out;
    pulse.pactl({"list", players ? "sink-inputs" : "source-outputs"}, &out);
    std::vector<ServerStream> streams;
    const QString header = players ? "Sink Input #" : "Source Output #";
    const QStringList blocks = out.split(header, Qt::SkipEmptyParts);
    for (const QString &block : blocks) {
        if (!block.contains(QString("media.name = \"%1\"").arg(mediaName.c_str())))
            continue;
        ServerStream s;
        s.index = block.section('\n', 0, 0).trimmed().toInt();
        s.corked = block.contains("Corked: yes");
        const QRegularExpression device(players ? "\\n\\s*Sink: (\\d+)" : "\\n\\s*Source: (\\d+)");
        const auto m = device.match(block);
        if (m.hasMatch())
            s.device = m.captured(1).toStdString();
        s.properties = block.toStdString();
        streams.push_back(s);
    }
    return streams;
}

int serverDeviceIndex(PulseFixture &pulse, bool sink, const QString &name)
{
    QString out;
    pulse.pactl({"list", "short", sink ? "sinks" : "sources"}, &out);
    for (const QString &line : out.split('\n', Qt::SkipEmptyParts)) {
        const QStringList fields = line.split('\t');
        if (fields.size() > 1 && fields[1] == name)
            return fields[0].toInt();
    }
    return -1;
}

}  // namespace velmora::test

namespace velmora::test {

bool killServerStream(PulseFixture &pulse, bool player, int index)
{
    QString modules;
    pulse.pactl({"list", "short", "modules"}, &modules);
    if (!modules.contains("module-cli-protocol-unix") &&
        pulse.pactl({"load-module", "module-cli-protocol-unix"}) != 0)
        return false;
    // the module's text protocol (pacmd needs a pid file this server does not write)
    const QString path = pulse.environment().value("XDG_RUNTIME_DIR") + "/pulse/cli";
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", path.toLocal8Bit().constData());
    bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0;
    // The exit makes the server close the connection, which ends the reading below.
    const std::string command = std::string(player ? "kill-sink-input " : "kill-source-output ") +
                                std::to_string(index) + "\nexit\n";
    ok = ok && ::write(fd, command.data(), command.size()) == ssize_t(command.size());
    // read until the server closes the connection after "exit"
    std::string reply;
    // At most 50 rounds of up to 100 ms, so a server that stays silent holds the test for about 5
    // seconds.
    for (int rounds = 0; ok && rounds < 50; ++rounds) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        char buf[512];
        const ssize_t n = ::read(fd, buf, sizeof(buf));
        if (n <= 0)
            break;
        reply.append(buf, std::size_t(n));
    }
    ::close(fd);
    // Success means that no error text came back. The cut-off word matches both "Failed" and
    // "failed".
    return ok && reply.find("No sink input") == std::string::npos && reply.find("No source output") == std::string::npos &&
           reply.find("ailed") == std::string::npos;
}

}  // namespace velmora::test

namespace velmora::test {

UdpRtpPeer::UdpRtpPeer() = default;

UdpRtpPeer::~UdpRtpPeer()
{
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    if (fd_ >= 0)
        ::close(fd_);
    if (rtcpFd_ >= 0)
        ::close(rtcpFd_);
}

bool UdpRtpPeer::open()
{
    for (int attempt = 0; attempt < 50 && fd_ < 0; ++attempt) {
        // An even port from 40000 to 47998, with the odd one after it for RTCP. If either is
        // taken, both sockets are closed and another pair is tried.
        const quint16 port = static_cast<quint16>(40000 + 2 * (std::rand() % 4000));
        int a = ::socket(AF_INET, SOCK_DGRAM, 0), b = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port);
        const bool okA = ::bind(a, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0;
        addr.sin_port = htons(port + 1);
        const bool okB = okA && ::bind(b, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0;
        if (okB) {
            fd_ = a;
            rtcpFd_ = b;
            port_ = port;
        } else {
            ::close(a);
            ::close(b);
        }
    }
    if (fd_ < 0)
        return false;
    thread_ = std::thread([this] { run(); });
    return true;
}

// One loop serves both directions: the poll ends at the next send time and after 20 ms at the
// latest, so stop_ is noticed soon.
void UdpRtpPeer::run()
{
    sockaddr_in peer{};
    bool havePeer = false;
    std::uint16_t seq = 1;
    std::uint32_t ts = 0;
    std::uint64_t phase = 0;
    auto next = std::chrono::steady_clock::now();
    while (!stop_.load()) {
        pollfd p{fd_, POLLIN, 0};
        const int wait = std::max<int>(0, int(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  next - std::chrono::steady_clock::now()).count()));
        if (::poll(&p, 1, std::min(wait, 20)) > 0) {
            std::uint8_t buf[2048];
            sockaddr_in from{};
            socklen_t len = sizeof(from);
            const ssize_t n = ::recvfrom(fd_, buf, sizeof(buf), 0, reinterpret_cast<sockaddr *>(&from), &len);
            if (n >= 12 && (buf[0] >> 6) == 2) {
                RtpPacket pkt;
                pkt.arrivalMs = std::uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  std::chrono::steady_clock::now().time_since_epoch()).count());
                pkt.marker = buf[1] & 0x80;
                pkt.pt = buf[1] & 0x7f;
                pkt.seq = std::uint16_t(buf[2] << 8 | buf[3]);
                pkt.ts = std::uint32_t(buf[4]) << 24 | std::uint32_t(buf[5]) << 16 | std::uint32_t(buf[6]) << 8 | buf[7];
                pkt.ssrc = std::uint32_t(buf[8]) << 24 | std::uint32_t(buf[9]) << 16 | std::uint32_t(buf[10]) << 8 | buf[11];
                // The low four bits count the contributing sources, 4 bytes each: 0x82 means 12 +
                // 8 = 20 bytes of header. A header extension or padding is not removed and stays
                // in the payload.
                const std::size_t header = 12 + 4 * std::size_t(buf[0] & 0x0f);
                if (std::size_t(n) >= header)
                    pkt.payload.assign(buf + header, buf + n);
                std::lock_guard<std::mutex> guard(lock_);
                packets_.push_back(std::move(pkt));
                if (!havePeer) {
                    peer = from;
                    havePeer = true;
                }
            }
        }
        if (std::chrono::steady_clock::now() < next)
            continue;
        // Counts from the planned time, not from now, so delays do not add up. It also advances
        // while there is nothing to send, so a tone that starts late does not begin with a burst.
        next += std::chrono::milliseconds(20);
        const double f = frequency_.load();
        if (!havePeer || f <= 0)
            continue;
        std::uint8_t out[12 + 160];
        out[0] = 0x80;
        out[1] = media::kPcmaPayloadType;
        out[2] = std::uint8_t(seq >> 8);
        out[3] = std::uint8_t(seq);
        out[4] = std::uint8_t(ts >> 24);
        out[5] = std::uint8_t(ts >> 16);
        out[6] = std::uint8_t(ts >> 8);
        out[7] = std::uint8_t(ts);
        out[8] = 0x12;
        out[9] = 0x34;
        out[10] = 0x56;
        out[11] = 0x78;
        std::int16_t samples[160];
        for (auto &v : samples)
            v = static_cast<std::int16_t>(amplitude_ * std::sin(2 * M_PI * f * double(phase++) / 8000.0));
        media::pcma_encode(out + 12, samples, 160);
        (void)::sendto(fd_, out, sizeof(out), 0, reinterpret_cast<sockaddr *>(&peer), sizeof(peer));
        ++seq;
        ts += 160;
    }
}

std::vector<RtpPacket> UdpRtpPeer::packets() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return packets_;
}

void UdpRtpPeer::clear()
{
    std::lock_guard<std::mutex> guard(lock_);
    packets_.clear();
}

void UdpRtpPeer::sendTone(double frequency, double amplitude)
{
    // The amplitude is not atomic, so it is written before the frequency, which run() loads first.
    // A frequency of 0 or less pauses the sending.
    amplitude_ = amplitude;
    frequency_ = frequency;
}

std::vector<RtpPacket> withPt(const std::vector<RtpPacket> &all, int pt)
{
    std::vector<RtpPacket> v;
    for (const auto &p : all) {
        if (p.pt == pt)
            v.push_back(p);
    }
    return v;
}

// PCMA has one byte per sample, so a payload of 160 bytes appends 160 samples. A lost packet
// leaves no gap in the result.
std::vector<std::int16_t> pcmaSamples(const std::vector<RtpPacket> &packets)
{
    std::vector<std::int16_t> out;
    for (const auto &p : packets) {
        if (p.pt != media::kPcmaPayloadType)
            continue;
        const std::size_t at = out.size();
        out.resize(at + p.payload.size());
        media::pcma_decode(out.data() + at, p.payload.data(), p.payload.size());
    }
    return out;
}

// runs has to be empty on entry, so that the first packet opens a run before a later one is
// compared with its predecessor. On a fault it holds the runs up to there.
QString checkEvents(const std::vector<RtpPacket> &events, std::vector<EventRun> *runs)
{
    for (std::size_t i = 0; i < events.size(); ++i) {
        const RtpPacket &p = events[i];
        if (p.payload.size() != 4)
            return QString("payload of %1 bytes").arg(p.payload.size());
        const int event = p.payload[0];
        const bool end = p.payload[1] & 0x80;
        // The duration is in timestamp units, high byte first: 0x01 0x40 is 320, or 40 ms at 8000
        // Hz.
        const int duration = p.payload[2] << 8 | p.payload[3];
        // a new event: the first packet, another event, or a press after the last one's end
        const bool first = runs->empty() || runs->back().event != event || (runs->back().ends > 0 && !end);
        if (first) {
            if (!p.marker)
                return QString("event %1 starts without the marker").arg(event);
            runs->push_back({event});
        } else {
            const RtpPacket &prev = events[i - 1];
            if (p.marker || p.ts != prev.ts)
                return QString("event %1 changes timestamp or marker inside").arg(event);
            const int prevDuration = prev.payload[2] << 8 | prev.payload[3];
            if (duration < prevDuration)
                return QString("event %1 duration shrinks").arg(event);
        }
        ++runs->back().packets;
        if (end)
            ++runs->back().ends;
        else if (runs->back().ends)
            return QString("event %1 goes on after its end").arg(event);
    }
    return {};
}


}  // namespace velmora::test
