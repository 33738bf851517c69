// G.711 A-law (PCMA, static payload type 8, 8000 Hz, one byte per sample) over librem's tables.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velmora::media {

constexpr std::uint8_t kPcmaPayloadType = 8;
constexpr std::uint32_t kPcmaSrate = 8000;
// The A-law byte of a silent sample.
constexpr std::uint8_t kPcmaSilence = 0xd5;

// Encodes `count` samples into `count` bytes.
void pcma_encode(std::uint8_t *out, const std::int16_t *samples, std::size_t count);
// Decodes `count` bytes into `count` samples.
void pcma_decode(std::int16_t *out, const std::uint8_t *bytes, std::size_t count);

}  // namespace velmora::media
