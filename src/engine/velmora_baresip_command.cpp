#include "engine/velmora_baresip_command.h"

#include "engine/engine_errno.h"
#include "engine/velmora_baresip.h"
#include "engine/velmora_baresip_testing.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

void timespec_add_ms(struct timespec *ts, uint32_t ms)
{
	ts->tv_sec += ms / 1000;
	ts->tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
	if (ts->tv_nsec >= 1000000000L) {
		ts->tv_sec += 1;
		ts->tv_nsec -= 1000000000L;
	}
}

/* Completes a command that was never taken with ENOTCONN (caller holds the completion's lock). */
void complete_untaken(struct velmora_baresip_completion *c)
{
	if (c->taken || c->done)
		return;
	c->result = VELMORA_ENOTCONN;
	c->done = 1;
	pthread_cond_broadcast(&c->signal);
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
	for (auto *c = channel->pending; c; c = c->next) {
		pthread_mutex_lock(&c->lock);
		complete_untaken(c);
		pthread_mutex_unlock(&c->lock);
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
	if (!channel->open)
		err = VELMORA_ENOTCONN;
	else if (completion->queued || completion->taken || completion->abandoned || completion->done)
		err = VELMORA_EALREADY;
	if (!err) {
		completion->references += 1;
		completion->queued = 1;
		completion->next = channel->pending;
		channel->pending = completion;
	}
	pthread_mutex_unlock(&completion->lock);
	if (!err) {
		err = push(context, type, completion->owner);
		if (err) {
			/* unlink again; it is the head unless the SIP thread took it meanwhile,
			 * which cannot happen for a message that was never pushed */
			channel->pending = completion->next;
			completion->next = nullptr;
			pthread_mutex_lock(&completion->lock);
			completion->queued = 0;
			completion->references -= 1;
			pthread_mutex_unlock(&completion->lock);
		}
	}
	pthread_mutex_unlock(&channel->lock);
	return err;
}

bool velmora_baresip_channel_take(struct velmora_baresip_channel *channel,
				  struct velmora_baresip_completion *completion)
{
	if (!channel || !completion)
		return false;
	bool found = false;
	pthread_mutex_lock(&channel->lock);
	for (auto **link = &channel->pending; *link; link = &(*link)->next) {
		if (*link == completion) {
			*link = completion->next;
			completion->next = nullptr;
			found = true;
			break;
		}
	}
	pthread_mutex_lock(&completion->lock);
	if (found)
		completion->queued = 0;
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
	int err = pthread_mutex_init(&completion->lock, nullptr);
	if (err)
		return velmora_errno_from_native(err);
	pthread_condattr_t attr;
	err = pthread_condattr_init(&attr);
	if (!err) {
		err = pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
		if (!err)
			err = pthread_cond_init(&completion->signal, &attr);
		pthread_condattr_destroy(&attr);
	}
	if (err) {
		pthread_mutex_destroy(&completion->lock);
		return velmora_errno_from_native(err);
	}
	completion->owner = owner;
	completion->destroy = destroy;
	completion->references = 1;
	return 0;
}

void velmora_baresip_completion_retain(struct velmora_baresip_completion *completion)
{
	if (!completion)
		return;
	pthread_mutex_lock(&completion->lock);
	completion->references += 1;
	pthread_mutex_unlock(&completion->lock);
}

void velmora_baresip_completion_release(struct velmora_baresip_completion *completion)
{
	if (!completion)
		return;
	pthread_mutex_lock(&completion->lock);
	if (completion->references == 0) {
		pthread_mutex_unlock(&completion->lock);
		return;
	}
	const bool last = --completion->references == 0;
	pthread_mutex_unlock(&completion->lock);
	if (!last)
		return;
	pthread_cond_destroy(&completion->signal);
	pthread_mutex_destroy(&completion->lock);
	completion->destroy(completion->owner);
}

void velmora_baresip_completion_finish(struct velmora_baresip_completion *completion, int result)
{
	if (!completion)
		return;
	pthread_mutex_lock(&completion->lock);
	completion->result = result;
	completion->done = 1;
	pthread_cond_broadcast(&completion->signal);
	pthread_mutex_unlock(&completion->lock);
}

int velmora_baresip_completion_wait(struct velmora_baresip_completion *completion,
				    uint32_t milliseconds)
{
	if (!completion)
		return VELMORA_EINVAL;
	struct timespec deadline;
	clock_gettime(CLOCK_MONOTONIC, &deadline);
	timespec_add_ms(&deadline, milliseconds);

	pthread_mutex_lock(&completion->lock);
	int wait_err = 0;
	while (!completion->done) {
		wait_err = pthread_cond_timedwait(&completion->signal, &completion->lock, &deadline);
		if (wait_err)
			break;
	}
	int result;
	if (completion->done) {
		result = completion->result;
	} else if (completion->taken) {
		/* a command that has begun always runs to its end */
		while (!completion->done)
			pthread_cond_wait(&completion->signal, &completion->lock);
		result = completion->result;
	} else {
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
	char *copy = strdup(text);
	if (!copy)
		return VELMORA_ENOMEM;
	std::free(record->text[index]);
	record->text[index] = copy;
	return 0;
}

void velmora_baresip_command_free(void *arg)
{
	auto *record = static_cast<velmora_baresip_command *>(arg);
	if (!record)
		return;
	/* the configure command's password is text6 */
	if (record->type == VELMORA_CMD_CONFIGURE_ACCOUNT && record->text[5])
		explicit_bzero(record->text[5], std::strlen(record->text[5]));
	velmora::engine::testing::notifyCommandFree(record);
	for (char *&text : record->text) {
		std::free(text);
		text = nullptr;
	}
	std::free(record);
}

}  // extern "C"
