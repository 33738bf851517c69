/*
 * Carries one call's PCMA audio between an RTP socket and the local devices. Captured samples pass
 * through toNetwork_ to be encoded and sent; received packets pass through the jitter buffer to
 * toSpeaker_, which the player's callback drains. tick() drives both directions, run either by a
 * timer or by an eventfd that the recorder's callback writes. setRemote() must succeed before
 * start(), and stop() keeps the socket and the remote, so the stream can be started again. Device
 * errors and the first packet heard are told from zero-delay timers, outside the code that noticed
 * them.
 */
#include "engine/media/audio_stream.h"

#include "engine/engine_errno.h"
#include "engine/media/audio_session.h"
#include "engine/media/audiounit.h"
#include "engine/media/pcma.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

#include <sys/eventfd.h>
#include <unistd.h>

namespace velmora::media {

namespace {

// Packets of one tick at most: a stall of the SIP thread is caught up, a longer one skipped.
constexpr std::uint64_t kMaxCatchUp = 5;
// Captured packets sent in one tick at most (the recorder's buffer bounds the rest).
constexpr std::size_t kMaxSendPerTick = 8;
constexpr std::size_t kMaxFrame = JitterBuffer::kMaxFrameSamples;
// While the recorder drives the clock, the timer stands by this long after its next block is due.
constexpr std::int64_t kStandByUs = 5000;

// Monotonic, so a change of the wall clock cannot distort the age of a recorder delivery.
std::int64_t steadyMicros()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// At PCMA's 8000 Hz, 20 ms gives 160 samples, which are also 160 payload bytes.
std::size_t samplesFor(std::uint32_t ms)
{
    return static_cast<std::size_t>(ms) * kPcmaSrate / 1000;
}

}  // namespace

// Splits at the first dash: "40-200" gives 40 and 200, while "-200", "40-", "40-200x" and "200-40"
// are refused. The outputs are written only on success, and either may be null.
bool parse_ms_range(const std::string &text, std::uint32_t *min, std::uint32_t *max)
{
    const std::size_t dash = text.find('-');
    if (dash == std::string::npos || dash == 0 || dash + 1 >= text.size())
        return false;
    std::uint32_t a = 0, b = 0;
    const char *begin = text.data();
    const char *end = begin + text.size();
    auto r1 = std::from_chars(begin, begin + dash, a);
    auto r2 = std::from_chars(begin + dash + 1, end, b);
    // The end pointers must match as well, since from_chars stops without an error at trailing
    // characters.
    if (r1.ec != std::errc() || r1.ptr != begin + dash || r2.ec != std::errc() || r2.ptr != end || a > b)
        return false;
    if (min)
        *min = a;
    if (max)
        *max = b;
    return true;
}

AudioStream::AudioStream(const AudioStreamConfig &config, ErrorHandler onError, DtmfHandler onDtmf,
                         EstablishedHandler onEstablished)
    : config_(config), onError_(std::move(onError)), onDtmf_(std::move(onDtmf)),
      onEstablished_(std::move(onEstablished)), jitter_(config.jitter)
{
    // Initialised here so that the destructor can cancel all three even when alloc() gives up
    // early.
    tmr_init(&timer_);
    tmr_init(&errorTimer_);
    tmr_init(&establishedTimer_);
}

// On failure *out stays untouched and the partly built stream is destroyed by its unique_ptr, so
// the destructor has to cope with members that were never set.
int AudioStream::alloc(std::unique_ptr<AudioStream> *out, const AudioStreamConfig &config,
                       const struct sa &local, ErrorHandler onError, DtmfHandler onDtmf,
                       EstablishedHandler onEstablished)
{
    if (!out || config.ptimeMs < 10 || config.ptimeMs > 60 || config.ptimeMs % 10 ||
        config.bufferMaxMs < config.bufferMinMs || config.portMin > config.portMax)
        return VELMORA_EINVAL;
    std::unique_ptr<AudioStream> s(
        new AudioStream(config, std::move(onError), std::move(onDtmf), std::move(onEstablished)));
    s->frameSamples_ = samplesFor(config.ptimeMs);

    // The port is cleared because rtp_listen() picks one from the configured range. The callbacks
    // get the heap address, which stays the same when ownership moves to *out.
    struct sa laddr = local;
    sa_set_port(&laddr, 0);
    int err = rtp_listen(&s->rtp_, IPPROTO_UDP, &laddr, config.portMin, config.portMax, true,
                         &AudioStream::onRtp, &AudioStream::onRtcp, s.get());
    if (err)
        return velmora_errno_from_native(err);
    // a socket whose receive path died is retired, not polled again
    if ((err = ua::RtpRetirement::attach(&s->retirement_, s->rtp_)))
        return err;
    if ((err = telev_alloc(&s->telev_, config.ptimeMs)) || (err = telev_set_srate(s->telev_, kPcmaSrate)))
        return velmora_errno_from_native(err);
    // The header space stays free in front of the payload, as rtp_send() writes the RTP header
    // there.
    s->packet_ = mbuf_alloc(RTP_HEADER_SIZE + kMaxFrame);
    if (!s->packet_)
        return VELMORA_ENOMEM;

    // The maximum is never below two packets: with 20 ms packets and a bufferMaxMs of 20, the
    // limit of 160 samples is raised to 320.
    const std::size_t limit = samplesFor(config.bufferMaxMs);
    s->toNetwork_ = std::make_unique<SampleBuffer>(s->frameSamples_, std::max(limit, 2 * s->frameSamples_));
    s->toSpeaker_ = std::make_unique<SampleBuffer>(samplesFor(config.bufferMinMs),
                                                    std::max(limit, 2 * s->frameSamples_));
    if (!s->toNetwork_->ok() || !s->toSpeaker_->ok())
        return VELMORA_ENOMEM;
    s->capturedAt_ = std::make_unique<std::atomic<std::int64_t>>(0);
    // Non-blocking, so neither the recorder's callback nor the SIP thread can stall on it.
    s->capturedFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (s->capturedFd_ < 0)
        return velmora_errno_from_native(errno);
    if ((err = fd_listen(s->capturedFd_, FD_READ, &AudioStream::onCaptured, s.get())))
        return velmora_errno_from_native(err);

    if (s->config_.cname.empty()) {
        char cname[32];
        std::snprintf(cname, sizeof(cname), "velmora-%08x", rand_u32());
        s->config_.cname = cname;
    }
    // RTP timestamps start at a random value, as RFC 3550 asks.
    s->ts_ = rand_u32();
    *out = std::move(s);
    return 0;
}

AudioStream::~AudioStream()
{
    tmr_cancel(&timer_);
    tmr_cancel(&errorTimer_);
    tmr_cancel(&establishedTimer_);
    closeDevices();  // nothing wakes us after this
    // Taken out of the poll loop before it is closed, as the number may be reused for another
    // descriptor.
    if (capturedFd_ >= 0) {
        fd_close(capturedFd_);
        close(capturedFd_);
    }
    mem_deref(packet_);
    mem_deref(telev_);
    // Attached to rtp_, so it is let go before the socket.
    retirement_.reset();
    mem_deref(rtp_);
}

const struct sa &AudioStream::localRtp() const
{
    return *rtp_local(rtp_);
}

// Gives a zeroed address when the session has no RTCP socket.
struct sa AudioStream::localRtcp() const
{
    struct sa addr{};
    if (void *sock = rtcp_sock(rtp_))
        (void)udp_local_get(static_cast<struct udp_sock *>(sock), &addr);
    return addr;
}

int AudioStream::setRemote(const RemoteAudio &remote)
{
    // RTP payload types have 7 bits. A negative televPt is accepted and means that the peer takes
    // no telephone events. A refused remote leaves the previous one in force.
    if (!sa_isset(&remote.rtp, SA_ALL) || remote.pt > 127 || remote.televPt > 127)
        return VELMORA_EINVAL;
    remote_ = remote;
    hasRemote_ = true;
    // RTCP is started again only for a new peer address, so a repeated offer does not disturb the
    // running session.
    if (sa_isset(&remote.rtcp, SA_ALL) && !sa_cmp(&rtcpPeer_, &remote.rtcp, SA_ALL)) {
        rtcp_set_srate(rtp_, kPcmaSrate, kPcmaSrate);
        rtcp_start(rtp_, config_.cname.c_str(), &remote.rtcp);
        rtcpPeer_ = remote.rtcp;
    }
    // On a running stream this opens or closes devices to match the new directions; one that
    // already fits is kept.
    if (started_)
        openDevices();
    return 0;
}

int AudioStream::start()
{
    if (!hasRemote_)
        return VELMORA_EINVAL;
    if (started_)
        return 0;
    started_ = true;
    heardPeer_ = false;
    errorReported_ = false;
    // Taken now so that the first tick does not mistake an existing interruption for a change.
    interrupted_ = audiosess_is_interrupted();
    restartBuffers();
    openDevices();
    // Read after the devices are open, so the time this takes does not count as missed ticks.
    // After a stop of 1000 ms, ts_ moves on by 8000.
    clockStart_ = tmr_jiffies();
    // the timestamps count the time the stream was stopped
    if (stoppedAtMs_)
        ts_ += static_cast<std::uint32_t>((clockStart_ - stoppedAtMs_) * kPcmaSrate / 1000);
    ticks_ = 0;
    schedule();
    return 0;
}

void AudioStream::stop()
{
    if (!started_)
        return;
    // Cleared first: a capture wakeup still waiting in the eventfd is then ignored by
    // onCaptured().
    started_ = false;
    tmr_cancel(&timer_);
    tmr_cancel(&establishedTimer_);
    closeDevices();
    restartBuffers();
    dropKeys();
    stoppedAtMs_ = tmr_jiffies();
}

void AudioStream::dropKeys()
{
    // libre's telephone-event queue cannot be emptied: a fresh one replaces it
    struct telev *fresh = nullptr;
    // If no new queue can be had, the old one and currentKey_ stay as they are, so a later release
    // still ends the right key.
    if (telev_alloc(&fresh, config_.ptimeMs) || telev_set_srate(fresh, kPcmaSrate)) {
        mem_deref(fresh);
        return;
    }
    mem_deref(telev_);
    telev_ = fresh;
    currentKey_ = kKeyRelease;
}

int AudioStream::sendDigit(int key)
{
    // Release ends the key that is down; with none down it succeeds and queues nothing.
    if (key == kKeyRelease) {
        int err = 0;
        if (currentKey_ != kKeyRelease)
            err = telev_send(telev_, telev_digit2code(currentKey_), true);
        currentKey_ = kKeyRelease;
        return velmora_errno_from_native(err);
    }
    // The lower bound also keeps out 0, which strchr() would find as the string's terminator.
    if (key <= 0 || key > 127 || !std::strchr(kDtmfKeys, key))
        return VELMORA_EINVAL;
    // Only queued here; transmit() polls the queue and sends the packets.
    const int err = telev_send(telev_, telev_digit2code(key), false);
    if (!err)
        currentKey_ = key;
    return velmora_errno_from_native(err);
}

void AudioStream::reportError(int err)
{
    // later and once per run: the recorder and the player of a vanished server fail together,
    // though not always in the same pass of the loop
    if (errorReported_)
        return;
    // The first error is the one delivered; later ones before the timer fires only restart it.
    if (!pendingError_)
        pendingError_ = err;
    tmr_start(&errorTimer_, 0, &AudioStream::onErrorTimer, this);
}

// Brings the devices in line with remote_ and can be called repeatedly. It returns 0 even when a
// device fails to open, as failures go through reportError().
int AudioStream::openDevices()
{
    StreamParams params;
    params.srate = kPcmaSrate;
    params.ptimeMs = config_.ptimeMs;
    if (remote_.send && !recorder_) {
        params.name = "Call microphone";
        params.device = config_.sourceDevice;
        // The callback takes these pointers instead of the stream, so the buffer, the atomic and
        // the descriptor must outlive recorder_. That is why the destructor closes the devices
        // first.
        SampleBuffer *buffer = toNetwork_.get();
        std::atomic<std::int64_t> *capturedAt = capturedAt_.get();
        const int fd = capturedFd_;
        const std::size_t frame = frameSamples_;
        const int err = audiounit_recorder_alloc(
            &recorder_, config_.driver.c_str(), params,
            [buffer, capturedAt, fd, frame](const std::int16_t *samples, std::size_t n) {
                (void)buffer->write(samples, n);
                // Wakes the SIP thread only once a whole packet is there: with 10 ms blocks and 20
                // ms packets, on every second block.
                if (buffer->size() < frame)
                    return;
                // Stored before the wakeup is written, so the tick it causes already sees this
                // delivery in followRecorder().
                capturedAt->store(steadyMicros(), std::memory_order_release);
                const std::uint64_t one = 1;
                (void)!::write(fd, &one, sizeof one);
            },
            [this](int e) { deviceFailed(StreamDirection::Recorder, e); });
        if (err)
            reportError(err);
    } else if (!remote_.send) {
        recorder_.reset();
    }
    if (remote_.receive && !player_) {
        params.name = "Call audio";
        params.device = config_.playerDevice;
        SampleBuffer *buffer = toSpeaker_.get();
        const int err = audiounit_player_alloc(
            &player_, config_.driver.c_str(), params,
            [buffer](std::int16_t *samples, std::size_t n) { buffer->read(samples, n); },
            [this](int e) { deviceFailed(StreamDirection::Player, e); });
        if (err)
            reportError(err);
    } else if (!remote_.receive) {
        player_.reset();
    }
    return 0;
}

void AudioStream::closeDevices()
{
    recorder_.reset();
    player_.reset();
}

// The stream runs on without the device: transmit() sends silence for a missing recorder, and
// receive() discards audio without a player. The next openDevices() tries to open it again.
void AudioStream::deviceFailed(StreamDirection direction, int err)
{
    if (direction == StreamDirection::Recorder)
        recorder_.reset();
    else
        player_.reset();
    reportError(err);
}

void AudioStream::onErrorTimer(void *arg)
{
    auto *self = static_cast<AudioStream *>(arg);
    const int err = self->pendingError_;
    self->pendingError_ = 0;
    if (!err)
        return;
    // All state is settled before the handler runs, and self is not used after it. start() allows
    // the next report.
    self->errorReported_ = true;
    if (self->onError_)
        self->onError_(err);
}

void AudioStream::onEstablishedTimer(void *arg)
{
    auto *self = static_cast<AudioStream *>(arg);
    if (self->started_ && self->onEstablished_)
        self->onEstablished_();
}

void AudioStream::restartBuffers()
{
    toNetwork_->flush();
    toSpeaker_->flush();
    // Zero means nothing delivered yet, which keeps followRecorder() from using a time from before
    // the restart.
    capturedAt_->store(0, std::memory_order_relaxed);
    jitter_.reset();
    // The next audio packet carries the RTP marker, telling the receiver that a new stretch of
    // audio begins.
    marker_ = true;
}

void AudioStream::schedule()
{
    // Counted from clockStart_ and not from the last tick, so lateness does not add up. With
    // ticks_ at 4 and 20 ms packets, the next tick is due at clockStart_ + 100.
    const std::uint64_t due = clockStart_ + (ticks_ + 1) * config_.ptimeMs;
    const std::uint64_t now = tmr_jiffies();
    tmr_start(&timer_, due > now ? due - now : 0, &AudioStream::onTimer, this);
}

void AudioStream::followRecorder(std::uint64_t now)
{
    // a recorder that delivered within the last packet time drives the clock: the timer waits
    // until a little after its next block is due (a stale delivery moves nothing)
    const std::int64_t at = capturedAt_->load(std::memory_order_acquire);
    const std::int64_t period = std::int64_t(config_.ptimeMs) * 1000;
    if (!recorder_ || at == 0)
        return;
    const std::int64_t age = steadyMicros() - at;
    if (age < 0 || age >= period)
        return;
    // Rounded up to whole milliseconds. A 20 ms block delivered 3000 µs ago gives (20000 - 3000 +
    // 5000 + 999) / 1000 = 22 ms.
    const std::int64_t wait = (period - age + kStandByUs + 999) / 1000;  // ms from now
    // Moves the origin so that schedule() arrives at now + wait: with ticks_ at 10 and a wait of
    // 22 it becomes now - 198, and 220 ms later is now + 22.
    clockStart_ = now + std::uint64_t(wait) - (ticks_ + 1) * config_.ptimeMs;
}

void AudioStream::onCaptured(int, void *arg)
{
    // Reading resets the counter, otherwise the descriptor would stay readable; several deliveries
    // may fold into one wakeup.
    auto *self = static_cast<AudioStream *>(arg);
    std::uint64_t count;
    (void)!::read(self->capturedFd_, &count, sizeof count);
    if (self->started_ && self->recorder_)
        self->tick();
}

void AudioStream::onTimer(void *arg)
{
    static_cast<AudioStream *>(arg)->tick();
}

void AudioStream::tick()
{
    const std::uint64_t now = tmr_jiffies();
    // With 20 ms packets, ticks_ at 10 and 265 ms since clockStart_, 13 - 10 = 3 packets are due.
    // A recorder wakeup that comes before the timer's due time still counts as one.
    std::uint64_t frames = (now - clockStart_) / config_.ptimeMs;
    frames = frames > ticks_ ? frames - ticks_ : 1;
    if (frames > kMaxCatchUp) {
        // a long stall: skip what was missed instead of bursting
        clockStart_ = now - (ticks_ + 1) * config_.ptimeMs;
        frames = 1;
    }
    ticks_ += frames;
    // Needs the advanced ticks_ and must come before schedule(), which uses the moved origin. As
    // ticks_ is at least 1 here, clockStart_ stays behind now and the subtraction above cannot
    // wrap.
    followRecorder(now);
    schedule();

    const bool interrupted = audiosess_is_interrupted();
    if (interrupted != interrupted_) {
        interrupted_ = interrupted;
        // Flushed on both edges, so audio from before an interruption is not sent or played after
        // it.
        restartBuffers();
        if (interrupted)
            dropKeys();
    }
    if (interrupted) {
        ts_ += static_cast<std::uint32_t>(frames * frameSamples_);  // the clock goes on
        return;
    }
    transmit(frames);
    receive(frames);
}

void AudioStream::transmit(std::uint64_t frames)
{
    if (!remote_.send)
        return;
    // telephone events at the clock's pace; each one replaces the audio of its tick
    bool event = false;
    for (std::uint64_t i = 0; i < frames; ++i) {
        packet_->pos = packet_->end = RTP_HEADER_SIZE;
        bool marker = false;
        // A nonzero result means no event is due. The queue is polled even without a televPt, so
        // keys drain instead of piling up.
        if (telev_poll(telev_, &marker, packet_) || remote_.televPt < 0)
            continue;
        // All packets of one event carry the timestamp of its start; only the first has the
        // marker.
        if (marker)
            televTs_ = ts_;
        packet_->pos = RTP_HEADER_SIZE;
        if (rtp_send(rtp_, &remote_.rtp, false, marker, static_cast<std::uint8_t>(remote_.televPt),
                     televTs_, packet_))
            ++stats_.sendErrors;
        else
            ++stats_.eventsSent;
        event = true;
    }

    // what the microphone captured; silence at the clock's pace while no recorder works
    const bool live = recorder_ != nullptr;
    // Only whole packets are taken: 400 captured samples give two packets of 160, and 80 wait for
    // the next tick.
    std::size_t count = live ? std::min(toNetwork_->size() / frameSamples_, kMaxSendPerTick)
                             : static_cast<std::size_t>(frames);
    std::array<std::int16_t, kMaxFrame> samples{};
    for (std::size_t k = 0; k < count; ++k) {
        if (live)
            toNetwork_->read(samples.data(), frameSamples_);
        // The captured samples were read all the same, so the microphone does not lag behind once
        // the key is released.
        if (event) {
            ts_ += static_cast<std::uint32_t>(frameSamples_);
            continue;
        }
        sendAudio(samples.data(), muted_ || !live);
    }
}

void AudioStream::sendAudio(const std::int16_t *samples, bool silent)
{
    packet_->pos = packet_->end = RTP_HEADER_SIZE;
    if (mbuf_resize(packet_, RTP_HEADER_SIZE + frameSamples_)) {
        ++stats_.sendErrors;
        return;
    }
    std::uint8_t *payload = packet_->buf + RTP_HEADER_SIZE;
    // Mute and a missing recorder still send full packets, so the peer sees an unbroken stream.
    if (silent)
        std::memset(payload, kPcmaSilence, frameSamples_);
    else
        pcma_encode(payload, samples, frameSamples_);
    packet_->end = RTP_HEADER_SIZE + frameSamples_;
    packet_->pos = RTP_HEADER_SIZE;
    if (rtp_send(rtp_, &remote_.rtp, false, marker_, remote_.pt, ts_, packet_)) {
        ++stats_.sendErrors;
    } else {
        // The marker is dropped only after a successful send; otherwise the next packet carries
        // it.
        ++stats_.audioSent;
        marker_ = false;
    }
    // Moves on after a failed send too, so the peer sees lost time and not a shifted stream.
    ts_ += static_cast<std::uint32_t>(frameSamples_);
}

void AudioStream::receive(std::uint64_t frames)
{
    if (!remote_.receive)
        return;
    std::array<std::int16_t, kMaxFrame> samples{};
    if (!player_) {
        // nobody listens: keep the jitter buffer moving
        for (std::uint64_t i = 0; i < frames; ++i)
            (void)jitter_.get(samples.data(), frameSamples_);
        return;
    }
    // keep the player's buffer at its fill plus one packet, following the device's clock
    const std::size_t target = samplesFor(config_.bufferMinMs) + frameSamples_;
    std::size_t level = toSpeaker_->size();
    for (std::size_t n = 0; level < target && n < kMaxSendPerTick; ++n) {
        (void)jitter_.get(samples.data(), frameSamples_);
        (void)toSpeaker_->write(samples.data(), frameSamples_);
        // Counted locally, so a player that drains the buffer meanwhile does not prolong the loop.
        level += frameSamples_;
    }
}

void AudioStream::onRtp(const struct sa *, const struct rtp_header *hdr, struct mbuf *mb, void *arg)
{
    auto *self = static_cast<AudioStream *>(arg);
    ++self->packetsReceived_;
    // Uses the state tick() last saw, so packets are dropped until a tick has flushed the buffers
    // after an interruption.
    if (!self->started_ || !self->hasRemote_ || self->interrupted_)
        return;
    if (!self->heardPeer_) {
        // told from a timer: the handler may stop or free the stream
        self->heardPeer_ = true;
        tmr_start(&self->establishedTimer_, 0, &AudioStream::onEstablishedTimer, self);
    }
    // Checked before the receive direction, so keys arrive even when the peer's audio is not
    // wanted.
    if (self->remote_.televPt >= 0 && hdr->pt == self->remote_.televPt) {
        ++self->stats_.eventsReceived;
        int event = 0;
        bool end = false;
        if (telev_recv(self->telev_, mb, &event, &end))
            return;
        const int key = telev_code2digit(event);
        // Runs straight from the receive path, not from a timer as onEstablished_ does.
        if (key > 0 && self->onDtmf_)
            self->onDtmf_(static_cast<char>(key), end);
        return;
    }
    if (hdr->pt != self->remote_.pt || !self->remote_.receive)
        return;
    const std::size_t n = mbuf_get_left(mb);
    // One byte is one sample, so a longer payload would overrun the array below. The length need
    // not equal frameSamples_, as the peer may use another packet time.
    if (n == 0 || n > kMaxFrame)
        return;
    std::array<std::int16_t, kMaxFrame> samples;
    pcma_decode(samples.data(), mbuf_buf(mb), n);
    self->jitter_.put(hdr->ts, hdr->ssrc, samples.data(), n, tmr_jiffies());
    ++self->stats_.audioReceived;
}

void AudioStream::onRtcp(const struct sa *, struct rtcp_msg *, void *arg)
{
    // reports are kept by the socket's RTCP session
    ++static_cast<AudioStream *>(arg)->packetsReceived_;
}

}  // namespace velmora::media
