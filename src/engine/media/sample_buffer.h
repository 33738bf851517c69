// The hand-over of samples between the SIP thread and the sound server's thread: a ring of
// samples with one writing thread and one reading thread, without locks or allocation per
// call (the sound server's thread never waits for the SIP thread, and neither thread goes to
// the kernel for a hand-over).
//
// One thread writes and one thread reads at a time (which ones may change while neither is at
// work, e.g. when a device stream is replaced); size() and flush() may be called from either.
// A flush is carried out by the reader at its next read: what was written before the flush is
// never read.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace velmora::media {

class SampleBuffer {
public:
    // A buffer that plays out only once it holds `minSamples` (after a start, a flush or an
    // underrun) and drops its oldest samples beyond `maxSamples`. Check ok() afterwards.
    SampleBuffer(std::size_t minSamples, std::size_t maxSamples);
    ~SampleBuffer();
    SampleBuffer(const SampleBuffer &) = delete;
    SampleBuffer &operator=(const SampleBuffer &) = delete;

    bool ok() const { return ring_ != nullptr; }
    // Writer: appends samples; 0 or an engine error number (ENOSPC when a reader that stopped
    // reading left no room: the new samples are dropped).
    int write(const std::int16_t *samples, std::size_t count);
    // Reader: reads `count` samples; silence while it holds too few (see above).
    void read(std::int16_t *out, std::size_t count);
    // Samples held (at most maxSamples).
    std::size_t size() const;
    void flush();

    // Times the reader ran dry and began to fill up again (the reader's count).
    std::uint64_t underruns() const { return underruns_.load(std::memory_order_relaxed); }

private:
    std::size_t held(std::uint64_t head, std::uint64_t tail) const;

    std::size_t min_ = 0;
    std::size_t max_ = 0;
    std::size_t capacity_ = 0;  // a power of two above max_ plus one write of max_
    std::unique_ptr<std::int16_t[]> ring_;
    // positions counted in samples since the start; the ring index is position & (capacity - 1)
    alignas(64) std::atomic<std::uint64_t> head_{0};     // the writer's
    alignas(64) std::atomic<std::uint64_t> tail_{0};     // the reader's
    alignas(64) std::atomic<std::uint64_t> flushTo_{0};  // the reader skips to here
    std::atomic<bool> filling_{true};                    // the reader's state
    std::atomic<std::uint64_t> underruns_{0};
};

}  // namespace velmora::media
