/* The user agent's event handler: registration events, then the call events of the call
 * entries mapped onto the application's call states and causes. */
#include "engine/velmora_baresip_context.h"

#include "engine/ua/call.h"
#include "engine/ua/events.h"

#include <cstdio>

namespace ua = velmora::ua;

namespace {

// Turns user agent events into reports on the calls the engine tracks. The handler offers an event
// to the registration code first, passes an incoming call on to be matched with its invite, and
// only then looks up the entry by its call pointer; an event whose call has no entry is dropped.
// Answering, closing and audio errors also clear the entry's ringing flag and release its
// ringback. Events that concern hold go to the hold machine, which does its own reporting.
struct velmora_baresip_call *entry_of(struct velmora_baresip *engine, const ua::Call *call)
{
	for (auto *entry = engine->calls; entry; entry = entry->next) {
		if (entry->call == call)
			return entry;
	}
	return nullptr;
}

// The first matching test decides the single final report: a SIP status from 400 up wins over
// failed negotiation, which wins over a close error.
void call_closed(struct velmora_baresip *engine, struct velmora_baresip_call *entry)
{
	entry->ringing = 0;
	velmora_baresip_release_ringback(entry);
	const ua::Call *call = entry->call;
	const unsigned status = call->scode();
	if (status >= 400) {
		char cause[32];
		// A status of 486 gives "sip-486"; the longest 32-bit value needs 14 characters, well
		// within the buffer.
		std::snprintf(cause, sizeof(cause), "sip-%u", status);
		velmora_baresip_report(engine, entry, VELMORA_CALL_FAILED, cause);
	} else if (call->negotiationFailed()) {
		velmora_baresip_report(engine, entry, VELMORA_CALL_FAILED, "media-negotiation-failed");
	} else if (call->closeError() == VELMORA_ETIMEDOUT) {
		// A timeout that left no failure status is reported just as a 408 response would be.
		velmora_baresip_report(engine, entry, VELMORA_CALL_FAILED, "sip-408");
	} else if (call->closeError()) {
		velmora_baresip_report(engine, entry, VELMORA_CALL_FAILED, "transport-error");
	} else {
		velmora_baresip_report(engine, entry, VELMORA_CALL_ENDED, "normal-clearing");
	}
	velmora_baresip_call_free(engine, entry);
}

}  // namespace

void velmora_baresip_handle_event(int type, const ua::Event &event, void *arg)
{
	auto *engine = static_cast<struct velmora_baresip *>(arg);
	if (velmora_baresip_registration_event(engine, type, event.text))
		return;
	if (!event.call)
		return;
	if (type == ua::EVENT_CALL_INCOMING) {
		velmora_baresip_correlate_invite(engine, event.call);
		return;
	}
	struct velmora_baresip_call *entry = entry_of(engine, event.call);
	if (!entry)
		return;

	switch (type) {
	case ua::EVENT_CALL_OUTGOING:
		velmora_baresip_report(engine, entry, VELMORA_CALL_DIALING, nullptr);
		break;
	case ua::EVENT_CALL_RINGING:
		entry->ringing = 1;
		velmora_baresip_report(engine, entry, VELMORA_CALL_RINGING, nullptr);
		break;
	case ua::EVENT_CALL_PROGRESS:
		entry->ringing = 0;
		velmora_baresip_release_ringback(entry);
		velmora_baresip_report(engine, entry, VELMORA_CALL_RINGING, nullptr);
		break;
	case ua::EVENT_CALL_ANSWERED:
		entry->ringing = 0;
		velmora_baresip_release_ringback(entry);
		// The state stays RINGING after the answer and only the cause differs; ACTIVE or a hold
		// state follows with the established event.
		velmora_baresip_report(engine, entry, VELMORA_CALL_RINGING, "answered-awaiting-media");
		break;
	case ua::EVENT_CALL_ESTABLISHED:
		entry->ringing = 0;
		velmora_baresip_release_ringback(entry);
		// The machine is told before the state is read back below, so a call it considers held is
		// reported as held and not as active.
		velmora_baresip_hold_event(engine, entry, type, event.text);  /* a held call keeps no audio */
		velmora_baresip_rtp_watch(entry);
		velmora_baresip_report(engine, entry, velmora_baresip_reported_hold_state(engine, entry), nullptr);
		break;
	case ua::EVENT_CALL_CLOSED:
		call_closed(engine, entry);
		break;
	case ua::EVENT_CALL_TRANSFER_FAILED:
		velmora_baresip_report(engine, entry, velmora_baresip_reported_hold_state(engine, entry),
				       "transfer-failed");
		break;
	case ua::EVENT_CALL_RTPESTAB:
	case ua::EVENT_CALL_MENC:
	case ua::EVENT_CALL_LOCAL_SDP:
	case ua::EVENT_CALL_REMOTE_SDP:
	case ua::EVENT_CALL_HOLD:  /* the machine reports "remote-hold" */
	case ua::EVENT_CALL_RESUME:  /* confirmed by the machine once the audio runs */
	case ua::EVENT_CALL_OFFER_REFUSED:  /* the machine reverts and reports */
		velmora_baresip_hold_event(engine, entry, type, event.text);
		break;
	case ua::EVENT_AUDIO_ERROR:
		entry->ringing = 0;
		velmora_baresip_release_ringback(entry);
		velmora_baresip_report(engine, entry, VELMORA_CALL_FAILED, "audio-error");
		break;
	default:
		/* DTMF, transfer and other events report nothing */
		break;
	}
	// Takes only the engine, because call_closed may have freed the entry by now.
	velmora_baresip_update_ringback(engine);
}
