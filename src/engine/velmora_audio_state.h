/* The engine's report of the audio devices in use (12 bytes), answered by the device commands. */
#ifndef VELMORA_AUDIO_STATE_H
#define VELMORA_AUDIO_STATE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct velmora_audio_state {
	uint32_t input_device;   /* device index of a running recorder; 0 when none runs */
	uint32_t output_device;  /* device index of a running player; 0 when none runs */
	uint8_t input_active;    /* a recorder runs and the audio session is not interrupted */
	uint8_t output_active;   /* a player runs and the audio session is not interrupted */
	uint8_t input_fallback;  /* the input UID was unusable; the default input stands in */
	uint8_t output_fallback; /* likewise for the output */
};

#ifdef __cplusplus
static_assert(sizeof(struct velmora_audio_state) == 12, "the audio state record is 12 bytes");
}
#endif

#endif
