// The sound server's sinks and sources as the "audiounit" driver knows them: read when the
// driver's connection becomes ready and read again whenever the server reports a device that
// came or went or a changed default. Each reading replaces the whole list, so the order in
// which the server's answers and events arrive does not matter. The device registry resolves
// device names against it without waiting for the server.
#pragma once

#include "engine/media/pulse_context.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace velmora::media {

// One sink or source.
struct ServerDevice {
    std::uint32_t index = 0;  // the server's object index (0 is a real device)
    std::string name;
    std::uint32_t channels = 0;
    bool monitor = false;  // a source that records a sink's output
};

struct ServerDevices {
    enum class Status {
        Ready,        // the lists below are the server's
        Loading,      // connecting, or the first reading has not come back yet
        Unavailable,  // no sound server
    };
    Status status = Status::Unavailable;
    std::vector<ServerDevice> sinks;
    std::vector<ServerDevice> sources;  // monitors included
    std::string defaultSink;            // "" when the server names none
    std::string defaultSource;

    const ServerDevice *sink(const std::string &name) const;
    const ServerDevice *source(const std::string &name) const;
};

class DeviceDirectory final : public PulseContext::Listener {
public:
    // `changed` runs with the main loop locked (mostly on the sound server's thread) after every
    // reading, and when a connection fails before its devices were read; it must only hand the
    // news on.
    explicit DeviceDirectory(std::function<void()> changed);
    ~DeviceDirectory() override;
    DeviceDirectory(const DeviceDirectory &) = delete;
    DeviceDirectory &operator=(const DeviceDirectory &) = delete;

    // With the main loop locked.
    const ServerDevices &devices() const { return published_; }
    void contextChanged(PulseContext &pulse, PulseContext::State state) override;

private:
    struct Reading;
    struct Callbacks;
    friend struct Callbacks;

    void read(pa_context *context);
    void finishReading(pa_context *context);

    std::function<void()> changed_;
    ServerDevices published_;
    Reading *reading_ = nullptr;  // the reading under way, if any
    bool readAgain_ = false;      // an event came while it ran
};

}  // namespace velmora::media
