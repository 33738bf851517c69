/* The engine glue: context, SIP thread, start-up and teardown, posting, dispatching, stop. */
#include "engine/velmora_baresip.h"

#include "engine/velmora_baresip_context.h"
#include "engine/velmora_baresip_audio.h"
#include "engine/velmora_baresip_devices.h"
#include "engine/velmora_baresip_testing.h"
#include "engine/ua/agent.h"
#include "engine/ua/config.h"
#include "engine/ua/events.h"
#include "engine/ua/libre.h"
// re_dbg.h builds its debug macros from these two, so they must be defined before it is included.
#define DEBUG_MODULE "velmora"
#define DEBUG_LEVEL 3
#include <re_dbg.h>
#include "engine/ua/log.h"
#include "engine/ua/module.h"
#include "engine/ua/runtime.h"
#include "engine/ua/user_agent.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace ua = velmora::ua;
namespace testing = velmora::engine::testing;

namespace {

/* The current engine (none or the running one) and the mutex that guards it. */
pthread_mutex_t g_engine_lock = PTHREAD_MUTEX_INITIALIZER;
// Set before the SIP thread is created and cleared under the lock when the engine stops or fails
// to start. Submit and stop compare a handle with it before they read anything behind the handle.
struct velmora_baresip *g_current = nullptr;

// Atomic because the SIP thread reads it while another thread may store it. The Hooks object
// itself is not copied, so it must outlive its use.
std::atomic<const testing::Hooks *> g_hooks{nullptr};

constexpr std::size_t kConfigTextSize = 2048;
constexpr std::size_t kInstanceIdSize = 64;

// Without hooks each step counts as passed. A nonzero result from a hook ends the start-up just as
// a failure of that step would, which exercises the teardown from that point.
int run_hook_step(int step)
{
	const testing::Hooks *h = g_hooks.load();
	return h && h->startupStep ? h->startupStep(step) : 0;
}

/* Bodies by command number. */
velmora_baresip_command_body *const kBodies[21] = {
	nullptr,
	velmora_baresip_exec_configure_account,
	velmora_baresip_exec_reregister,
	velmora_baresip_exec_unregister,
	velmora_baresip_exec_network_changed,
	velmora_baresip_exec_update_network_path,
	velmora_baresip_exec_clear_path_change,
	velmora_baresip_exec_claim_incoming,
	velmora_baresip_exec_dial,
	velmora_baresip_exec_answer,
	velmora_baresip_exec_reject,
	velmora_baresip_exec_hangup,
	velmora_baresip_exec_fail_outgoing_network_change,
	velmora_baresip_exec_set_mute,
	velmora_baresip_exec_set_hold,
	velmora_baresip_exec_send_dtmf,
	velmora_baresip_exec_transfer,
	velmora_baresip_exec_attended_transfer,
	velmora_baresip_exec_set_audio_session_active,
	velmora_baresip_exec_select_audio_devices,
	velmora_baresip_exec_query_audio_devices,
};

/* Writes the fresh instance identifier: random digits in the layout of a UUID. */
int write_instance_id(char *field, std::size_t size)
{
	// The last group is joined from 32 and 16 random bits, 8 + 4 = 12 digits. With groups of 8, 4,
	// 4 and 4 before it and four hyphens, the length is the 36 checked below.
	const int n = std::snprintf(field, size, "%08x-%04x-%04x-%04x-%08x%04x", rand_u32(),
				    rand_u16(), rand_u16(), rand_u16(), rand_u32(), rand_u16());
	return n == 36 ? 0 : VELMORA_EIO;
}

/* The message-queue handler on the SIP thread: the dispatcher. A message without a record
 * is the stop message. */
void velmora_baresip_handle_command(int id, void *data, void *arg)
{
	(void)id;  /* the record's type decides */
	if (!data) {
		re_cancel();
		return;
	}
	auto *engine = static_cast<struct velmora_baresip *>(arg);
	auto *record = static_cast<struct velmora_baresip_command *>(data);
	// When the channel does not hand over the record, its body must not run; only the dispatcher's
	// reference is dropped.
	if (!velmora_baresip_channel_take(&engine->channel, &record->completion)) {
		velmora_baresip_completion_release(&record->completion);
		return;
	}
	if (const testing::Hooks *h = g_hooks.load(); h && h->commandTaken)
		h->commandTaken(record->type);
	int result = VELMORA_ENOTSUP;
	// kBodies[0] is null, so the range check keeps 0 as well as numbers above 20 away from the
	// table; both answer ENOTSUP.
	if (record->type >= 1 && record->type <= 20)
		result = kBodies[record->type](engine, record);
	// A deferring body finishes the completion later and needs a reference of its own for that,
	// since this one is released right after.
	if (result != VELMORA_BARESIP_DEFERRED)
		velmora_baresip_completion_finish(&record->completion, result);
	velmora_baresip_completion_release(&record->completion);
}

/* The start-up of the SIP thread, in order; the first failing step ends it. */
int sip_thread_startup(struct velmora_baresip *engine)
{
	/* 1. the library (no backtraces on exceptions in this version) */
	int err = velmora_errno_from_native(libre_init());
	if (err)
		return err;
	// Set before the hook runs, so that a hook failure still has the teardown close the library.
	// The later started flags follow the same order.
	engine->started.libre = 1;
	if ((err = run_hook_step(1)))
		return err;

	/* 2. the library's debug output: errors only */
	dbg_init(DBG_ERR, static_cast<enum dbg_flags>(0));
	if ((err = run_hook_step(2)))
		return err;

	/* 3. the configuration text, with the CA file as "sip_cafile" */
	char text[kConfigTextSize];
	std::size_t length = 0;
	err = ua::config_build_text(engine->ca_file, text, sizeof(text), &length);
	if (!err)
		err = ua::conf_configure_buf(text, length);
	if (!err)
		err = run_hook_step(3);
	if (err)
		return err;

	/* 4. the instance identifier of this start */
	ua::Config *config = ua::conf_config();
	if (!config)
		return VELMORA_EIO;
	static_assert(sizeof(config->sip.uuid) == kInstanceIdSize);
	// Written into the loaded configuration, so it has to follow step 3; it is in place before the
	// SIP stack starts in step 8.
	if ((err = write_instance_id(config->sip.uuid, sizeof(config->sip.uuid))))
		return err;
	if (const testing::Hooks *h = g_hooks.load(); h && h->configurationLoaded)
		h->configurationLoaded(config->entries, config->sip.uuid);
	if ((err = run_hook_step(4)))
		return err;

	/* 5. worker pool of two threads */
	if ((err = ua::async_init(2)))
		return err;
	engine->started.async = 1;
	if ((err = run_hook_step(5)))
		return err;

	/* 6. the user agent's runtime */
	if ((err = ua::runtime_init(config)))
		return err;
	engine->started.runtime = 1;
	if ((err = run_hook_step(6)))
		return err;

	/* 7. nothing on standard output */
	ua::log_enable_stdout(false);
	if ((err = run_hook_step(7)))
		return err;

	/* 8. the SIP stack: User-Agent "Velmora/1.0", UDP off, TCP off, TLS on */
	if ((err = ua::uag_init("Velmora/1.0", false, false, true)))
		return err;
	engine->started.agent = 1;
	if ((err = run_hook_step(8)))
		return err;

	/* 9. the modules, all five attempted */
	int modules = 0;
	// The codes are ORed: one failing module does not keep the others from being tried, yet any
	// failure leaves the result nonzero.
	for (const char *name : {"audiounit", "auconv", "auresamp", "g711", "netroam"})
		modules |= ua::module_preload(name);
	if (modules)
		return modules;
	if ((err = run_hook_step(9)))
		return err;

	/* 10. the event handler */
	if ((err = ua::bevent_register(velmora_baresip_handle_event, engine)))
		return err;
	engine->started.events = 1;
	if ((err = run_hook_step(10)))
		return err;

	/* 11. the command queue (on this thread: it listens on its pipe here) */
	if ((err = velmora_errno_from_native(
		     mqueue_alloc(&engine->command_queue, velmora_baresip_handle_command, engine))))
		return err;
	if ((err = run_hook_step(11)))
		return err;

	/* 12. commands are accepted from now on */
	if ((err = velmora_baresip_channel_open(&engine->channel)))
		return err;
	// Cleanup, hold and the audio devices are opened after this by sip_thread_main. The handle is
	// given out only once they have succeeded, so the starting caller cannot post a command before
	// that.
	return run_hook_step(12);
}

/* Number of armed timers of the SIP thread's loop. */
std::size_t armed_timers()
{
	char *status = nullptr;
	if (re_sdprintf(&status, "%H", tmr_status, nullptr) || !status)
		return 0;
	unsigned count = 0;
	// A text starting with "Timers (3" gives 3; text in another form counts as 0.
	if (std::sscanf(status, "Timers (%u)", &count) != 1)
		count = 0;
	mem_deref(status);
	return count;
}

/* The teardown of the SIP thread, after the loop or a failed start-up. */
void sip_thread_teardown(struct velmora_baresip *engine)
{
	// Closed first, so that no further record is accepted while the queue goes away.
	velmora_baresip_channel_close(&engine->channel);

	pthread_mutex_lock(&engine->context_lock);
	// mem_deref returns null, so the pointer is cleared under the same lock that push_record and
	// wake_for_stop hold when they test it. They then find no queue instead of a freed one.
	engine->command_queue = static_cast<struct mqueue *>(mem_deref(engine->command_queue));
	pthread_mutex_unlock(&engine->context_lock);

	// With the queue gone its handler runs no more, so records still in the channel are dealt with
	// here.
	velmora_baresip_channel_drain(&engine->channel);

	// The handler goes before the user agent and the calls, so events raised while those are
	// destroyed do not come back into a half-closed engine.
	if (engine->started.events) {
		ua::bevent_unregister(velmora_baresip_handle_event);
	}
	velmora_baresip_cleanup_flush(engine);
	if (engine->ua) {
		ua::UserAgent::destroy(engine->ua);
		engine->ua = nullptr;
	}
	// The loop relies on velmora_baresip_call_free taking the head out of the list; otherwise it
	// would not end.
	while (engine->calls)
		velmora_baresip_call_free(engine, engine->calls);
	// Both closes also run after a start-up that failed before their init, when their fields are
	// still zero from calloc, so they must accept that state.
	velmora_baresip_hold_close(engine);
	velmora_baresip_cleanup_close(engine);

	if (engine->started.agent)
		ua::uag_close();
	ua::module_app_unload();
	ua::conf_close();
	if (engine->started.runtime)
		ua::runtime_close();
	ua::mod_close();
	velmora_baresip_devices_close();
	if (engine->started.async)
		ua::async_close();
	if (const testing::Hooks *h = g_hooks.load(); h && h->teardownTimers)
		h->teardownTimers(engine->started.libre ? armed_timers() : 0);
	if (engine->started.libre)
		libre_close();
	engine->started = {};
}

// Runs the engine's whole life on one thread, start-up, loop and teardown, since libre's loop,
// timers and queue belong to the thread that set them up. The teardown also follows a failed
// start-up and uses the started flags to close only what came up.
void *sip_thread_main(void *arg)
{
	auto *engine = static_cast<struct velmora_baresip *>(arg);
	/* named, so are the threads it starts: lists of threads tell the engine's apart */
	(void)pthread_setname_np(pthread_self(), "velmora-sip");
	int err = sip_thread_startup(engine);
	/* the context's own cleanup sender and hold machine, and the audio device registry, once
	 * the library runs */
	if (!err)
		err = velmora_baresip_cleanup_init(engine);
	if (!err)
		err = velmora_baresip_hold_init(engine);
	if (!err)
		err = velmora_baresip_devices_open();

	pthread_mutex_lock(&engine->context_lock);
	// Error and ready change under one lock, so the starter cannot see ready without its result.
	// On failure the teardown below still uses the engine; velmora_baresip_start joins this thread
	// before freeing it.
	engine->start_error = err;
	engine->ready = 1;
	pthread_cond_signal(&engine->ready_signal);
	pthread_mutex_unlock(&engine->context_lock);

	if (!err)
		(void)re_main(nullptr);
	sip_thread_teardown(engine);
	return nullptr;
}

/* Pushes a record on the command queue (the process-wide lock is held). */
int push_record(void *context, uint32_t type, void *record)
{
	auto *engine = static_cast<struct velmora_baresip *>(context);
	// The lock order is g_engine_lock, then context_lock; code holding context_lock must not take
	// g_engine_lock.
	pthread_mutex_lock(&engine->context_lock);
	int err = VELMORA_ENOTCONN;
	if (engine->command_queue)
		err = velmora_errno_from_native(
			mqueue_push(engine->command_queue, static_cast<int>(type), record));
	pthread_mutex_unlock(&engine->context_lock);
	return err;
}

/* Stops the SIP loop from inside: a stop message whose handler cancels the loop. */
void wake_for_stop(void *arg)
{
	auto *engine = static_cast<struct velmora_baresip *>(arg);
	pthread_mutex_lock(&engine->context_lock);
	int err = VELMORA_ENOTCONN;
	// The null record is what the dispatcher takes for stop; the number 0 is not looked at.
	if (engine->command_queue)
		err = mqueue_push(engine->command_queue, 0, nullptr);
	pthread_mutex_unlock(&engine->context_lock);
	if (err)
		re_cancel();  /* takes effect when the loop next wakes */
}

// Needs an initialised mutex and condition variable, so failures before both exist are unwound by
// hand in velmora_baresip_start. An initialised channel has to be destroyed beforehand.
void context_free(struct velmora_baresip *engine)
{
	pthread_cond_destroy(&engine->ready_signal);
	pthread_mutex_destroy(&engine->context_lock);
	std::free(engine->ca_file);
	std::free(engine);
}

// The path goes into the configuration text as the value of "sip_cafile" and has to stay on one
// line.
bool valid_ca_path(const char *path)
{
	return path && *path && !std::strpbrk(path, "\r\n");
}

/* Builds a record of `type` with the given strings; a missing string gives `missing`. */
int build_record(struct velmora_baresip_command **out, uint32_t type,
		 std::initializer_list<const char *> texts, int no_record, int missing)
{
	struct velmora_baresip_command *record = velmora_baresip_command_alloc(type);
	if (!record)
		return no_record;
	unsigned index = 0;
	for (const char *text : texts) {
		if (!text) {
			velmora_baresip_completion_release(&record->completion);
			return missing;
		}
		// Slots follow the order of texts: {call_id, number} fills 0 and 1, and the command's body
		// has to read them by the same positions. On failure the half-filled record is released
		// and out stays unwritten.
		if (velmora_baresip_command_set_text(record, index++, text)) {
			velmora_baresip_completion_release(&record->completion);
			return VELMORA_ENOMEM;
		}
	}
	*out = record;
	return 0;
}

/* Builds, posts and awaits a command with string arguments (the errors of commands 7 on). */
int post_texts(struct velmora_baresip *engine, uint32_t type,
	       std::initializer_list<const char *> texts, uint8_t flag_a = 0)
{
	struct velmora_baresip_command *record = nullptr;
	int err = build_record(&record, type, texts, VELMORA_ENOMEM, VELMORA_EINVAL);
	if (err)
		return err;
	// Set before submitting: from then on the SIP thread may read the record, and submit has taken
	// over this reference, so the record is not touched again.
	record->flag_a = flag_a;
	return velmora_baresip_submit(engine, record);
}

/* Builds, posts and awaits a command without strings. */
int post_plain(struct velmora_baresip *engine, uint32_t type, int no_record, uint8_t flag_a = 0,
	       uint8_t flag_b = 0)
{
	// The error for a failed allocation comes from the caller, because the commands differ: some
	// report EINVAL, others ENOMEM.
	struct velmora_baresip_command *record = velmora_baresip_command_alloc(type);
	if (!record)
		return no_record;
	record->flag_a = flag_a;
	record->flag_b = flag_b;
	return velmora_baresip_submit(engine, record);
}

}  // namespace

namespace velmora::engine::testing {

void setHooks(const Hooks *hooks)
{
	g_hooks.store(hooks);
}

const Hooks *hooks()
{
	return g_hooks.load();
}

void notifyCommandFree(const velmora_baresip_command *record)
{
	if (const Hooks *h = g_hooks.load(); h && h->commandFree)
		h->commandFree(record);
}

}  // namespace velmora::engine::testing

extern "C" {

// Creates the engine and blocks until its thread has reported the result of the start-up. On
// failure the thread is joined, the context freed and out left unwritten. A second start gives
// EBUSY, also while the first is still coming up.
int velmora_baresip_start(struct velmora_baresip **out, const char *ca_file,
			  velmora_baresip_call_event_h *call_event,
			  velmora_baresip_registration_event_h *registration_event,
			  void *callback_context)
{
	if (!out || !valid_ca_path(ca_file) || !call_event || !registration_event)
		return VELMORA_EINVAL;

	pthread_mutex_lock(&g_engine_lock);
	if (g_current) {
		pthread_mutex_unlock(&g_engine_lock);
		return VELMORA_EBUSY;
	}
	// The memory has to be zeroed: the started flags, ready, the queue pointer and the call list
	// are read even if nothing has set them.
	auto *engine = static_cast<struct velmora_baresip *>(std::calloc(1, sizeof(struct velmora_baresip)));
	if (!engine) {
		pthread_mutex_unlock(&g_engine_lock);
		return VELMORA_ENOMEM;
	}
	engine->ca_file = strdup(ca_file);
	if (!engine->ca_file) {
		std::free(engine);
		pthread_mutex_unlock(&g_engine_lock);
		return VELMORA_ENOMEM;
	}
	engine->on_call_event = call_event;
	engine->on_registration_event = registration_event;
	engine->callback_context = callback_context;
	int err = pthread_mutex_init(&engine->context_lock, nullptr);
	if (err) {
		std::free(engine->ca_file);
		std::free(engine);
		pthread_mutex_unlock(&g_engine_lock);
		return velmora_errno_from_native(err);
	}
	err = pthread_cond_init(&engine->ready_signal, nullptr);
	if (err) {
		pthread_mutex_destroy(&engine->context_lock);
		std::free(engine->ca_file);
		std::free(engine);
		pthread_mutex_unlock(&g_engine_lock);
		return velmora_errno_from_native(err);
	}
	err = velmora_baresip_channel_init(&engine->channel);
	if (err) {
		context_free(engine);
		pthread_mutex_unlock(&g_engine_lock);
		return err;
	}

	g_current = engine;
	err = pthread_create(&engine->sip_thread, nullptr, sip_thread_main, engine);
	if (err) {
		g_current = nullptr;
		velmora_baresip_channel_destroy(&engine->channel);
		context_free(engine);
		pthread_mutex_unlock(&g_engine_lock);
		return velmora_errno_from_native(err);
	}
	// Released before the wait, so other calls do not hang on this lock during the start-up.
	pthread_mutex_unlock(&g_engine_lock);

	pthread_mutex_lock(&engine->context_lock);
	// The loop covers spurious wake-ups, and a thread that was ready before the wait began is seen
	// at once.
	while (!engine->ready)
		pthread_cond_wait(&engine->ready_signal, &engine->context_lock);
	err = engine->start_error;
	pthread_mutex_unlock(&engine->context_lock);

	if (!err) {
		*out = engine;
		return 0;
	}
	/* the SIP thread has torn itself down */
	pthread_join(engine->sip_thread, nullptr);
	// Cleared only after the join, so until then a new start gets EBUSY while this thread is
	// closing the library.
	pthread_mutex_lock(&g_engine_lock);
	if (g_current == engine)
		g_current = nullptr;
	pthread_mutex_unlock(&g_engine_lock);
	velmora_baresip_channel_destroy(&engine->channel);
	context_free(engine);
	return err;
}

int velmora_baresip_set_offer_handler(struct velmora_baresip *engine, velmora_baresip_offer_h *offer)
{
	if (!engine || !offer)
		return VELMORA_EINVAL;
	// The handle is not compared with g_current here, so the engine must still be running.
	pthread_mutex_lock(&engine->context_lock);
	engine->on_incoming_offer = offer;
	pthread_mutex_unlock(&engine->context_lock);
	return 0;
}

void velmora_baresip_stop(struct velmora_baresip *engine)
{
	if (!engine)
		return;
	pthread_mutex_lock(&g_engine_lock);
	// A repeated stop finds g_current cleared and returns before it reads the context.
	if (engine != g_current) {
		pthread_mutex_unlock(&g_engine_lock);
		return;
	}
	// Cleared before the shutdown, so submits from other threads get ENOTCONN from now on.
	g_current = nullptr;
	velmora_baresip_channel_close(&engine->channel);
	pthread_mutex_unlock(&g_engine_lock);

	if (velmora_baresip_channel_shutdown(&engine->channel, engine->sip_thread, wake_for_stop, engine))
		return;  /* the thread may still use the context */
	// The context is likewise kept when the channel cannot be destroyed, since the channel lives
	// inside it.
	if (velmora_baresip_channel_destroy(&engine->channel))
		return;
	context_free(engine);
}

// Takes over the caller's reference on every path, errors included, so the record must not be used
// afterwards without a reference of one's own.
int velmora_baresip_submit(struct velmora_baresip *engine, struct velmora_baresip_command *record)
{
	if (!record)
		return VELMORA_EINVAL;
	if (!engine) {
		velmora_baresip_completion_release(&record->completion);
		return VELMORA_EINVAL;
	}
	pthread_mutex_lock(&g_engine_lock);
	int err = VELMORA_ENOTCONN;
	// Nothing behind the handle is read before this matches. The lock keeps stop from closing the
	// channel between the check and the enqueue.
	if (engine == g_current)
		err = velmora_baresip_channel_enqueue(&engine->channel, &record->completion, record->type,
						      push_record, engine);
	pthread_mutex_unlock(&g_engine_lock);
	if (err) {
		velmora_baresip_completion_release(&record->completion);
		return err;
	}
	// Waits without the engine lock, so other threads can post and a stop can proceed meanwhile.
	// The dispatcher releases a reference of its own, so a wait that ends early does not take the
	// record from it.
	const int result = velmora_baresip_completion_wait(&record->completion,
							   VELMORA_BARESIP_COMMAND_WAIT_MS);
	velmora_baresip_completion_release(&record->completion);
	return result;
}

int velmora_baresip_submit_audio(struct velmora_baresip *engine,
				 struct velmora_baresip_command *record,
				 struct velmora_audio_state *out)
{
	if (!record)
		return VELMORA_EINVAL;
	if (!engine || !out) {
		velmora_baresip_completion_release(&record->completion);
		return VELMORA_EINVAL;
	}
	// Submit gives up the caller's reference; this second one keeps the record readable for the
	// copy of audio_state, which is made on success only.
	velmora_baresip_completion_retain(&record->completion);
	const int result = velmora_baresip_submit(engine, record);
	if (result == 0)
		*out = record->audio_state;
	velmora_baresip_completion_release(&record->completion);
	return result;
}

int velmora_baresip_configure_account(struct velmora_baresip *engine, const char *host,
				      uint16_t port, const char *transport, const char *domain,
				      const char *user, const char *auth_user,
				      const char *password, const char *display_name)
{
	if (port == 0)
		return VELMORA_EINVAL;
	struct velmora_baresip_command *record = nullptr;
	// Slots 0 to 6 in this order: host is 0, password 5, display_name 6. A null string and a
	// failed record allocation both give EINVAL, while a string that cannot be stored gives
	// ENOMEM.
	int err = build_record(&record, VELMORA_CMD_CONFIGURE_ACCOUNT,
			       {host, transport, domain, user, auth_user, password, display_name},
			       VELMORA_EINVAL, VELMORA_EINVAL);
	if (err)
		return err;
	record->port = port;
	return velmora_baresip_submit(engine, record);
}

int velmora_baresip_reregister(struct velmora_baresip *engine)
{
	return post_plain(engine, VELMORA_CMD_REREGISTER, VELMORA_EINVAL);
}

int velmora_baresip_unregister(struct velmora_baresip *engine)
{
	return post_plain(engine, VELMORA_CMD_UNREGISTER, VELMORA_EINVAL);
}

int velmora_baresip_network_changed(struct velmora_baresip *engine)
{
	return post_plain(engine, VELMORA_CMD_NETWORK_CHANGED, VELMORA_EINVAL);
}

int velmora_baresip_update_network_path(struct velmora_baresip *engine, bool available,
					bool changed)
{
	// The first flag, flag_a, carries available and flag_b carries changed; both are bool, so
	// swapping them would compile unnoticed.
	return post_plain(engine, VELMORA_CMD_UPDATE_NETWORK_PATH, VELMORA_ENOMEM, available, changed);
}

int velmora_baresip_clear_path_change(struct velmora_baresip *engine)
{
	return post_plain(engine, VELMORA_CMD_CLEAR_PATH_CHANGE, VELMORA_EINVAL);
}

int velmora_baresip_claim_incoming(struct velmora_baresip *engine, const char *call_id,
				   const char *linked_id)
{
	return post_texts(engine, VELMORA_CMD_CLAIM_INCOMING, {call_id, linked_id});
}

int velmora_baresip_dial(struct velmora_baresip *engine, const char *call_id, const char *number)
{
	return post_texts(engine, VELMORA_CMD_DIAL, {call_id, number});
}

int velmora_baresip_answer(struct velmora_baresip *engine, const char *call_id)
{
	return post_texts(engine, VELMORA_CMD_ANSWER, {call_id});
}

int velmora_baresip_reject(struct velmora_baresip *engine, const char *call_id)
{
	return post_texts(engine, VELMORA_CMD_REJECT, {call_id});
}

int velmora_baresip_hangup(struct velmora_baresip *engine, const char *call_id)
{
	return post_texts(engine, VELMORA_CMD_HANGUP, {call_id});
}

int velmora_baresip_fail_outgoing_network_change(struct velmora_baresip *engine,
						 const char *call_id)
{
	return post_texts(engine, VELMORA_CMD_FAIL_OUTGOING_NETWORK_CHANGE, {call_id});
}

int velmora_baresip_set_mute(struct velmora_baresip *engine, const char *call_id, bool muted)
{
	return post_texts(engine, VELMORA_CMD_SET_MUTE, {call_id}, muted);
}

int velmora_baresip_set_hold(struct velmora_baresip *engine, const char *call_id, bool held)
{
	return post_texts(engine, VELMORA_CMD_SET_HOLD, {call_id}, held);
}

int velmora_baresip_send_dtmf(struct velmora_baresip *engine, const char *call_id,
			      const char *digits)
{
	return post_texts(engine, VELMORA_CMD_SEND_DTMF, {call_id, digits});
}

int velmora_baresip_transfer(struct velmora_baresip *engine, const char *call_id,
			     const char *number)
{
	return post_texts(engine, VELMORA_CMD_TRANSFER, {call_id, number});
}

int velmora_baresip_attended_transfer(struct velmora_baresip *engine, const char *call_id,
				      const char *other_call_id)
{
	// Slot 0 is call_id and slot 1 other_call_id; both are call identifiers, so nothing here would
	// notice a swap.
	return post_texts(engine, VELMORA_CMD_ATTENDED_TRANSFER, {call_id, other_call_id});
}

int velmora_baresip_set_audio_session_active(struct velmora_baresip *engine, bool active)
{
	return post_plain(engine, VELMORA_CMD_SET_AUDIO_SESSION_ACTIVE, VELMORA_ENOMEM, active);
}

int velmora_baresip_select_audio_devices(struct velmora_baresip *engine, const char *input_uid,
					 const char *output_uid, bool allow_fallback,
					 struct velmora_audio_state *out)
{
	struct velmora_baresip_command *record = nullptr;
	// Both UIDs are needed: a null one gives EINVAL even when the fallback is allowed.
	int err = build_record(&record, VELMORA_CMD_SELECT_AUDIO_DEVICES, {input_uid, output_uid},
			       VELMORA_ENOMEM, VELMORA_EINVAL);
	if (err)
		return err;
	if (!out) {
		velmora_baresip_completion_release(&record->completion);
		return VELMORA_EINVAL;
	}
	record->flag_a = allow_fallback;
	return velmora_baresip_submit_audio(engine, record, out);
}

int velmora_baresip_query_audio_devices(struct velmora_baresip *engine,
					struct velmora_audio_state *out)
{
	// The answer is read from the record after the command, so post_plain, which gives the record
	// up, cannot serve here.
	struct velmora_baresip_command *record = velmora_baresip_command_alloc(VELMORA_CMD_QUERY_AUDIO_DEVICES);
	if (!record)
		return VELMORA_EINVAL;
	if (!out) {
		velmora_baresip_completion_release(&record->completion);
		return VELMORA_EINVAL;
	}
	return velmora_baresip_submit_audio(engine, record, out);
}

}  // extern "C"
