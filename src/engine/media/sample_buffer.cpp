#include "engine/media/sample_buffer.h"

#include "engine/engine_errno.h"
#include "engine/ua/libre.h"

#include <cstring>

namespace velmora::media {

SampleBuffer::SampleBuffer(std::size_t minSamples, std::size_t maxSamples)
{
    if (aubuf_alloc(&ab_, minSamples * sizeof(std::int16_t), maxSamples * sizeof(std::int16_t)))
        ab_ = nullptr;
}

SampleBuffer::~SampleBuffer()
{
    std::lock_guard<std::mutex> guard(lock_);
    ab_ = static_cast<struct aubuf *>(mem_deref(ab_));
}

int SampleBuffer::write(const std::int16_t *samples, std::size_t count)
{
    if (!samples || !count)
        return 0;
    std::lock_guard<std::mutex> guard(lock_);
    if (!ab_)
        return VELMORA_ENOMEM;
    return velmora_errno_from_native(aubuf_write_samp(ab_, samples, count));
}

void SampleBuffer::read(std::int16_t *out, std::size_t count)
{
    if (!out || !count)
        return;
    std::lock_guard<std::mutex> guard(lock_);
    if (!ab_) {
        std::memset(out, 0, count * sizeof(std::int16_t));
        return;
    }
    aubuf_read_samp(ab_, out, count);
}

std::size_t SampleBuffer::size() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return ab_ ? aubuf_cur_size(ab_) / sizeof(std::int16_t) : 0;
}

void SampleBuffer::flush()
{
    std::lock_guard<std::mutex> guard(lock_);
    if (ab_)
        aubuf_flush(ab_);
}

}  // namespace velmora::media
