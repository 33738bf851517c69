// An adaptive playout buffer for one received audio stream: frames of decoded samples keyed by
// their RTP timestamp, played out in timestamp order at the playout clock's pace.
//
// The buffer holds back playout by a target delay between the configured minimum and maximum.
// The target follows the relative delay of the recent packets (how much later than the fastest
// packet of the last ten seconds each one arrived), so a path with jitter or stalls gets more
// delay and a clean path falls back to the minimum. Late and duplicate frames are dropped;
// missing frames are concealed by repeating the last frame with a fade; a buffer that runs dry
// primes itself again; a buffer that runs deeper than the target for a while skips a frame, and
// one deeper than the maximum skips at once. A timestamp far from the playout position, or a new
// SSRC, starts over.
//
// Plain C++ without locks: one thread (the SIP thread) owns it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>

namespace velmora::media {

struct JitterConfig {
    std::uint32_t minMs = 40;
    std::uint32_t maxMs = 200;
    bool adaptive = true;  // false: the target stays at minMs
    std::uint32_t srate = 8000;
};

struct JitterStats {
    std::uint64_t put = 0;        // frames accepted
    std::uint64_t late = 0;       // arrived after their playout time
    std::uint64_t duplicate = 0;  // same samples already held
    std::uint64_t concealed = 0;  // frames of missing audio filled in
    std::uint64_t skipped = 0;    // frames dropped to shrink the delay
    std::uint64_t underruns = 0;  // times the buffer ran dry and primed itself again
    std::uint64_t resets = 0;     // starts over (new SSRC, timestamp jump)
    std::uint64_t oversized = 0;  // frames longer than a frame may be
};

class JitterBuffer {
public:
    // Longest frame the buffer takes, in samples (120 ms at 8 kHz).
    static constexpr std::size_t kMaxFrameSamples = 960;

    explicit JitterBuffer(const JitterConfig &config);

    // A frame of `count` decoded samples with its RTP timestamp and SSRC, received at
    // `arrivalMs` on a monotonic millisecond clock.
    void put(std::uint32_t ts, std::uint32_t ssrc, const std::int16_t *samples, std::size_t count,
             std::uint64_t arrivalMs);

    enum class Output {
        Audio,      // received samples (possibly partly concealed)
        Concealed,  // nothing received for this span: the last frame faded, or silence
        Priming,    // still filling up to the target delay: silence
    };
    // Writes the next `count` samples of playout into `out` and advances the playout position.
    Output get(std::int16_t *out, std::size_t count);

    // Forgets every frame and the delay statistics; the next frame primes the buffer again.
    void reset();

    std::uint32_t targetMs() const { return targetMs_; }
    // Received audio held beyond the playout position, in milliseconds.
    std::uint32_t depthMs() const;
    bool playing() const { return playing_; }
    const JitterStats &stats() const { return stats_; }

private:
    struct Frame {
        std::int64_t ts = 0;  // extended timestamp
        std::size_t count = 0;
        std::array<std::int16_t, kMaxFrameSamples> samples{};
    };
    struct Sample {
        std::uint64_t seq;
        std::int64_t value;
    };

    std::int64_t extend(std::uint32_t ts);
    std::int64_t endTs() const;
    void trackDelay(std::int64_t ts, std::uint64_t arrivalMs);
    void updateTarget();
    void conceal(std::int16_t *out, std::size_t count);
    void dropBefore(std::int64_t ts);
    std::uint32_t samplesToMs(std::int64_t samples) const;
    std::int64_t msToSamples(std::uint32_t ms) const;

    JitterConfig config_;
    std::deque<Frame> frames_;  // ordered by ts, not overlapping
    JitterStats stats_;

    bool haveTs_ = false;
    std::uint32_t lastTs_ = 0;
    std::int64_t lastExt_ = 0;
    bool haveSsrc_ = false;
    std::uint32_t ssrc_ = 0;

    bool playing_ = false;
    std::int64_t playTs_ = 0;
    std::uint32_t emptyGets_ = 0;   // consecutive gets with nothing received to play
    std::uint32_t deepGets_ = 0;    // consecutive gets deeper than target + hysteresis
    std::uint32_t shallowGets_ = 0; // consecutive gets far below the target
    bool stretched_ = false;        // the last get repeated instead of advancing

    // last frame played, for concealment
    std::array<std::int16_t, kMaxFrameSamples> last_{};
    std::size_t lastCount_ = 0;
    std::uint32_t concealRun_ = 0;

    // sliding windows over the transit times (arrival minus timestamp, in samples)
    std::uint64_t delaySeq_ = 0;
    std::deque<Sample> minTransit_;
    std::deque<Sample> maxRelative_;
    std::uint32_t targetMs_;
};

}  // namespace velmora::media
