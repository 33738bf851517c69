// The registry of the engine's live audio streams and the saved choice of microphone and
// output.
//
// A device UID is a sink name (output) or the name of a source that is not a monitor (input);
// the empty UID is the server's default device. Every stream is given the saved device of its
// direction when it is made. A new choice switches every live stream whose device differs:
// one stream after the other, each moved on the sound server and confirmed by reading its
// device back; when one fails, those switched so far and the failing one are moved back and the
// saved choice stays. Requests run one at a time, in order; a switch that waits for the server
// never blocks the SIP thread: its answer comes later, bounded by the limits.
//
// Everything here runs on the SIP thread.
#pragma once

#include "engine/engine_clock.h"
#include "engine/media/device_directory.h"
#include "engine/media/stream_registry.h"
#include "engine/velmora_audio_state.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

namespace velmora::engine {

constexpr std::size_t kMaxAudioStreams = 32;
// A UID must be shorter than this, in bytes.
constexpr std::size_t kDeviceUidLimit = 512;

// The sound server's devices as the registry reads them.
class DeviceSource {
public:
    virtual ~DeviceSource() = default;
    // Never waits; Loading while the answer is still to come (then devicesChanged() follows).
    virtual media::ServerDevices devices() = 0;
    // Tries a lost server again, without waiting; called once per request.
    virtual void reconnect() {}
};

// The device a UID resolved to.
struct ResolvedDevice {
    std::uint32_t index = 0;
    std::string name;
    bool isDefault = false;  // the server's default device stands for the UID
};

// Resolves `uid` for one direction. A UID that names no usable device (unknown, a monitor as
// input, no channels) is ENODEV, or with `allowFallback` the default device with *fallback set.
// The default must exist with channels, else ENODEV; devices that are not Ready: ENODEV.
// *fallback is set before the default is looked at, as the flag reports.
int resolve_device(const media::ServerDevices &devices, const std::string &uid, bool isInput, bool allowFallback,
                   ResolvedDevice *device, bool *fallback);

class DeviceRegistry {
public:
    // The result (0 or an engine error number) and, on 0, the devices in use.
    using Done = std::function<void(int result, const velmora_audio_state &state)>;

    struct Limits {
        std::uint64_t requestMs = 3000;  // waiting for the devices plus switching the streams
        std::uint64_t confirmMs = 500;   // a moved stream's device read back until it matches
        std::uint64_t confirmPollMs = 10;
        std::uint64_t rollbackMs = 1000;
    };

    DeviceRegistry(Clock &clock, DeviceSource &source, Limits limits);
    DeviceRegistry(Clock &clock, DeviceSource &source) : DeviceRegistry(clock, source, Limits()) {}
    // Requests still open end with ENOTCONN.
    ~DeviceRegistry();
    DeviceRegistry(const DeviceRegistry &) = delete;
    DeviceRegistry &operator=(const DeviceRegistry &) = delete;

    // A stream was made: gives it the saved device of its direction and keeps it. EINVAL when
    // 32 streams are kept; a saved device that cannot be resolved (not even to the default).
    int add(media::StreamHandle &stream);
    // The stream goes: the last one takes its place.
    void remove(media::StreamHandle &stream);
    // The driver closed: no streams, no saved choice; open requests end with ENOTCONN.
    void clear();

    // Switches to the input and output UIDs and, on success, saves them. EINVAL for a UID of
    // kDeviceUidLimit bytes or more. `done` may run before this returns.
    void select(const std::string &inputUid, const std::string &outputUid, bool allowFallback, Done done);
    // The devices in use.
    void query(Done done);
    // The sound server's devices were read again.
    void devicesChanged();

    std::size_t count() const { return count_; }
    media::StreamHandle *stream(std::size_t slot) const { return slot < count_ ? slots_[slot] : nullptr; }
    const std::string &savedInput() const { return savedInput_; }
    const std::string &savedOutput() const { return savedOutput_; }
    bool busy() const { return op_ != nullptr; }

private:
    struct Request;
    struct Operation;

    void startNext();
    void begin();
    void proceed();
    void moveNext();
    void moveAnswered(std::uint64_t token, bool moved);
    void confirm();
    void fail(int err);
    void rollbackAnswered(std::uint64_t operation, std::size_t item);
    void finish(int result, const velmora_audio_state &state);
    void expired();
    velmora_audio_state state(const media::ServerDevices &devices) const;
    bool appendChanges();

    Clock &clock_;
    DeviceSource &source_;
    Limits limits_;
    std::unique_ptr<Timer> deadline_;
    std::unique_ptr<Timer> step_;
    media::StreamHandle *slots_[kMaxAudioStreams] = {};
    std::size_t count_ = 0;
    std::string savedInput_;
    std::string savedOutput_;
    std::deque<std::unique_ptr<Request>> queue_;
    std::unique_ptr<Operation> op_;
    std::uint64_t operations_ = 0;
    std::uint64_t token_ = 0;  // answers for an older step are ignored
    bool starting_ = false;
    std::shared_ptr<int> life_;  // the streams' answers see whether the registry is still there
};

}  // namespace velmora::engine
