/*
 * Passes samples through a ring addressed by two growing positions: write() advances head_, read()
 * advances tail_, and the difference is what is held. Each side stores its position with release
 * after its copy and the other loads it with acquire, so neither touches slots still in use.
 * flush() only leaves a mark in flushTo_ that read() applies later. read() gives silence while it
 * fills up and also trims the backlog.
 */
#include "engine/media/sample_buffer.h"

#include "engine/engine_errno.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace velmora::media {

SampleBuffer::SampleBuffer(std::size_t minSamples, std::size_t maxSamples)
    : min_(minSamples), max_(std::max<std::size_t>(maxSamples, 1))
{
    // the reader trims to max_ at each read: room for what comes between two reads
    capacity_ = 1;
    // A power of two lets a mask replace the modulo: for max_ = 960 the bound is 2880 and the
    // capacity becomes 4096.
    while (capacity_ < 3 * max_)
        capacity_ <<= 1;
    ring_.reset(new (std::nothrow) std::int16_t[capacity_]);
}

SampleBuffer::~SampleBuffer() = default;

std::size_t SampleBuffer::held(std::uint64_t head, std::uint64_t tail) const
{
    // size() loads head first, so the reader may have moved tail past that older value; this
    // counts as empty instead of wrapping.
    return head > tail ? static_cast<std::size_t>(std::min<std::uint64_t>(head - tail, max_)) : 0;
}

int SampleBuffer::write(const std::int16_t *samples, std::size_t count)
{
    if (!samples || !count)
        return 0;
    if (!ring_)
        return VELMORA_ENOMEM;
    if (count > max_) {
        // only the newest max_ would be kept
        samples += count - max_;
        count = max_;
    }
    const std::uint64_t head = head_.load(std::memory_order_relaxed);
    const std::uint64_t tail = tail_.load(std::memory_order_acquire);
    if (head - tail + count > capacity_)
        return VELMORA_ENOSPC;
    const std::size_t mask = capacity_ - 1;
    const std::size_t at = static_cast<std::size_t>(head) & mask;
    // The copy splits at the end of the ring: at index 4000 of 4096, 160 samples go as 96 and then
    // 64 from index 0.
    const std::size_t first = std::min(count, capacity_ - at);
    std::memcpy(&ring_[at], samples, first * sizeof(std::int16_t));
    std::memcpy(&ring_[0], samples + first, (count - first) * sizeof(std::int16_t));
    head_.store(head + count, std::memory_order_release);
    return 0;
}

void SampleBuffer::read(std::int16_t *out, std::size_t count)
{
    if (!out || !count)
        return;
    if (!ring_) {
        std::memset(out, 0, count * sizeof(std::int16_t));
        return;
    }
    std::uint64_t tail = tail_.load(std::memory_order_relaxed);
    bool filling = filling_.load(std::memory_order_relaxed);
    // Loaded before head_: flush() took its mark from head_, so the head read afterwards is at
    // least as large. In the other order head - tail could wrap.
    const std::uint64_t flushTo = flushTo_.load(std::memory_order_acquire);
    if (flushTo > tail) {
        tail = flushTo;
        filling = true;
    }
    const std::uint64_t head = head_.load(std::memory_order_acquire);
    if (head - tail > max_)
        tail = head - max_;  // the oldest beyond the limit go
    const std::size_t available = static_cast<std::size_t>(head - tail);
    // Starting again takes min_ samples, going on takes only count: with min_ 480 and reads of
    // 160, 320 held samples give silence while filling and sound while playing.
    if (available < (filling ? std::max(min_, count) : count)) {
        if (!filling)
            underruns_.fetch_add(1, std::memory_order_relaxed);
        std::memset(out, 0, count * sizeof(std::int16_t));
        filling_.store(true, std::memory_order_relaxed);
        // Stored even when the reader got silence, so that the room of flushed or trimmed samples
        // returns to the writer.
        tail_.store(tail, std::memory_order_release);
        return;
    }
    const std::size_t mask = capacity_ - 1;
    const std::size_t at = static_cast<std::size_t>(tail) & mask;
    const std::size_t first = std::min(count, capacity_ - at);
    std::memcpy(out, &ring_[at], first * sizeof(std::int16_t));
    std::memcpy(out + first, &ring_[0], (count - first) * sizeof(std::int16_t));
    filling_.store(false, std::memory_order_relaxed);
    tail_.store(tail + count, std::memory_order_release);
}

std::size_t SampleBuffer::size() const
{
    const std::uint64_t head = head_.load(std::memory_order_acquire);
    const std::uint64_t tail =
        std::max(tail_.load(std::memory_order_acquire), flushTo_.load(std::memory_order_acquire));
    return held(head, tail);
}

void SampleBuffer::flush()
{
    const std::uint64_t head = head_.load(std::memory_order_acquire);
    std::uint64_t flushTo = flushTo_.load(std::memory_order_relaxed);
    while (flushTo < head &&
           !flushTo_.compare_exchange_weak(flushTo, head, std::memory_order_release, std::memory_order_relaxed)) {
    }
}

}  // namespace velmora::media
