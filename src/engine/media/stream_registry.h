// How the device registry sees the sound server's streams: every player and recorder of the
// "audiounit" driver is announced when it is made (before it connects, so that the registry
// can pick its device or refuse it) and when it goes (before it disconnects), and can be moved
// to another device while it runs. Device names are the server's sink and source names (a
// device's UID); device indexes are its sink and source indexes. Everything here runs on the
// SIP thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace velmora::media {

enum class StreamDirection : std::uint8_t {
    Player = 0,    // playback to a sink
    Recorder = 1,  // capture from a source
};

constexpr std::uint32_t kNoIndex = 0xffffffffu;

// One live stream.
class StreamHandle {
public:
    virtual ~StreamHandle() = default;

    virtual StreamDirection direction() const = 0;
    // Sets the device the stream opens on ("" = the server's default). Only before it has
    // connected, i.e. from StreamObserver::streamCreated(); later use move().
    virtual void setDevice(const std::string &name) = 0;
    // The device asked for at creation ("" = default).
    virtual std::string requestedDevice() const = 0;
    // The sink or source the stream plays to or records from, once connected (else "" and
    // kNoIndex).
    virtual std::string deviceName() const = 0;
    virtual std::uint32_t deviceIndex() const = 0;
    // The stream's own index (sink input or source output), kNoIndex until connected.
    virtual std::uint32_t streamIndex() const = 0;
    // Connected to the server, not corked and not failed.
    virtual bool running() const = 0;
    // Moves the running stream to the named sink or source. `done` runs later on the SIP
    // thread with true when the server moved it (unless the stream is gone by then). Before the
    // stream has connected the name only replaces the device it will open on; a stream that is
    // connecting is moved once connected. 0, or EINVAL for an empty name, ENODEV when the
    // stream has failed.
    virtual int move(const std::string &name, std::function<void(bool moved)> done) = 0;
};

// The device registry's side.
class StreamObserver {
public:
    virtual ~StreamObserver() = default;
    // A stream was made; a non-zero engine error number makes its creation fail with it.
    virtual int streamCreated(StreamHandle &stream) = 0;
    // The stream goes; it is still valid during the call.
    virtual void streamDestroyed(StreamHandle &stream) = 0;
    // The "audiounit" driver closes (engine stop): forget the saved choices.
    virtual void driverClosed() = 0;
    // A reading of the sound server's devices came back, or a connection failed before its
    // devices were read (audiounit_devices() has the news).
    virtual void devicesChanged() {}
};

// Installs the observer (nullptr removes it); it must outlive its installation.
void stream_registry_set_observer(StreamObserver *observer);
StreamObserver *stream_registry_observer();

}  // namespace velmora::media
