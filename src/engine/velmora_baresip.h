/* The SIP engine glue: one user agent per process on a SIP thread of its own.
 *
 * Callers reach the engine only through start, stop, the twenty numbered commands and three
 * callbacks. Each command is a record posted to the SIP thread and waited for at most 5000 ms;
 * every function returns 0 or an engine error number (engine_errno.h). The callbacks run on
 * the SIP thread; their strings are valid only during the call. A callback must never post a
 * command and wait for it (the SIP thread could not take it). */
#ifndef VELMORA_BARESIP_H
#define VELMORA_BARESIP_H

#include "engine/engine_errno.h"
#include "engine/velmora_audio_state.h"

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct velmora_baresip;          /* engine context, one per process */
struct velmora_baresip_command;  /* command record (velmora_baresip_command.h) */

/* Call states of the call-event callback. A call that ends is reported once, as ended (6) with
 * "normal-clearing" (our hang-up, the peer's BYE or CANCEL, a final status below 400) or as
 * failed (7) with:
 *   "sip-<status>"              a final status of 400 or more; "sip-408" also for a transaction
 *                               that timed out without any response
 *   "media-negotiation-failed"  the answer to our offer had no codec we offered (acknowledged,
 *                               then ended with BYE)
 *   "transport-error"           the request or the session's connection failed (refused, reset,
 *                               TLS refused) without a final response
 *   "rtp-timeout"               an established call, not held either way, got no RTP or RTCP
 *                               of the peer for 60 s (ended with BYE)
 * Failed (7) is also reported, and the call then ended by the engine (BYE, CANCEL or a final
 * answer, its slot freed; ended (6) follows), for "audio-error", the hold and audio failures
 * and "outgoing-network-change-timeout". Every failure ends the call. */
enum velmora_baresip_call_state {
	VELMORA_CALL_INCOMING = 1,
	VELMORA_CALL_DIALING = 2,
	VELMORA_CALL_RINGING = 3,
	VELMORA_CALL_ACTIVE = 4,
	VELMORA_CALL_HELD = 5,
	VELMORA_CALL_ENDED = 6,
	VELMORA_CALL_FAILED = 7,
};

/* Registration states of the registration-event callback. */
enum velmora_baresip_registration_state {
	VELMORA_REG_DISCONNECTED = 1,
	VELMORA_REG_REGISTERING = 2,
	VELMORA_REG_REGISTERED = 3,
	VELMORA_REG_ERROR = 4,
};

/* Command numbers (the record's type). */
enum velmora_baresip_command_type {
	VELMORA_CMD_CONFIGURE_ACCOUNT = 1,
	VELMORA_CMD_REREGISTER = 2,
	VELMORA_CMD_UNREGISTER = 3,
	VELMORA_CMD_NETWORK_CHANGED = 4,
	VELMORA_CMD_UPDATE_NETWORK_PATH = 5,
	VELMORA_CMD_CLEAR_PATH_CHANGE = 6,
	VELMORA_CMD_CLAIM_INCOMING = 7,
	VELMORA_CMD_DIAL = 8,
	VELMORA_CMD_ANSWER = 9,
	VELMORA_CMD_REJECT = 10,
	VELMORA_CMD_HANGUP = 11,
	VELMORA_CMD_FAIL_OUTGOING_NETWORK_CHANGE = 12,
	VELMORA_CMD_SET_MUTE = 13,
	VELMORA_CMD_SET_HOLD = 14,
	VELMORA_CMD_SEND_DTMF = 15,
	VELMORA_CMD_TRANSFER = 16,
	VELMORA_CMD_ATTENDED_TRANSFER = 17,
	VELMORA_CMD_SET_AUDIO_SESSION_ACTIVE = 18,
	VELMORA_CMD_SELECT_AUDIO_DEVICES = 19,
	VELMORA_CMD_QUERY_AUDIO_DEVICES = 20,
};

/* Longest time a caller waits for the SIP thread to take a command. */
#define VELMORA_BARESIP_COMMAND_WAIT_MS 5000

/* (callback context, call id, state, cause or NULL) */
typedef void(velmora_baresip_call_event_h)(void *context, const char *call_id, int state,
					   const char *cause);
/* (callback context, state, cause or NULL) */
typedef void(velmora_baresip_registration_event_h)(void *context, int state, const char *cause);
/* (callback context, call id, linked id, caller number (maybe empty), account user, account host) */
typedef void(velmora_baresip_offer_h)(void *context, const char *call_id, const char *linked_id,
				      const char *number, const char *account_user,
				      const char *account_host);

/* Starts the engine and its SIP thread; returns once the thread's start-up has ended. On
 * success stores the context in *out. EBUSY while another engine runs. */
int velmora_baresip_start(struct velmora_baresip **out, const char *ca_file,
			  velmora_baresip_call_event_h *call_event,
			  velmora_baresip_registration_event_h *registration_event,
			  void *callback_context);

/* Sets the incoming-offer callback. */
int velmora_baresip_set_offer_handler(struct velmora_baresip *engine, velmora_baresip_offer_h *offer);

/* Stops the SIP thread and frees the context; no effect for a context that is not current. */
void velmora_baresip_stop(struct velmora_baresip *engine);

/* Posts a command record (commands 1 to 18) and waits for its result; the record is consumed. */
int velmora_baresip_submit(struct velmora_baresip *engine, struct velmora_baresip_command *record);

/* As velmora_baresip_submit for commands 19 and 20; on 0 copies the record's audio state. */
int velmora_baresip_submit_audio(struct velmora_baresip *engine,
				 struct velmora_baresip_command *record,
				 struct velmora_audio_state *out);

/* 1: creates the account's user agent, replacing any previous one; does not register. EINVAL
 * (and nothing changed) for a display name or authentication user with a control character or
 * of more than 256 bytes, or an authentication user with '"' or '\'; the display name's quotes
 * and backslashes go out as quoted-pairs. */
int velmora_baresip_configure_account(struct velmora_baresip *engine, const char *host,
				      uint16_t port, const char *transport, const char *domain,
				      const char *user, const char *auth_user,
				      const char *password, const char *display_name);
/* 2: resumes roaming and starts (or restarts) registration. */
int velmora_baresip_reregister(struct velmora_baresip *engine);
/* 3: drops retained dialogs, clears path marks, pauses roaming and unregisters. */
int velmora_baresip_unregister(struct velmora_baresip *engine);
/* 4: tells the roaming module that the network changed. */
int velmora_baresip_network_changed(struct velmora_baresip *engine);
/* 5: passes the path availability on and marks the calls when the path changed. */
int velmora_baresip_update_network_path(struct velmora_baresip *engine, bool available,
					bool changed);
/* 6: drops retained dialogs and clears the calls' path marks. */
int velmora_baresip_clear_path_change(struct velmora_baresip *engine);
/* 7: binds the application's call id to an offered INVITE; an offer that no claim took yet
 * takes the claiming id in place of the one made for it. ENOENT while no INVITE carries the
 * linked id; EEXIST for the id of a call we placed, a claimed entry under another id, or
 * another linked id. */
int velmora_baresip_claim_incoming(struct velmora_baresip *engine, const char *call_id,
				   const char *linked_id);
/* 8: places a call. EOVERFLOW (84) while the calls are at their limit (4). */
int velmora_baresip_dial(struct velmora_baresip *engine, const char *call_id, const char *number);
/* 9: answers a call. */
int velmora_baresip_answer(struct velmora_baresip *engine, const char *call_id);
/* 10: rejects a call with 486. */
int velmora_baresip_reject(struct velmora_baresip *engine, const char *call_id);
/* 11: hangs a call up. */
int velmora_baresip_hangup(struct velmora_baresip *engine, const char *call_id);
/* 12: gives up an outgoing call after a network change. */
int velmora_baresip_fail_outgoing_network_change(struct velmora_baresip *engine,
						 const char *call_id);
/* 13: mutes or unmutes a call. */
int velmora_baresip_set_mute(struct velmora_baresip *engine, const char *call_id, bool muted);
/* 14: holds or resumes a call. */
int velmora_baresip_set_hold(struct velmora_baresip *engine, const char *call_id, bool held);
/* 15: sends DTMF digits. ENOTCONN (57) while the call cannot send media (held, between hold
 * states, its audio stopped, or the audio session inactive): nothing is kept for later. */
int velmora_baresip_send_dtmf(struct velmora_baresip *engine, const char *call_id,
			      const char *digits);
/* 16: blind transfer. */
int velmora_baresip_transfer(struct velmora_baresip *engine, const char *call_id,
			     const char *number);
/* 17: attended transfer of a held call to the active call's peer. */
int velmora_baresip_attended_transfer(struct velmora_baresip *engine, const char *call_id,
				      const char *other_call_id);
/* 18: the platform's call audio session became active or inactive. */
int velmora_baresip_set_audio_session_active(struct velmora_baresip *engine, bool active);
/* 19: switches the live audio streams to the input and output devices (a source and a sink
 * name; the empty UID is the server's default) and keeps the choice for the streams made later;
 * on 0 *out holds the devices in use. EINVAL: a UID of 512 bytes or more; ENODEV: a UID that
 * names no usable device without allow_fallback, or no usable default; EIO: a stream's switch
 * was not confirmed (the streams switched so far are moved back; the choice stays). */
int velmora_baresip_select_audio_devices(struct velmora_baresip *engine, const char *input_uid,
					 const char *output_uid, bool allow_fallback,
					 struct velmora_audio_state *out);
/* 20: reports the devices in use and whether the kept choice needs the defaults. */
int velmora_baresip_query_audio_devices(struct velmora_baresip *engine,
					struct velmora_audio_state *out);

#ifdef __cplusplus
}
#endif

#endif
