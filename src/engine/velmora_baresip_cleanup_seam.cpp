/* The engine's retained-dialog cleanup sender: made on the SIP thread, flushed by commands 1,
 * 3 and 6 and at teardown, told the path's availability by command 5. */
#include "engine/velmora_baresip_context.h"

#include "engine/cleanup/cleanup_sender.h"
#include "engine/ua/re_clock.h"

#include <new>

int velmora_baresip_cleanup_init(struct velmora_baresip *engine)
{
	if (engine->cleanup.state)
		return VELMORA_EALREADY;
	auto *clock = new (std::nothrow) velmora::ua::ReClock();
	if (!clock)
		return VELMORA_ENOMEM;
	auto *state = new (std::nothrow) velmora::engine::CleanupState(*clock);
	if (!state) {
		delete clock;
		return VELMORA_ENOMEM;
	}
	engine->cleanup.clock = clock;
	engine->cleanup.state = state;
	return 0;
}

void velmora_baresip_cleanup_close(struct velmora_baresip *engine)
{
	delete engine->cleanup.state;  /* flushes */
	delete engine->cleanup.clock;
	engine->cleanup.state = nullptr;
	engine->cleanup.clock = nullptr;
}

void velmora_baresip_cleanup_flush(struct velmora_baresip *engine)
{
	if (engine->cleanup.state)
		velmora_cleanup_flush(engine->cleanup.state);
}

void velmora_baresip_cleanup_path_available(struct velmora_baresip *engine, bool available)
{
	if (engine->cleanup.state)
		velmora_cleanup_set_path_available(engine->cleanup.state, available);
}

bool velmora_baresip_path_available(const struct velmora_baresip *engine)
{
	return engine->cleanup.state && engine->cleanup.state->path_available;
}
