/* Commands 19 and 20 and the registry of the audio driver's streams. */
#include "engine/velmora_baresip_devices.h"

#include "engine/device_registry.h"
#include "engine/media/audiounit.h"
#include "engine/ua/re_clock.h"

#include <new>

namespace engine = velmora::engine;
namespace media = velmora::media;

namespace {

// Keeps one process-wide registry of the audio driver's streams and serves the commands that
// select or query audio devices through it. The driver's callbacks feed the registry, which reads
// the device list and asks for a reconnect through the small source adapter. Opening has to come
// first, because until then both commands return ENOTCONN. A command that reaches the registry
// returns DEFERRED, and its result arrives later through the completion in its record.
class DriverDevices final : public engine::DeviceSource {
public:
	media::ServerDevices devices() override { return media::audiounit_devices(); }
	void reconnect() override { media::audiounit_reconnect(); }
};

/* The registry as the driver sees it. */
class Devices final : public media::StreamObserver {
public:
	int streamCreated(media::StreamHandle &stream) override { return registry.add(stream); }
	void streamDestroyed(media::StreamHandle &stream) override { registry.remove(stream); }
	void driverClosed() override { registry.clear(); }
	void devicesChanged() override { registry.devicesChanged(); }

	// Declared ahead of the registry, which is built from both: members are destroyed in reverse
	// order, so the clock and the source outlast it.
	velmora::ua::ReClock clock;
	DriverDevices source;
	engine::DeviceRegistry registry{clock, source};
};

/* One per process; touched only on the SIP thread. */
Devices *g_devices = nullptr;

/* Finishes a deferred device command: on success the record carries the state. */
engine::DeviceRegistry::Done finisher(struct velmora_baresip_command *record)
{
	// This reference belongs to the returned callback, which drops it after finishing, so the
	// callback has to run exactly once.
	velmora_baresip_completion_retain(&record->completion);
	return [record](int result, const velmora_audio_state &state) {
		if (result == 0)
			record->audio_state = state;
		velmora_baresip_completion_finish(&record->completion, result);
		velmora_baresip_completion_release(&record->completion);
	};
}

}  // namespace

int velmora_baresip_devices_open(void)
{
	if (g_devices)
		return 0;
	g_devices = new (std::nothrow) Devices();
	if (!g_devices)
		return VELMORA_ENOMEM;
	media::stream_registry_set_observer(g_devices);
	return 0;
}

void velmora_baresip_devices_close(void)
{
	if (!g_devices)
		return;
	// Unhooked before the delete, so that the driver keeps no pointer to a freed object; an
	// observer set by other code stays in place.
	if (media::stream_registry_observer() == g_devices)
		media::stream_registry_set_observer(nullptr);
	delete g_devices;
	g_devices = nullptr;
}

int velmora_baresip_exec_select_audio_devices(struct velmora_baresip *,
					      struct velmora_baresip_command *record)
{
	if (!record->text[0] || !record->text[1])
		return VELMORA_EINVAL;
	if (!g_devices)
		return VELMORA_ENOTCONN;
	g_devices->registry.select(record->text[0], record->text[1], record->flag_a != 0, finisher(record));
	return VELMORA_BARESIP_DEFERRED;
}

int velmora_baresip_exec_query_audio_devices(struct velmora_baresip *,
					     struct velmora_baresip_command *record)
{
	if (!g_devices)
		return VELMORA_ENOTCONN;
	g_devices->registry.query(finisher(record));
	return VELMORA_BARESIP_DEFERRED;
}
