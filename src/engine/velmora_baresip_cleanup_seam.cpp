/* Where the engine hands work to the retained-dialog cleanup sender. */
#include "engine/velmora_baresip_context.h"

void velmora_baresip_cleanup_flush(struct velmora_baresip *)
{
	/* no dialogs are retained yet */
}

void velmora_baresip_cleanup_path_available(struct velmora_baresip *engine, bool available)
{
	engine->cleanup.path_available = available;
}
