/*
 * Converts between 16-bit samples and A-law bytes one element at a time with librem's G.711
 * functions, keeping no state between calls.
 */
#include "engine/media/pcma.h"

#include "engine/ua/libre.h"

namespace velmora::media {

void pcma_encode(std::uint8_t *out, const std::int16_t *samples, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        out[i] = g711_pcm2alaw(samples[i]);
}

void pcma_decode(std::int16_t *out, const std::uint8_t *bytes, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        out[i] = g711_alaw2pcm(bytes[i]);
}

}  // namespace velmora::media
