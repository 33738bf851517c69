/*
 * Turns decoded frames that arrive unevenly into a steady sequence of samples. `put` extends the
 * timestamp, rejects what cannot be used, inserts the frame in order and recomputes the target
 * delay; `get` waits for that delay, then copies out the span at the playout position and moves
 * on. Both work on the same frame queue and playout position, and both correct the depth: `put` at
 * once above the maximum, `get` one span at a time. Positions are 64-bit sample counts throughout.
 */
#include "engine/media/jitter_buffer.h"

#include <algorithm>
#include <cstring>

namespace velmora::media {

namespace {

// Packets in the delay windows: ten seconds of 20 ms packets.
constexpr std::size_t kDelayWindow = 500;
// A timestamp this far (in seconds) from where playout is means the stream started over.
constexpr std::int64_t kJumpSeconds = 1;
// Consecutive gets with nothing to play before the buffer primes itself again.
constexpr std::uint32_t kEmptyGetsBeforePriming = 3;
// Consecutive gets deeper than target + one get before a frame is skipped, and far shallower
// than the target before a frame is repeated (a stall that is ridden out is not that).
constexpr std::uint32_t kDeepGetsBeforeSkip = 10;
constexpr std::uint32_t kShallowGetsBeforeStretch = 10;
// Gain of the repeated frame for the first concealed gets, then silence.
constexpr float kConcealGain[] = {0.7f, 0.4f, 0.15f};

}  // namespace

JitterBuffer::JitterBuffer(const JitterConfig &config) : config_(config), targetMs_(config.minMs)
{
    // The rate is a divisor in `samplesToMs`, so zero cannot stay.
    if (config_.srate == 0)
        config_.srate = 8000;
    // `std::clamp` in `updateTarget` requires a lower bound that is not above the upper one.
    if (config_.maxMs < config_.minMs)
        config_.maxMs = config_.minMs;
    targetMs_ = config_.minMs;
}

void JitterBuffer::reset()
{
    frames_.clear();
    haveTs_ = false;
    haveSsrc_ = false;
    playing_ = false;
    emptyGets_ = 0;
    deepGets_ = 0;
    shallowGets_ = 0;
    stretched_ = false;
    // Forgetting the last frame makes concealment silent, so a new stream never starts with a
    // repeat of the old one. The statistics are kept.
    lastCount_ = 0;
    concealRun_ = 0;
    minTransit_.clear();
    maxRelative_.clear();
    targetMs_ = config_.minMs;
}

std::uint32_t JitterBuffer::samplesToMs(std::int64_t samples) const
{
    if (samples <= 0)
        return 0;
    return static_cast<std::uint32_t>(samples * 1000 / config_.srate);
}

std::int64_t JitterBuffer::msToSamples(std::uint32_t ms) const
{
    return static_cast<std::int64_t>(ms) * config_.srate / 1000;
}

std::int64_t JitterBuffer::extend(std::uint32_t ts)
{
    if (!haveTs_) {
        haveTs_ = true;
        lastTs_ = ts;
        lastExt_ = ts;
        return lastExt_;
    }
    // The signed 32-bit difference handles both wraparound and reordering: from 4294967136 to 0 it
    // is +160, and a packet one frame older gives -160. The extended value thus runs on past the
    // 32-bit limit.
    const auto diff = static_cast<std::int32_t>(ts - lastTs_);
    lastTs_ = ts;
    lastExt_ += diff;
    return lastExt_;
}

std::int64_t JitterBuffer::endTs() const
{
    return frames_.empty() ? 0 : frames_.back().ts + static_cast<std::int64_t>(frames_.back().count);
}

std::uint32_t JitterBuffer::depthMs() const
{
    if (frames_.empty())
        return 0;
    const std::int64_t from = playing_ ? playTs_ : frames_.front().ts;
    return samplesToMs(endTs() - from);
}

// Each queue keeps only the values that can still become the extreme of the window, so its front
// is the current minimum or maximum. Transits of 100, 180 and 90 leave {90} in the first queue and
// {180, 90} in the second, a spread of 90.
void JitterBuffer::trackDelay(std::int64_t ts, std::uint64_t arrivalMs)
{
    // transit in samples; its spread over the window is the delay the buffer must cover
    const std::int64_t transit = static_cast<std::int64_t>(arrivalMs) * config_.srate / 1000 - ts;
    const std::uint64_t seq = delaySeq_++;
    while (!minTransit_.empty() && minTransit_.back().value >= transit)
        minTransit_.pop_back();
    minTransit_.push_back({seq, transit});
    while (!maxRelative_.empty() && maxRelative_.back().value <= transit)
        maxRelative_.pop_back();
    maxRelative_.push_back({seq, transit});
    // Drops entries that are 500 or more packets old. The entry just added is never that old, so
    // the queue cannot become empty here.
    while (minTransit_.front().seq + kDelayWindow <= seq)
        minTransit_.pop_front();
    while (maxRelative_.front().seq + kDelayWindow <= seq)
        maxRelative_.pop_front();
}

void JitterBuffer::updateTarget()
{
    if (!config_.adaptive || minTransit_.empty() || frames_.empty()) {
        targetMs_ = config_.minMs;
        return;
    }
    // The clocks of sender and receiver have an unknown offset, but it is the same in both values
    // and cancels out.
    const std::int64_t spread = maxRelative_.front().value - minTransit_.front().value;
    const std::uint32_t frameMs = samplesToMs(static_cast<std::int64_t>(frames_.back().count));
    std::uint32_t want = samplesToMs(spread) + frameMs;
    // Rounds up: at 8000 Hz a spread of 280 samples is 35 ms, and with a 20 ms frame that makes
    // 55, which becomes 60.
    want = (want + 9) / 10 * 10;  // whole 10 ms
    targetMs_ = std::clamp(want, config_.minMs, config_.maxMs);
}

void JitterBuffer::put(std::uint32_t ts, std::uint32_t ssrc, const std::int16_t *samples,
                       std::size_t count, std::uint64_t arrivalMs)
{
    if (!samples || count == 0)
        return;
    if (count > kMaxFrameSamples) {
        ++stats_.oversized;
        return;
    }
    if (haveSsrc_ && ssrc != ssrc_) {
        reset();
        ++stats_.resets;
    }
    haveSsrc_ = true;
    ssrc_ = ssrc;

    std::int64_t ext = extend(ts);
    const std::int64_t jump = kJumpSeconds * config_.srate;
    const std::int64_t reference = playing_ ? playTs_ : (frames_.empty() ? ext : frames_.front().ts);
    // With the default settings a frame may lie up to 9600 samples ahead of the reference or 8000
    // behind it. Beyond that the buffer starts over, and the timestamp is extended afresh because
    // the reset dropped its history.
    if (ext > reference + jump + msToSamples(config_.maxMs) || ext < reference - jump) {
        const auto keepSsrc = ssrc_;
        reset();
        ++stats_.resets;
        haveSsrc_ = true;
        ssrc_ = keepSsrc;
        ext = extend(ts);
    }
    // Late means that the whole frame is past. At playout position 1000, a 160-sample frame at 840
    // is dropped, while one at 841 is kept and `get` plays its last sample.
    if (playing_ && ext + static_cast<std::int64_t>(count) <= playTs_) {
        ++stats_.late;
        return;
    }

    // ordered insert; a frame that overlaps one held is a duplicate
    auto it = frames_.end();
    // Searching from the back means that a frame arriving in order needs no step at all.
    while (it != frames_.begin() && std::prev(it)->ts > ext)
        --it;
    const std::int64_t end = ext + static_cast<std::int64_t>(count);
    if (it != frames_.begin()) {
        const Frame &before = *std::prev(it);
        if (before.ts + static_cast<std::int64_t>(before.count) > ext) {
            ++stats_.duplicate;
            return;
        }
    }
    if (it != frames_.end() && it->ts < end) {
        ++stats_.duplicate;
        return;
    }
    Frame &f = *frames_.emplace(it);
    f.ts = ext;
    f.count = count;
    std::memcpy(f.samples.data(), samples, count * sizeof(std::int16_t));
    ++stats_.put;

    trackDelay(ext, arrivalMs);
    updateTarget();

    // never more than the maximum delay held: while priming drop the oldest, while playing
    // skip ahead to the target at once
    while (!playing_ && endTs() - frames_.front().ts > msToSamples(config_.maxMs)) {
        frames_.pop_front();
        ++stats_.skipped;
    }
    if (playing_ && endTs() - playTs_ > msToSamples(config_.maxMs)) {
        // With a target of 320 samples, an end at 10000 and playout at 8000, playout jumps to
        // 9680; the 1680 samples passed over count as ten frames of 160.
        const std::int64_t skipTo = endTs() - msToSamples(targetMs_);
        stats_.skipped += static_cast<std::uint64_t>((skipTo - playTs_) / static_cast<std::int64_t>(count));
        playTs_ = skipTo;
        dropBefore(playTs_);
    }
}

void JitterBuffer::dropBefore(std::int64_t ts)
{
    while (!frames_.empty() && frames_.front().ts + static_cast<std::int64_t>(frames_.front().count) <= ts)
        frames_.pop_front();
}

void JitterBuffer::conceal(std::int16_t *out, std::size_t count)
{
    // `concealRun_` picks the gain and rises only after a get without any received audio, so a
    // long loss fades to silence. The stored frame is repeated from its start if `count` is
    // longer.
    if (lastCount_ == 0 || concealRun_ >= std::size(kConcealGain)) {
        std::memset(out, 0, count * sizeof(std::int16_t));
        return;
    }
    const float gain = kConcealGain[concealRun_];
    for (std::size_t i = 0; i < count; ++i)
        out[i] = static_cast<std::int16_t>(static_cast<float>(last_[i % lastCount_]) * gain);
}

JitterBuffer::Output JitterBuffer::get(std::int16_t *out, std::size_t count)
{
    if (!out || count == 0)
        return Output::Priming;
    count = std::min(count, kMaxFrameSamples);

    if (!playing_) {
        if (frames_.empty() || endTs() - frames_.front().ts < msToSamples(targetMs_)) {
            std::memset(out, 0, count * sizeof(std::int16_t));
            return Output::Priming;
        }
        playing_ = true;
        // If more than the target is already held, playout starts one target delay before the
        // newest end: with frames from 0 to 800 and a target of 320 it starts at 480.
        playTs_ = std::max(frames_.front().ts, endTs() - msToSamples(targetMs_));
        dropBefore(playTs_);
        emptyGets_ = 0;
        deepGets_ = 0;
        shallowGets_ = 0;
    }

    const auto span = static_cast<std::int64_t>(count);
    const std::int64_t depth = endTs() - playTs_;

    // shrink: deeper than target plus one get for a while
    if (depth > msToSamples(targetMs_) + span) {
        // Ten gets in a row are required so that a short burst does not cost audio. The skipped
        // span is passed over and this same get continues behind it.
        if (++deepGets_ >= kDeepGetsBeforeSkip) {
            deepGets_ = 0;
            playTs_ += span;
            dropBefore(playTs_);
            ++stats_.skipped;
        }
    } else {
        deepGets_ = 0;
    }

    // grow: far below a target that rose (a delay spike was seen): repeat instead of advancing,
    // every other get
    if (!frames_.empty() && depth + 2 * span < msToSamples(targetMs_))
        ++shallowGets_;
    else
        shallowGets_ = 0;
    // The playout position stays put on a stretched get, which lets the depth grow by one span.
    // Requiring that the previous get was not stretched lets real audio through in between.
    const bool stretch = shallowGets_ >= kShallowGetsBeforeStretch && lastCount_ > 0 && !stretched_;
    stretched_ = stretch;
    if (stretch) {
        conceal(out, count);
        ++stats_.concealed;
        return Output::Concealed;
    }

    std::size_t filled = 0;
    bool audio = false;
    std::int64_t pos = playTs_;
    for (const Frame &f : frames_) {
        if (filled == count || f.ts >= playTs_ + span)
            break;
        // A hole before the frame is concealed in place to keep the timing: at position 1000, with
        // the next frame at 1080, 80 samples are filled in before any are copied.
        if (f.ts > pos) {
            const auto gap = static_cast<std::size_t>(f.ts - pos);
            conceal(out + filled, gap);
            filled += gap;
            pos += static_cast<std::int64_t>(gap);
        }
        const auto offset = static_cast<std::size_t>(pos - f.ts);
        if (offset >= f.count)
            continue;
        const std::size_t n = std::min(f.count - offset, count - filled);
        std::memcpy(out + filled, f.samples.data() + offset, n * sizeof(std::int16_t));
        filled += n;
        pos += static_cast<std::int64_t>(n);
        audio = true;
    }
    if (filled < count)
        conceal(out + filled, count - filled);

    playTs_ += span;
    dropBefore(playTs_);

    if (audio) {
        emptyGets_ = 0;
        concealRun_ = 0;
        // Only output that the loop filled to the end is kept as a source for later repeats; a get
        // with a concealed tail leaves the earlier frame in place.
        if (filled == count) {
            std::memcpy(last_.data(), out, count * sizeof(std::int16_t));
            lastCount_ = count;
        }
        return Output::Audio;
    }
    ++stats_.concealed;
    ++concealRun_;
    // Only gets that find the queue empty count towards priming. During a gap with later frames
    // already held, playout keeps advancing towards them.
    if (frames_.empty() && ++emptyGets_ >= kEmptyGetsBeforePriming) {
        playing_ = false;
        emptyGets_ = 0;
        ++stats_.underruns;
    }
    return Output::Concealed;
}

}  // namespace velmora::media
