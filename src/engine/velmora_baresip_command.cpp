/*
 * Carries commands from a waiting caller to the SIP thread and brings one result back. A caller
 * allocates a record, fills its texts, enqueues it and sleeps in the completion's wait; the SIP
 * thread takes the record, runs it and finishes it, which wakes the caller. The taken, abandoned
 * and done flags, read and set under the completion's lock, decide whether a command runs or is
 * given up, while the futex word only carries the wake-up. Where both locks are held, the
 * channel's is taken first. References keep a record alive until both the caller and the queue's
 * side have released it.
 */
#include "engine/velmora_baresip_command.h"

#include "engine/engine_errno.h"
#include "engine/velmora_baresip.h"
#include "engine/velmora_baresip_testing.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

// One carry is enough, because both nanosecond parts are below one second: 10.7 s plus 1500 ms
// gives 11 s and 1200000000 ns, which becomes 12.2 s.
void timespec_add_ms(struct timespec *ts, uint32_t ms)
{
	ts->tv_sec += ms / 1000;
	ts->tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
	if (ts->tv_nsec >= 1000000000L) {
		ts->tv_sec += 1;
		ts->tv_nsec -= 1000000000L;
	}
}

/* Sleeps while the futex word is `expected`, until the absolute monotonic `deadline` (none:
 * without limit); 0 or the errno of the wait (ETIMEDOUT, EAGAIN, EINTR, ...). */
int futex_wait(uint32_t *word, uint32_t expected, const struct timespec *deadline)
{
	// FUTEX_WAIT_BITSET takes an absolute monotonic time, where plain FUTEX_WAIT takes a relative
	// one, so a repeated wait does not extend the deadline.
	const long r = syscall(SYS_futex, word, FUTEX_WAIT_BITSET | FUTEX_PRIVATE_FLAG, expected,
			       deadline, nullptr, FUTEX_BITSET_MATCH_ANY);
	return r == 0 ? 0 : errno;
}

/* Publishes `done` (already set under the lock, which is released) and wakes a sleeping
 * caller; no system call when nobody sleeps. */
void publish_done(struct velmora_baresip_completion *c)
{
	// The exchange sets done and reads the waiting bit in one step, so a sleeper cannot slip in
	// between. The word's address is still used afterwards, so a reference must be held across
	// this call.
	const uint32_t before = __atomic_exchange_n(&c->wake, VELMORA_COMPLETION_DONE, __ATOMIC_RELEASE);
	if (before & VELMORA_COMPLETION_WAITING)
		(void)syscall(SYS_futex, &c->wake, FUTEX_WAKE | FUTEX_PRIVATE_FLAG, INT_MAX, nullptr, nullptr, 0);
}

/* Waits until done is published or the deadline passes (none: without limit); 0, or the errno
 * that ended the wait. */
int await_done(struct velmora_baresip_completion *c, const struct timespec *deadline)
{
	for (;;) {
		// Announces the sleeper before sleeping. From 0 the word becomes 2 and the futex expects
		// 2; if done is published in between, the word is 1, the wait returns EAGAIN and the next
		// round sees done.
		const uint32_t word = __atomic_fetch_or(&c->wake, VELMORA_COMPLETION_WAITING, __ATOMIC_ACQUIRE);
		if (word & VELMORA_COMPLETION_DONE)
			return 0;
		const int err = futex_wait(&c->wake, word | VELMORA_COMPLETION_WAITING, deadline);
		if (err && err != EAGAIN && err != EINTR)
			return err;
	}
}

/* Unlinks the completion from the channel's pending list (channel's lock held); true when it
 * was listed. */
bool unlink_pending(struct velmora_baresip_channel *channel, struct velmora_baresip_completion *completion)
{
	// Walks the links rather than the nodes, so removing the head needs no special case.
	for (auto **link = &channel->pending; *link; link = &(*link)->next) {
		if (*link == completion) {
			*link = completion->next;
			completion->next = nullptr;
			return true;
		}
	}
	return false;
}

/* Completes a command that was never taken with ENOTCONN (caller holds the completion's lock);
 * true when it did, and done is then to be published. */
bool complete_untaken(struct velmora_baresip_completion *c)
{
	// A taken command is left to its executor, which still owes the result.
	if (c->taken || c->done)
		return false;
	c->result = VELMORA_ENOTCONN;
	c->done = 1;
	return true;
}

}  // namespace

extern "C" {

int velmora_baresip_channel_init(struct velmora_baresip_channel *channel)
{
	if (!channel)
		return VELMORA_EINVAL;
	std::memset(channel, 0, sizeof(*channel));
	int err = pthread_mutex_init(&channel->lock, nullptr);
	if (err)
		return velmora_errno_from_native(err);
	channel->initialised = 1;
	return 0;
}

int velmora_baresip_channel_open(struct velmora_baresip_channel *channel)
{
	if (!channel)
		return VELMORA_EINVAL;
	pthread_mutex_lock(&channel->lock);
	int err = 0;
	// Completions left from an earlier run must be drained before the channel can open again.
	if (channel->open || channel->pending)
		err = VELMORA_EBUSY;
	else
		channel->open = 1;
	pthread_mutex_unlock(&channel->lock);
	return err;
}

void velmora_baresip_channel_close(struct velmora_baresip_channel *channel)
{
	if (!channel)
		return;
	pthread_mutex_lock(&channel->lock);
	channel->open = 0;
	// The entries stay listed here; a later take or drain unlinks them.
	for (auto *c = channel->pending; c; c = c->next) {
		pthread_mutex_lock(&c->lock);
		const bool completed = complete_untaken(c);
		pthread_mutex_unlock(&c->lock);
		/* the queue's reference keeps it while it is listed */
		if (completed)
			publish_done(c);
	}
	pthread_mutex_unlock(&channel->lock);
}

void velmora_baresip_channel_drain(struct velmora_baresip_channel *channel)
{
	if (!channel)
		return;
	for (;;) {
		pthread_mutex_lock(&channel->lock);
		struct velmora_baresip_completion *c = channel->pending;
		if (c) {
			channel->pending = c->next;
			c->next = nullptr;
			pthread_mutex_lock(&c->lock);
			c->queued = 0;
			pthread_mutex_unlock(&c->lock);
		}
		pthread_mutex_unlock(&channel->lock);
		if (!c)
			return;
		/* the release may free the record: outside the channel's lock */
		velmora_baresip_completion_release(c);
	}
}

int velmora_baresip_channel_shutdown(struct velmora_baresip_channel *channel, pthread_t thread,
				     void (*wake)(void *arg), void *wake_arg)
{
	if (!channel || !wake)
		return VELMORA_EINVAL;
	// The order matters: closing first stops new commands, and draining waits for the join so that
	// the thread can no longer be working through the list. When the join fails, nothing is
	// drained.
	velmora_baresip_channel_close(channel);
	wake(wake_arg);
	int err = pthread_join(thread, nullptr);
	if (err)
		return velmora_errno_from_native(err);
	velmora_baresip_channel_drain(channel);
	return 0;
}

int velmora_baresip_channel_destroy(struct velmora_baresip_channel *channel)
{
	if (!channel)
		return VELMORA_EINVAL;
	pthread_mutex_lock(&channel->lock);
	const bool busy = channel->open || channel->pending;
	pthread_mutex_unlock(&channel->lock);
	if (busy)
		return VELMORA_EBUSY;
	if (channel->initialised)
		pthread_mutex_destroy(&channel->lock);
	channel->initialised = 0;
	return 0;
}

int velmora_baresip_channel_enqueue(struct velmora_baresip_channel *channel,
				    struct velmora_baresip_completion *completion, uint32_t type,
				    int (*push)(void *context, uint32_t type, void *record),
				    void *context)
{
	if (!channel || !completion || !push)
		return VELMORA_EINVAL;
	int err = 0;
	pthread_mutex_lock(&channel->lock);
	pthread_mutex_lock(&completion->lock);
	// A completion serves one posting only: once any of these flags is set, it is refused.
	if (!channel->open)
		err = VELMORA_ENOTCONN;
	else if (completion->queued || completion->taken || completion->abandoned || completion->done)
		err = VELMORA_EALREADY;
	if (!err) {
		// The queue's reference is counted before the push, since the SIP thread may take, finish
		// and release the record before push returns.
		__atomic_add_fetch(&completion->references, 1, __ATOMIC_RELAXED);
		completion->queued = 1;
		completion->next = channel->pending;
		channel->pending = completion;
	}
	pthread_mutex_unlock(&completion->lock);
	pthread_mutex_unlock(&channel->lock);
	if (err)
		return err;
	/* outside the channel's lock, which the woken SIP thread takes first */
	err = push(context, type, completion->owner);
	if (err) {
		/* unlink it again, unless a drain did meanwhile and dropped the queue's reference */
		pthread_mutex_lock(&channel->lock);
		const bool listed = unlink_pending(channel, completion);
		if (listed) {
			pthread_mutex_lock(&completion->lock);
			completion->queued = 0;
			pthread_mutex_unlock(&completion->lock);
			__atomic_sub_fetch(&completion->references, 1, __ATOMIC_RELAXED);  /* never the last */
		}
		pthread_mutex_unlock(&channel->lock);
	}
	return err;
}

bool velmora_baresip_channel_take(struct velmora_baresip_channel *channel,
				  struct velmora_baresip_completion *completion)
{
	if (!channel || !completion)
		return false;
	pthread_mutex_lock(&channel->lock);
	// Unlinks even a command that may not run. The reference count is not touched here, so the
	// queue's reference outlives the unlinking.
	const bool found = unlink_pending(channel, completion);
	pthread_mutex_lock(&completion->lock);
	if (found)
		completion->queued = 0;
	// Taken is set under the same lock in which a timed-out caller sets abandoned, so just one of
	// the two wins.
	const bool may = found && channel->open && !completion->abandoned && !completion->done;
	if (may)
		completion->taken = 1;
	pthread_mutex_unlock(&completion->lock);
	pthread_mutex_unlock(&channel->lock);
	return may;
}

int velmora_baresip_completion_init(struct velmora_baresip_completion *completion, void *owner,
				    void (*destroy)(void *owner))
{
	if (!completion || !owner || !destroy)
		return VELMORA_EINVAL;
	std::memset(completion, 0, sizeof(*completion));
	const int err = pthread_mutex_init(&completion->lock, nullptr);
	if (err)
		return velmora_errno_from_native(err);
	completion->owner = owner;
	completion->destroy = destroy;
	completion->references = 1;
	return 0;
}

void velmora_baresip_completion_retain(struct velmora_baresip_completion *completion)
{
	if (!completion)
		return;
	__atomic_add_fetch(&completion->references, 1, __ATOMIC_RELAXED);
}

void velmora_baresip_completion_release(struct velmora_baresip_completion *completion)
{
	if (!completion)
		return;
	// The loop never goes below zero. After a successful exchange count holds the old value: 2
	// leaves one holder, 1 means this was the last reference.
	uint64_t count = __atomic_load_n(&completion->references, __ATOMIC_RELAXED);
	do {
		if (count == 0)
			return;
	} while (!__atomic_compare_exchange_n(&completion->references, &count, count - 1, true,
					      __ATOMIC_ACQ_REL, __ATOMIC_RELAXED));
	if (count != 1)
		return;
	// The lock goes first, because destroy may free the memory that contains it.
	pthread_mutex_destroy(&completion->lock);
	completion->destroy(completion->owner);
}

void velmora_baresip_completion_finish(struct velmora_baresip_completion *completion, int result)
{
	if (!completion)
		return;
	// The result is final before done is published, and the lock is free again by the time the
	// caller wakes and wants it.
	pthread_mutex_lock(&completion->lock);
	completion->result = result;
	completion->done = 1;
	pthread_mutex_unlock(&completion->lock);
	publish_done(completion);
}

int velmora_baresip_completion_wait(struct velmora_baresip_completion *completion,
				    uint32_t milliseconds)
{
	if (!completion)
		return VELMORA_EINVAL;
	struct timespec deadline;
	clock_gettime(CLOCK_MONOTONIC, &deadline);
	timespec_add_ms(&deadline, milliseconds);

	const int wait_err = await_done(completion, &deadline);
	pthread_mutex_lock(&completion->lock);
	int result;
	// The flags decide, not the wait's outcome: a command that finishes just at the deadline still
	// returns its own result.
	if (completion->done) {
		result = completion->result;
	} else if (completion->taken) {
		/* a command that has begun always runs to its end */
		pthread_mutex_unlock(&completion->lock);
		(void)await_done(completion, nullptr);
		// The lock was dropped for the second wait because finish needs it. This wait has no
		// limit, so the call can last longer than the given milliseconds.
		pthread_mutex_lock(&completion->lock);
		result = completion->result;
	} else {
		// Makes a later take refuse the command. The caller's own reference is still to be
		// released.
		completion->abandoned = 1;
		result = wait_err == ETIMEDOUT ? VELMORA_ETIMEDOUT : VELMORA_EIO;
	}
	pthread_mutex_unlock(&completion->lock);
	return result;
}

struct velmora_baresip_command *velmora_baresip_command_alloc(uint32_t type)
{
	auto *record = static_cast<velmora_baresip_command *>(std::calloc(1, sizeof(velmora_baresip_command)));
	if (!record)
		return nullptr;
	record->type = type;
	if (velmora_baresip_completion_init(&record->completion, record, velmora_baresip_command_free)) {
		std::free(record);
		return nullptr;
	}
	return record;
}

int velmora_baresip_command_set_text(struct velmora_baresip_command *record, unsigned index,
				     const char *text)
{
	if (!record || index >= 8 || !text)
		return VELMORA_EINVAL;
	// Copied before the old text is freed, so a failed copy leaves the slot unchanged.
	char *copy = strdup(text);
	if (!copy)
		return VELMORA_ENOMEM;
	std::free(record->text[index]);
	record->text[index] = copy;
	return 0;
}

// Matches the completion's destroy signature and runs on the last release. The wipe uses
// explicit_bzero because a plain memset before free could be optimised away.
void velmora_baresip_command_free(void *arg)
{
	auto *record = static_cast<velmora_baresip_command *>(arg);
	if (!record)
		return;
	/* the configure command's password is text6 */
	if (record->type == VELMORA_CMD_CONFIGURE_ACCOUNT && record->text[5])
		explicit_bzero(record->text[5], std::strlen(record->text[5]));
	// Called while the record and its texts are still allocated, with the password already wiped.
	velmora::engine::testing::notifyCommandFree(record);
	for (char *&text : record->text) {
		std::free(text);
		text = nullptr;
	}
	std::free(record);
}

}  // extern "C"
