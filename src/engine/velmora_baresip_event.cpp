/* The user agent's event handler and the call entries. */
#include "engine/velmora_baresip_context.h"

#include "engine/ua/events.h"

#include <cstdlib>

namespace ua = velmora::ua;

void velmora_baresip_handle_event(int type, const ua::Event &, void *arg)
{
	auto *engine = static_cast<struct velmora_baresip *>(arg);
	if (velmora_baresip_registration_event(engine, type))
		return;
	/* call events: with the call entries */
}

void velmora_baresip_call_free(struct velmora_baresip *engine, struct velmora_baresip_call *entry)
{
	if (!entry)
		return;
	for (auto **link = &engine->calls; *link; link = &(*link)->next) {
		if (*link == entry) {
			*link = entry->next;
			break;
		}
	}
	if (engine->hold_owner == entry)
		engine->hold_owner = nullptr;
	std::free(entry->call_id);
	std::free(entry->linked_id);
	std::free(entry);
}
