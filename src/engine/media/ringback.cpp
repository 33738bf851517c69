/*
 * Computes every sample of the tone from its index alone, a sine times an envelope, so the writer
 * keeps no state between its chunks.
 */
#include "engine/media/ringback.h"

#include "engine/engine_errno.h"
#include "engine/ua/libre.h"

#include <array>
#include <cmath>

namespace velmora::media {

namespace {

constexpr double kFrequency = 425.0;
constexpr double kAmplitude = 4096.0;
constexpr std::size_t kToneSamples = 8000;
constexpr std::size_t kRampSamples = 40;

double envelope(std::size_t i)
{
    if (i < kRampSamples)
        return kAmplitude * static_cast<double>(i) / kRampSamples;
    if (i < kToneSamples - kRampSamples)
        return kAmplitude;
    // Counting down from 7999 makes the fade end on zero: sample 7960 gets 39/40 of the amplitude,
    // sample 7999 gets 0.
    if (i < kToneSamples)
        return kAmplitude * static_cast<double>(kToneSamples - 1 - i) / kRampSamples;
    return 0.0;
}

}  // namespace

std::int16_t ringback_sample(std::size_t i)
{
    if (i >= kToneSamples)
        return 0;
    const double phase = 2.0 * M_PI * kFrequency * static_cast<double>(i) / kRingbackSrate;
    return static_cast<std::int16_t>(std::sin(phase) * envelope(i));  // truncated toward zero
}

int ringback_write(struct mbuf *mb)
{
    if (!mb)
        return VELMORA_EINVAL;
    std::array<std::int16_t, 400> chunk;
    // The 48000 samples are exactly 120 chunks of 400; a length that is no multiple of 400 would
    // write past the end of the tone. After a failed write the earlier chunks stay in the buffer.
    for (std::size_t i = 0; i < kRingbackSamples; i += chunk.size()) {
        for (std::size_t k = 0; k < chunk.size(); ++k)
            chunk[k] = ringback_sample(i + k);
        const int err = mbuf_write_mem(mb, reinterpret_cast<const uint8_t *>(chunk.data()),
                                       chunk.size() * sizeof(std::int16_t));
        if (err)
            return velmora_errno_from_native(err);
    }
    return 0;
}

}  // namespace velmora::media
