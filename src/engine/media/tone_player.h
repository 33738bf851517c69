// A tone played from a buffer of samples through a player of the audio driver: the local
// ringback. The player keeps its own copy of the samples.
#pragma once

#include "engine/media/pulse_stream.h"

#include <cstdint>
#include <memory>
#include <vector>

struct mbuf;

namespace velmora::media {

class TonePlayer {
public:
    // Plays the 16-bit samples of `buffer` from its position to its end, `repeat` times (-1:
    // endless), at `srate` with `channels` (1 only: ENOTSUP otherwise) on `device` of `driver`.
    // EINVAL without a buffer or with an empty one; the driver's errors. A failure of the
    // player later calls onError on the SIP thread.
    static int play(std::unique_ptr<TonePlayer> *out, struct mbuf *buffer, std::uint32_t srate,
                    std::uint8_t channels, int repeat, const char *driver, const char *device,
                    StreamErrorHandler onError);
    ~TonePlayer();

    const PulseStream &stream() const { return *stream_; }

private:
    // What the sound server's thread reads while the tone plays.
    struct Playback {
        std::vector<std::int16_t> samples;
        std::size_t position = 0;
        int remaining = -1;  // loops left; -1 endless
        void fill(std::int16_t *out, std::size_t count);
    };

    TonePlayer() = default;

    std::unique_ptr<Playback> playback_;
    std::unique_ptr<PulseStream> stream_;  // destroyed first: nothing reads playback_ after
};

}  // namespace velmora::media
