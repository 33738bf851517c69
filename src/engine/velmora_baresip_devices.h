// The audio device registry of the engine glue (commands 19 and 20): internal to the glue.
#pragma once

#include "engine/velmora_baresip_context.h"

/* SIP thread, once the start-up has succeeded: the process's registry of audio streams, which
 * the audio driver tells of every stream it makes and frees. 0 or ENOMEM. */
int velmora_baresip_devices_open(void);
/* SIP thread, at the end of the teardown: the registry goes; a device command still open ends
 * with ENOTCONN. */
void velmora_baresip_devices_close(void);

/* Bodies of commands 19 and 20; both finish their command later (VELMORA_BARESIP_DEFERRED). */
int velmora_baresip_exec_select_audio_devices(struct velmora_baresip *engine,
					      struct velmora_baresip_command *record);
int velmora_baresip_exec_query_audio_devices(struct velmora_baresip *engine,
					     struct velmora_baresip_command *record);
