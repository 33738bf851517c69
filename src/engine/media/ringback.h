// The local ringback tone: 6 s of 16-bit mono samples at 8000 Hz in the platform's byte order,
// played in a loop. 1 s of 425 Hz at amplitude 4096 (an eighth of full scale) with 5 ms (40
// samples) linear fades at both ends, then 5 s of silence.
#pragma once

#include <cstddef>
#include <cstdint>

struct mbuf;

namespace velmora::media {

constexpr std::uint32_t kRingbackSrate = 8000;
constexpr std::size_t kRingbackSamples = 48000;
constexpr std::size_t kRingbackBytes = kRingbackSamples * sizeof(std::int16_t);

// Sample i (0 <= i < 48000) of the tone.
std::int16_t ringback_sample(std::size_t i);
// Writes the 48000 samples at the buffer's position; 0 or an engine error number.
int ringback_write(struct mbuf *mb);

}  // namespace velmora::media
