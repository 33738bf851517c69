// The hand-over of samples between the SIP thread and the sound server's thread: a librem
// audio buffer (aubuf) with a lock of our own around every call.
//
// The aubuf locks its frame list, but its write path drops the writer's reference to the new
// frame after that lock is released while the reader may already be freeing the same frame;
// libre's reference counts are not atomic. Holding one lock across each whole call keeps the
// two threads from touching a count at the same time. Made and freed on the SIP thread; read
// and written from either thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

struct aubuf;

namespace velmora::media {

class SampleBuffer {
public:
    // A buffer that plays out only once it holds `minSamples` (after a start or an underrun)
    // and drops its oldest samples beyond `maxSamples`. Check ok() afterwards.
    SampleBuffer(std::size_t minSamples, std::size_t maxSamples);
    ~SampleBuffer();
    SampleBuffer(const SampleBuffer &) = delete;
    SampleBuffer &operator=(const SampleBuffer &) = delete;

    bool ok() const { return ab_ != nullptr; }
    // Appends samples; 0 or an engine error number.
    int write(const std::int16_t *samples, std::size_t count);
    // Reads `count` samples; silence while it holds too few (see above).
    void read(std::int16_t *out, std::size_t count);
    // Samples held.
    std::size_t size() const;
    void flush();

private:
    mutable std::mutex lock_;
    struct aubuf *ab_ = nullptr;
};

}  // namespace velmora::media
