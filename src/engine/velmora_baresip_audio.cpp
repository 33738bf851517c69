/* Command 18 (the platform's call audio session) and the local ringback. */
#include "engine/velmora_baresip_audio.h"

#include "engine/media/audio_session.h"
#include "engine/media/audiounit.h"
#include "engine/media/ringback.h"
#include "engine/media/tone_player.h"
#include "engine/ua/libre.h"
#include "engine/ua/log.h"

namespace velmora::engine {

int ringback_choose(bool audioActive, bool interrupted, const std::vector<RingbackCall> &calls)
{
	bool blocked = !audioActive || interrupted;
	int candidate = -1;
	for (std::size_t i = 0; i < calls.size(); ++i) {
		const RingbackCall &c = calls[i];
		if (c.established && !c.locallyHeld)
			blocked = true;
		if (candidate < 0 && c.ringing && !c.locallyHeld && c.outgoing && c.ringingState)
			candidate = static_cast<int>(i);
	}
	return blocked ? -1 : candidate;
}

int ringback_start(std::unique_ptr<media::TonePlayer> *out, std::function<void(int err)> onError)
{
	struct mbuf *mb = mbuf_alloc(media::kRingbackBytes);
	if (!mb)
		return VELMORA_ENOMEM;
	int err = media::ringback_write(mb);
	if (!err) {
		mb->pos = 0;
		err = media::TonePlayer::play(out, mb, media::kRingbackSrate, 1, -1, media::kAudioUnitDriver,
					      "default", [onError = std::move(onError)](int e) {
						      ua::warning("velmora-baresip: local ringback unavailable (%d)\n", e);
						      if (onError)
							      onError(e);
					      });
	}
	mem_deref(mb);
	if (err)
		ua::warning("velmora-baresip: local ringback unavailable (%d)\n", err);
	return err;
}

}  // namespace velmora::engine

int velmora_baresip_exec_set_audio_session_active(struct velmora_baresip *engine,
						  struct velmora_baresip_command *record)
{
	const bool active = record->flag_a != 0;
	velmora::media::audiosess_interrupt(!active);
	engine->audio_active = active;
	velmora_baresip_update_ringback(engine);
	if (active)
		velmora_baresip_audio_activated(engine);
	return 0;
}

void velmora_baresip_audio_activated(struct velmora_baresip *)
{
}
