/* Command 18 (the platform's call audio session) and the local ringback. */
#include "engine/velmora_baresip_audio.h"

#include "engine/media/audio_session.h"
#include "engine/media/audiounit.h"
#include "engine/media/ringback.h"
#include "engine/media/tone_player.h"
#include "engine/ua/call.h"
#include "engine/ua/libre.h"
#include "engine/ua/log.h"

#include <vector>

namespace velmora::engine {

// The whole list is walked even after a candidate is found, because an established call further on
// can still block it. A ringing outgoing call at 0 with an unheld established call at 1 gives -1;
// with that call locally held the result is 0.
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
		return VELMORA_ENOMEM;  /* no buffer: silently without ringback */
	int err = media::ringback_write(mb);
	if (!err) {
		// Writing left the position at the end of the tone; playback has to begin at its start.
		mb->pos = 0;
		// A failure now comes back as the result; one that occurs later, while playing, arrives
		// through the handler. Only the latter calls onError.
		err = media::TonePlayer::play(out, mb, media::kRingbackSrate, 1, -1, media::kAudioUnitDriver,
					      "default", [onError = std::move(onError)](int e) {
						      ua::warning("velmora-baresip: local ringback unavailable (%d)\n", e);
						      if (onError)
							      onError(e);
					      });
	}
	// Gives up this function's own reference, whether or not playing began.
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
	// The interruption state and audio_active must both be set before the ringback update, which
	// reads the two of them.
	velmora::media::audiosess_interrupt(!active);
	engine->audio_active = active;
	velmora_baresip_update_ringback(engine);
	/* every call that waits for audio, has a remote resume to confirm or should be talking
	 * gets a hold tick at once; a call whose audio cannot start is ended there */
	if (active)
		velmora_baresip_hold_audio_activated(engine);
	return 0;
}

// The pointer is cleared before the delete, so a nested call finds nothing left to release.
void velmora_baresip_release_ringback(struct velmora_baresip_call *entry)
{
	if (!entry || !entry->ringback)
		return;
	velmora::media::TonePlayer *ringback = entry->ringback;
	entry->ringback = nullptr;
	delete ringback;
}

// Safe to call after any change of call or audio state: it works out the choice afresh, stops the
// other players first and then starts the chosen one, so two tones never overlap.
void velmora_baresip_update_ringback(struct velmora_baresip *engine)
{
	namespace ua = velmora::ua;
	std::vector<velmora::engine::RingbackCall> calls;
	std::vector<struct velmora_baresip_call *> entries;
	for (auto *entry = engine->calls; entry; entry = entry->next) {
		// An entry without a call has no state to read. Skipping it in both vectors keeps their
		// indexes equal, so the chosen index also fits entries.
		if (!entry->call)
			continue;
		const ua::CallState state = entry->call->state();
		velmora::engine::RingbackCall c;
		c.established = state == ua::CallState::Established;
		c.ringingState = state == ua::CallState::Ringing || state == ua::CallState::Early;
		c.locallyHeld = velmora_baresip_hold_fields(engine, entry).local_held;
		c.outgoing = entry->call->isOutgoing();
		c.ringing = entry->ringing != 0;
		calls.push_back(c);
		entries.push_back(entry);
	}
	const int chosen = velmora::engine::ringback_choose(engine->audio_active != 0,
							    velmora::media::audiosess_is_interrupted(), calls);
	for (std::size_t i = 0; i < entries.size(); ++i) {
		if (static_cast<int>(i) != chosen)
			velmora_baresip_release_ringback(entries[i]);
	}
	// A tone that already plays for the chosen call is left running, not restarted.
	if (chosen < 0 || entries[static_cast<std::size_t>(chosen)]->ringback)
		return;
	struct velmora_baresip_call *entry = entries[static_cast<std::size_t>(chosen)];
	std::unique_ptr<velmora::media::TonePlayer> player;
	/* a player that fails later is dropped; a later update tries again */
	if (velmora::engine::ringback_start(&player, [entry](int) { velmora_baresip_release_ringback(entry); }))
		return;
	// From here the entry owns the player through a raw pointer, and
	// velmora_baresip_release_ringback deletes it. velmora_baresip_call_free does so too, so the
	// handler's captured entry outlives the player.
	entry->ringback = player.release();
}
