// The "audiounit" audio driver: the call's players and recorders on the PulseAudio server.
//
// Loaded on the SIP thread at engine start-up and closed at teardown. The sound server is
// first wanted when a device list is asked for, a stream is made or a reconnection is asked
// for: only then is libpulse loaded and the sound server's thread started, and it connects
// without waiting (a missing server is not an error here).
// Streams report their failures back to the SIP thread through a libre message queue that the
// driver owns.
#pragma once

#include "engine/media/device_directory.h"
#include "engine/media/pulse_context.h"
#include "engine/media/pulse_stream.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

struct mqueue;

namespace velmora::media {

// The driver's name in "DRIVER,DEVICE" settings.
constexpr const char kAudioUnitDriver[] = "audiounit";

struct AudioUnitConfig {
    std::string appName = "Velmora";
    std::uint32_t connectTimeoutMs = 3000;
};

// SIP thread: loads the driver. EALREADY when loaded; an engine error number when its message
// queue cannot be made.
int audiounit_init(const AudioUnitConfig &config);
// SIP thread: closes it; streams still alive are disconnected and fail quietly.
void audiounit_close();
bool audiounit_loaded();

// SIP thread: the sound server's devices as the driver knows them now (never waits):
// Unavailable without the driver or the server, Loading while it connects or reads them. The
// stream observer's devicesChanged() tells when Loading has ended.
ServerDevices audiounit_devices();
// SIP thread: a connection that failed is tried again (its outcome then reaches
// devicesChanged()).
void audiounit_reconnect();

// SIP thread: a player (or recorder) of `driver` ("audiounit", else ENOENT); ENODEV when the
// driver is not loaded; the stream observer's refusal. Connects in the background.
int audiounit_player_alloc(std::unique_ptr<PulseStream> *out, const char *driver,
                           const StreamParams &params, PlayerFill fill, StreamErrorHandler onError);
int audiounit_recorder_alloc(std::unique_ptr<PulseStream> *out, const char *driver,
                             const StreamParams &params, RecorderDeliver deliver,
                             StreamErrorHandler onError);

// The loaded driver (internal to the driver's files).
class AudioUnit {
public:
    struct Notice {
        enum Kind { Failed, Moved, Devices } kind;
        std::uint64_t stream;  // Devices: none
        int value;  // Failed: engine error number; Moved: 1 when moved
    };

    static AudioUnit *current();

    PulseContext &pulse() { return pulse_; }
    // Any thread: queues a notice for the SIP thread.
    void post(const Notice &notice);

private:
    friend int audiounit_init(const AudioUnitConfig &);
    friend void audiounit_close();
    friend int audiounit_player_alloc(std::unique_ptr<PulseStream> *, const char *,
                                      const StreamParams &, PlayerFill, StreamErrorHandler);
    friend int audiounit_recorder_alloc(std::unique_ptr<PulseStream> *, const char *,
                                        const StreamParams &, RecorderDeliver, StreamErrorHandler);
    friend class PulseStream;
    friend ServerDevices audiounit_devices();
    friend void audiounit_reconnect();

    AudioUnit();
    int open(const AudioUnitConfig &config);
    // Starts the sound server's thread and its connection unless running (SIP thread, without
    // the lock). 0 or the engine error number of the start.
    int startPulse();
    void close();
    static void noticeHandler(int id, void *data, void *arg);
    static int allocStream(std::unique_ptr<PulseStream> *out, const char *driver,
                           StreamDirection direction, const StreamParams &params, PlayerFill fill,
                           RecorderDeliver deliver, StreamErrorHandler onError);

    AudioUnitConfig config_;
    PulseContext pulse_;
    DeviceDirectory directory_;
    struct mqueue *queue_ = nullptr;
    std::mutex noticeLock_;
    std::vector<Notice> notices_;
    std::unordered_map<std::uint64_t, PulseStream *> streams_;  // SIP thread
    std::uint64_t nextId_ = 1;
};

}  // namespace velmora::media
