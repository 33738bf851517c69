/*
 * Copies a tone out of an mbuf and loops it through an audio player. play() prepares the Playback
 * completely before it gives the stream a callback to fill(). From then on fill() alone changes
 * the position and the loop count, without a lock.
 */
#include "engine/media/tone_player.h"

#include "engine/engine_errno.h"
#include "engine/media/audiounit.h"
#include "engine/ua/libre.h"

#include <algorithm>
#include <cstring>

namespace velmora::media {

void TonePlayer::Playback::fill(std::int16_t *out, std::size_t count)
{
    while (count) {
        if (remaining == 0 || samples.empty()) {
            std::memset(out, 0, count * sizeof(std::int16_t));
            return;
        }
        // One request can span the end of the tone: with 48000 samples, position 47900 and count
        // 240, it copies 100 samples, then 140 from the start if a loop is left.
        const std::size_t n = std::min(count, samples.size() - position);
        std::memcpy(out, samples.data() + position, n * sizeof(std::int16_t));
        out += n;
        count -= n;
        position += n;
        if (position == samples.size()) {
            position = 0;
            if (remaining > 0)
                --remaining;
        }
    }
}

int TonePlayer::play(std::unique_ptr<TonePlayer> *out, struct mbuf *buffer, std::uint32_t srate,
                     std::uint8_t channels, int repeat, const char *driver, const char *device,
                     StreamErrorHandler onError)
{
    if (!out || !buffer || !srate)
        return VELMORA_EINVAL;
    if (channels != 1)
        return VELMORA_ENOTSUP;
    // Counts whole samples: an odd last byte is left out, and a single byte counts as empty.
    const std::size_t count = mbuf_get_left(buffer) / sizeof(std::int16_t);
    if (count == 0 || repeat == 0)
        return VELMORA_EINVAL;

    std::unique_ptr<TonePlayer> player(new TonePlayer());
    player->playback_ = std::make_unique<Playback>();
    Playback &p = *player->playback_;
    p.samples.resize(count);
    std::memcpy(p.samples.data(), mbuf_buf(buffer), count * sizeof(std::int16_t));
    p.remaining = repeat < 0 ? -1 : repeat;

    StreamParams params;
    params.srate = srate;
    params.name = "Call progress tone";
    params.device = device ? device : "";
    Playback *playback = player->playback_.get();
    const int err = audiounit_player_alloc(
        &player->stream_, driver, params,
        [playback](std::int16_t *samples, std::size_t n) { playback->fill(samples, n); }, std::move(onError));
    if (err)
        return err;
    *out = std::move(player);
    return 0;
}

TonePlayer::~TonePlayer()
{
    // The callback holds only a raw pointer to playback_, so the stream has to end before that is
    // freed.
    stream_.reset();
}

}  // namespace velmora::media
