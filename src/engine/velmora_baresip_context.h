// The engine context and the call entry: internal to the engine glue, shared by the files of
// the command bodies. Everything but the locks, the channel and the callbacks' context is
// touched only on the SIP thread.
#pragma once

#include "engine/velmora_baresip.h"
#include "engine/velmora_baresip_command.h"

#include <pthread.h>
#include <stdint.h>

struct mqueue;

namespace velmora::engine {
struct CleanupState;
class Clock;
}  // namespace velmora::engine

namespace velmora::ua {
class UserAgent;
class Call;
struct Event;
}  // namespace velmora::ua

/* One SIP call the engine lets the application see. */
struct velmora_baresip_call {
	struct velmora_baresip_call *next;
	struct velmora_baresip *engine_context;
	velmora::ua::Call *call;
	char *call_id;    /* the application's call id */
	char *linked_id;  /* "X-Velmora-Linked-ID" of an incoming call */
	uint8_t path_changed;
	uint8_t awaiting_claim;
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
	uint8_t audio_active;
	struct velmora_baresip_cleanup cleanup;
	uint8_t netchange_sent;
	struct velmora_baresip_call *hold_owner;
	char *ca_file;
	velmora_baresip_call_event_h *on_call_event;
	velmora_baresip_registration_event_h *on_registration_event;
	void *callback_context;
	velmora_baresip_offer_h *on_incoming_offer;
	struct velmora_baresip_started started;
};

/* A command body: runs on the SIP thread, returns the command's result. */
typedef int(velmora_baresip_command_body)(struct velmora_baresip *engine,
					  struct velmora_baresip_command *record);

/* Bodies of commands 1 to 6. */
int velmora_baresip_exec_configure_account(struct velmora_baresip *, struct velmora_baresip_command *);
int velmora_baresip_exec_reregister(struct velmora_baresip *, struct velmora_baresip_command *);
int velmora_baresip_exec_unregister(struct velmora_baresip *, struct velmora_baresip_command *);
int velmora_baresip_exec_network_changed(struct velmora_baresip *, struct velmora_baresip_command *);
int velmora_baresip_exec_update_network_path(struct velmora_baresip *, struct velmora_baresip_command *);
int velmora_baresip_exec_clear_path_change(struct velmora_baresip *, struct velmora_baresip_command *);

/* Registration events (0 to 3) of the user agent: reports them; true when it was one. */
bool velmora_baresip_registration_event(struct velmora_baresip *engine, int type);
/* The user agent's event handler, registered at start-up. */
void velmora_baresip_handle_event(int type, const velmora::ua::Event &event, void *engine);

/* Frees a call entry (unlinks it; does not hang the call up). */
void velmora_baresip_call_free(struct velmora_baresip *engine, struct velmora_baresip_call *entry);

/* The retained-dialog cleanup sender of the engine (SIP thread). */
int velmora_baresip_cleanup_init(struct velmora_baresip *engine);
void velmora_baresip_cleanup_close(struct velmora_baresip *engine);
void velmora_baresip_cleanup_flush(struct velmora_baresip *engine);
void velmora_baresip_cleanup_path_available(struct velmora_baresip *engine, bool available);
/* The network path is usable (read by the hold gate). */
bool velmora_baresip_path_available(const struct velmora_baresip *engine);
