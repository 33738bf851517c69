// The engine context and the call entry: internal to the engine glue, shared by the files of
// the command bodies. Everything but the locks, the channel and the callbacks' context is
// touched only on the SIP thread.
#pragma once

#include "engine/velmora_baresip.h"
#include "engine/velmora_baresip_command.h"
#include "engine/hold/hold_machine.h"
#include "engine/ua/libre.h"

#include <pthread.h>
#include <stdint.h>

#include <memory>
#include <string>

struct mqueue;
struct velmora_baresip_hold;
struct velmora_baresip_hold_call;

namespace velmora::engine {
struct CleanupState;
struct CleanupDialog;
class SipDigestAuth;
class Clock;
}  // namespace velmora::engine

namespace velmora::media {
class TonePlayer;
}  // namespace velmora::media

namespace velmora::ua {
class UserAgent;
class Call;
struct Event;
}  // namespace velmora::ua

/* One SIP call the engine lets the application see. */
struct velmora_baresip_call {
	struct velmora_baresip_call *next;
	struct velmora_baresip *engine_context;
	uint64_t generation;      /* unique among the entries of the engine's life, never 0 */
	struct tmr invite_timer;  /* claim timer of an offered INVITE */
	struct tmr end_timer;     /* ends a call reported failed that is still up */
	struct tmr rtp_timer;     /* the peer's silence watch of an established call */
	uint64_t rtp_seen;        /* packets of the peer at the last check */
	uint64_t rtp_quiet_ms;    /* counted silence, active and not held */
	velmora::ua::Call *call;  /* never none in a listed entry */
	char *call_id;    /* the application's call id */
	char *linked_id;  /* "X-Velmora-Linked-ID" of an incoming call */
	uint8_t path_changed;
	uint8_t awaiting_claim;  /* offered to the application, not claimed yet */
	uint8_t ringing;         /* an outgoing call got CALL_RINGING (local ringback) */
	velmora::media::TonePlayer *ringback;  /* the local ringback playing for it, owned */
	struct velmora_baresip_hold_call *hold_call;  /* the entry in the hold machine, owned */
};

/* The retained-dialog cleanup sender: its state (retained dialogs and the path flag) and the
 * clock of its timers, made and released on the SIP thread. */
struct velmora_baresip_cleanup {
	velmora::engine::Clock *clock;
	velmora::engine::CleanupState *state;
};

/* Which start-up steps succeeded, so that the teardown releases exactly those. */
struct velmora_baresip_started {
	uint8_t libre;
	uint8_t async;
	uint8_t runtime;
	uint8_t agent;
	uint8_t events;
};

struct velmora_baresip {
	pthread_t sip_thread;
	pthread_mutex_t context_lock;
	pthread_cond_t ready_signal;
	uint8_t ready;
	int32_t start_error;
	struct mqueue *command_queue;
	struct velmora_baresip_channel channel;
	velmora::ua::UserAgent *ua;
	struct velmora_baresip_call *calls;  /* newest first */
	uint64_t call_generation;  /* the generation of the newest entry */
	uint8_t audio_active;
	struct velmora_baresip_cleanup cleanup;
	uint8_t netchange_sent;
	uint8_t flow_lost;  /* the registration failed for want of a flow, not registered since */
	struct velmora_baresip_hold *hold;  /* the hold machine of every call */
	char *ca_file;
	velmora_baresip_call_event_h *on_call_event;
	velmora_baresip_registration_event_h *on_registration_event;
	void *callback_context;
	velmora_baresip_offer_h *on_incoming_offer;
	struct velmora_baresip_started started;
};

/* A command body: runs on the SIP thread, returns the command's result, or
 * VELMORA_BARESIP_DEFERRED when it has kept a reference of the record's completion and
 * finishes it later on the SIP thread. */
typedef int(velmora_baresip_command_body)(struct velmora_baresip *engine,
					  struct velmora_baresip_command *record);
#define VELMORA_BARESIP_DEFERRED (-1)

/* Bodies of commands 1 to 6. */
int velmora_baresip_exec_configure_account(struct velmora_baresip *, struct velmora_baresip_command *);
int velmora_baresip_exec_reregister(struct velmora_baresip *, struct velmora_baresip_command *);
int velmora_baresip_exec_unregister(struct velmora_baresip *, struct velmora_baresip_command *);
int velmora_baresip_exec_network_changed(struct velmora_baresip *, struct velmora_baresip_command *);
int velmora_baresip_exec_update_network_path(struct velmora_baresip *, struct velmora_baresip_command *);
int velmora_baresip_exec_clear_path_change(struct velmora_baresip *, struct velmora_baresip_command *);

/* Registration events (0 to 3) of the user agent (text: the failure's "flow", "transport" or
 * status): reports them and keeps flow_lost; true when it was one. */
bool velmora_baresip_registration_event(struct velmora_baresip *engine, int type, const std::string &text);
/* The user agent's event handler, registered at start-up. */
void velmora_baresip_handle_event(int type, const velmora::ua::Event &event, void *engine);

/* Bodies of commands 7 to 13 and 15 to 17. */
int velmora_baresip_exec_claim_incoming(struct velmora_baresip *, struct velmora_baresip_command *);
int velmora_baresip_exec_dial(struct velmora_baresip *, struct velmora_baresip_command *);
int velmora_baresip_exec_answer(struct velmora_baresip *, struct velmora_baresip_command *);
int velmora_baresip_exec_reject(struct velmora_baresip *, struct velmora_baresip_command *);
int velmora_baresip_exec_hangup(struct velmora_baresip *, struct velmora_baresip_command *);
int velmora_baresip_exec_fail_outgoing_network_change(struct velmora_baresip *, struct velmora_baresip_command *);
int velmora_baresip_exec_set_mute(struct velmora_baresip *, struct velmora_baresip_command *);
int velmora_baresip_exec_send_dtmf(struct velmora_baresip *, struct velmora_baresip_command *);
int velmora_baresip_exec_transfer(struct velmora_baresip *, struct velmora_baresip_command *);
int velmora_baresip_exec_attended_transfer(struct velmora_baresip *, struct velmora_baresip_command *);

/* Call entries (SIP thread). */
/* A zero-filled entry linked at the head of calls, or none when out of memory. */
struct velmora_baresip_call *velmora_baresip_call_new(struct velmora_baresip *engine);
/* Frees a call entry (unlinks it, cancels its timer; does not hang the call up). */
void velmora_baresip_call_free(struct velmora_baresip *engine, struct velmora_baresip_call *entry);
/* The first entry whose application call id is call_id, or none. */
struct velmora_baresip_call *velmora_baresip_find_call(struct velmora_baresip *engine, const char *call_id);
/* The listed entry of that generation, or none: how code that called into the user agent finds
 * out whether an entry was freed meanwhile (its address may belong to a new entry by then). */
struct velmora_baresip_call *velmora_baresip_call_of_generation(struct velmora_baresip *engine, uint64_t generation);
/* Hangs the call up (status 0 and no reason leave them to the user agent), capturing its
 * dialog for remote cleanup first when status is 0 and its path changed; frees the entry. */
void velmora_baresip_end_call(struct velmora_baresip *engine, struct velmora_baresip_call *entry,
			      uint16_t status, const char *reason);
/* Reports (state, cause) under the entry's call id; nothing without one or without callback.
 * A failure (7) ends the call on the wire as well: unless the reporter ends it first, a call
 * whose session is not over is hung up on the next turn of the loop (BYE, CANCEL, or 500 for
 * an incoming call not answered yet), which frees its entry and its slot. */
void velmora_baresip_report(struct velmora_baresip *engine, struct velmora_baresip_call *entry,
			    int state, const char *cause);
/* The claim timer's handler, 12000 ms after the offer: turns an unclaimed INVITE away (480). */
void velmora_baresip_invite_timeout(void *entry);
/* Reads "X-Velmora-Linked-ID" among an INVITE's admitted headers, one header at a time: the name
 * must be that one, ignoring case; a second one, or a value that is empty, longer than 256
 * bytes or holds a NUL, makes the reading bad. */
struct velmora_baresip_linked_id_reader {
	char value[257];
	bool found;
	bool bad;
};
int velmora_baresip_read_linked_id(const std::string &name, const std::string &value,
				   struct velmora_baresip_linked_id_reader *reader);
/* The INVITE correlation of a CALL_INCOMING. */
void velmora_baresip_correlate_invite(struct velmora_baresip *engine, velmora::ua::Call *call);
/* Makes the fresh call id of an entry and calls the offer callback; 0 or EINVAL, EIO, ENOMEM. */
int velmora_baresip_offer_unclaimed_invite(struct velmora_baresip *engine, struct velmora_baresip_call *entry);
/* 0 when text is 1 to 256 characters of ASCII 33 to 126, else EINVAL. */
int velmora_baresip_valid_token(const char *text);
/* Writes "sip.cleanup.<word> result=<result> sends=0". */
void velmora_baresip_log_capture(const char *word, int result);
/* The request URI "sip:<number>@<account host>" in a 1024-byte buffer (characters SIP does not
 * allow in a user part percent-encoded); EINVAL, ENAMETOOLONG. */
int velmora_baresip_build_uri(struct velmora_baresip *engine, const char *number, char *buf, size_t size);

/* The hold machine (SIP thread): made once start-up succeeded, released at teardown after
 * the call entries. Every entry is attached to it when made (0, ENOENT without a machine,
 * ENOMEM) and detached when freed, which also releases the transition it owned. */
int velmora_baresip_hold_init(struct velmora_baresip *engine);
void velmora_baresip_hold_close(struct velmora_baresip *engine);
int velmora_baresip_hold_attach(struct velmora_baresip *engine, struct velmora_baresip_call *entry);
void velmora_baresip_hold_detach(struct velmora_baresip *engine, struct velmora_baresip_call *entry);
/* The entry's hold fields (all clear for an entry the machine does not know). */
velmora::engine::HoldFields velmora_baresip_hold_fields(const struct velmora_baresip *engine,
							const struct velmora_baresip_call *entry);
/* 5 (held) when any of local_held, remote_held, hold_pending, retry_pending and
 * remote_resume_pending is set, else 4 (active). */
int velmora_baresip_reported_hold_state(const struct velmora_baresip *engine,
					const struct velmora_baresip_call *entry);
/* The entry whose hold transition runs, or none (one at a time, engine-wide). */
struct velmora_baresip_call *velmora_baresip_hold_owner(const struct velmora_baresip *engine);
/* Hands a call event of the entry to the machine (those that concern hold; the others are
 * ignored); the event handler updates the ringback afterwards as usual. */
void velmora_baresip_hold_event(struct velmora_baresip *engine, struct velmora_baresip_call *entry, int type,
				const std::string &text);
/* The audio session became active (command 18, after the interruption flag was cleared). */
void velmora_baresip_hold_audio_activated(struct velmora_baresip *engine);
/* Command 14's body. */
int velmora_baresip_exec_set_hold(struct velmora_baresip *, struct velmora_baresip_command *);

/* Dialog hand-outs for remote cleanup, with the account's credentials for challenges.
 * Early: an outgoing call being set up (else EALREADY) whose early dialog has both tags (else
 * ENOENT). End: an established call, or an outgoing one being set up (else EALREADY), whose
 * session is not over, was started by us or is established, and has both tags (else ENOENT). */
int velmora_call_early_dialog(const velmora::ua::Call *call, velmora::engine::CleanupDialog &dialog,
			      std::shared_ptr<velmora::engine::SipDigestAuth> &auth);
int velmora_call_end_dialog(const velmora::ua::Call *call, velmora::engine::CleanupDialog &dialog,
			    std::shared_ptr<velmora::engine::SipDigestAuth> &auth);
/* The hand-out (early or end) of the entry's dialog, retained by the cleanup sender with the
 * user agent's request layer: the hand-out's or the retention's result. */
int velmora_baresip_capture_dialog(struct velmora_baresip *engine, struct velmora_baresip_call *entry, bool early);

/* The peer's silence watch: started when the call is established, checked every second.
 * While the call is established and reported active (not held either way), 60 s without one
 * RTP or RTCP packet of the peer end it as failed "rtp-timeout"; held, the count pauses; any
 * packet starts it again. Stopped when the entry is freed. */
void velmora_baresip_rtp_watch(struct velmora_baresip_call *entry);
/* The silence that ends a call (60000 ms unless a test hook sets another). */
uint64_t velmora_baresip_rtp_timeout_ms(void);

/* The local ringback: which call plays it, recomputed after every event of a known call and by
 * command 18; release stops an entry's ringback. */
void velmora_baresip_update_ringback(struct velmora_baresip *engine);
void velmora_baresip_release_ringback(struct velmora_baresip_call *entry);

/* The retained-dialog cleanup sender of the engine (SIP thread). */
int velmora_baresip_cleanup_init(struct velmora_baresip *engine);
void velmora_baresip_cleanup_close(struct velmora_baresip *engine);
void velmora_baresip_cleanup_flush(struct velmora_baresip *engine);
void velmora_baresip_cleanup_path_available(struct velmora_baresip *engine, bool available);
/* The network path is usable (read by the hold gate). */
bool velmora_baresip_path_available(const struct velmora_baresip *engine);
