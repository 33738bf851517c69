/* Command records, their reference-counted completion and the command channel: the rendezvous
 * between a caller waiting for a command and the SIP thread executing it. */
#ifndef VELMORA_BARESIP_COMMAND_H
#define VELMORA_BARESIP_COMMAND_H

#include "engine/velmora_audio_state.h"

#include <pthread.h>
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct mqueue;

/* Reference-counted rendezvous embedded in every command record. The caller sleeps on a futex
 * over `wake`, which the finisher sets once `done` is final and wakes only when the caller
 * sleeps: one system call on each side. */
struct velmora_baresip_completion {
	pthread_mutex_t lock;   /* guards the flags and the result */
	uint32_t wake;          /* futex word: VELMORA_COMPLETION_DONE | _WAITING */
	struct velmora_baresip_completion *next;  /* position in the channel's pending list */
	uint64_t references;    /* atomic; 1 for the caller, +1 while posted */
	void *owner;
	void (*destroy)(void *owner);
	uint8_t queued;
	uint8_t taken;
	uint8_t abandoned;
	uint8_t done;
	int32_t result;
};

/* Bits of a completion's futex word. */
#define VELMORA_COMPLETION_DONE 1u
#define VELMORA_COMPLETION_WAITING 2u

/* Whether commands are accepted, and the commands posted and not yet taken. */
struct velmora_baresip_channel {
	pthread_mutex_t lock;
	uint8_t initialised;
	uint8_t open;
	struct velmora_baresip_completion *pending;  /* newest first */
};

/* One command with its arguments. The record owns its strings. */
struct velmora_baresip_command {
	uint32_t type;
	struct velmora_baresip_completion completion;
	uint8_t flag_a;
	uint8_t flag_b;
	uint16_t port;
	char *text[8];  /* text1 .. text8 */
	struct velmora_audio_state audio_state;
};

int velmora_baresip_channel_init(struct velmora_baresip_channel *channel);
int velmora_baresip_channel_open(struct velmora_baresip_channel *channel);
/* Clears open; commands not yet taken complete with ENOTCONN and their callers wake. */
void velmora_baresip_channel_close(struct velmora_baresip_channel *channel);
/* Drops the queue's reference of every command still listed. */
void velmora_baresip_channel_drain(struct velmora_baresip_channel *channel);
/* Close, wake (stops the SIP loop), join the thread, drain. */
int velmora_baresip_channel_shutdown(struct velmora_baresip_channel *channel, pthread_t thread,
				     void (*wake)(void *arg), void *wake_arg);
int velmora_baresip_channel_destroy(struct velmora_baresip_channel *channel);
/* Links the completion into pending (under the channel's lock), then pushes the record on the
 * queue; a failed push unlinks it again. push returns 0 or an error; it is called as
 * push(context, type, record). Callers serialise their enqueues (the process-wide lock). */
int velmora_baresip_channel_enqueue(struct velmora_baresip_channel *channel,
				    struct velmora_baresip_completion *completion, uint32_t type,
				    int (*push)(void *context, uint32_t type, void *record),
				    void *context);
/* SIP thread: unlinks the completion; true when the command may run (then it is taken). */
bool velmora_baresip_channel_take(struct velmora_baresip_channel *channel,
				  struct velmora_baresip_completion *completion);

int velmora_baresip_completion_init(struct velmora_baresip_completion *completion, void *owner,
				    void (*destroy)(void *owner));
void velmora_baresip_completion_retain(struct velmora_baresip_completion *completion);
void velmora_baresip_completion_release(struct velmora_baresip_completion *completion);
void velmora_baresip_completion_finish(struct velmora_baresip_completion *completion, int result);
/* Waits up to milliseconds (monotonic) for the result; see the channel's rules. */
int velmora_baresip_completion_wait(struct velmora_baresip_completion *completion,
				    uint32_t milliseconds);

/* Allocates a zero-filled record of the given type with its completion (the caller's
 * reference); NULL when out of memory or the completion cannot be set up. */
struct velmora_baresip_command *velmora_baresip_command_alloc(uint32_t type);
/* Copies text into slot index (0..7); ENOMEM when the copy fails, EINVAL without text. */
int velmora_baresip_command_set_text(struct velmora_baresip_command *record, unsigned index,
				     const char *text);
/* The record destructor: wipes a configure command's password, frees the strings and the
 * record. */
void velmora_baresip_command_free(void *record);

#ifdef __cplusplus
}
#endif

#endif
