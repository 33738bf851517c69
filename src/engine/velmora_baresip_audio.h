// The audio session command (18) and the local ringback: internal to the engine glue.
#pragma once

#include "engine/velmora_baresip_context.h"

#include <functional>
#include <memory>
#include <vector>

namespace velmora::media {
class TonePlayer;
}

namespace velmora::engine {

// What the ringback selection reads of one call entry.
struct RingbackCall {
    bool established = false;   // the call's state is ESTABLISHED
    bool ringingState = false;  // ... RINGING or EARLY
    bool locallyHeld = false;
    bool outgoing = false;
    bool ringing = false;       // the entry received CALL_RINGING (and nothing since that stops it)
};

// The call (an index into `calls`, newest first) that plays the local ringback, or -1: none
// while audio is inactive or interrupted, or while any established call is not locally held;
// else the newest ringing outgoing call that is not locally held and rings or is early.
int ringback_choose(bool audioActive, bool interrupted, const std::vector<RingbackCall> &calls);

// Builds the ringback tone and plays it endlessly on the "audiounit" player, device "default".
// A failure to write or play it (now, or of the player later, then reported through onError on
// the SIP thread) is logged as "velmora-baresip: local ringback unavailable (%d)\n"; without
// memory for the buffer it gives up silently.
int ringback_start(std::unique_ptr<media::TonePlayer> *out, std::function<void(int err)> onError);

}  // namespace velmora::engine

/* Command 18's body. */
int velmora_baresip_exec_set_audio_session_active(struct velmora_baresip *engine,
						  struct velmora_baresip_command *record);
