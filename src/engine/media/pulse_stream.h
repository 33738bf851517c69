// One playback or capture stream of the "audiounit" driver on the PulseAudio server: mono s16
// at the call's rate (8000 Hz), media.role "phone", filter.want "echo-cancel", with a buffer of
// six packet times for playback (the device runs two packets a wake-up) and packet-time
// fragments for capture.
//
// The stream is made on the SIP thread and connects in the background; its samples move on the
// sound server's thread through the fill or deliver function given at creation. A stream that
// fails (killed by the server, the server gone, no server) calls its error handler once, on the
// SIP thread; it stays an object until its owner destroys it. While the audio session is
// interrupted the stream is corked. No callback runs after the destructor has returned.
#pragma once

#include "engine/media/audio_session.h"
#include "engine/media/stream_registry.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

namespace velmora::media {

class AudioUnit;

// Sound server's thread: the player wants `count` samples (all of them must be written).
using PlayerFill = std::function<void(std::int16_t *samples, std::size_t count)>;
// Sound server's thread: the recorder captured `count` samples.
using RecorderDeliver = std::function<void(const std::int16_t *samples, std::size_t count)>;
// SIP thread: the stream failed with an engine error number.
using StreamErrorHandler = std::function<void(int err)>;

struct StreamParams {
    std::uint32_t srate = 8000;
    std::uint32_t ptimeMs = 20;
    std::string name;    // media.name shown by the server
    std::string device;  // "" or "default": the server's default sink or source
};

class PulseStream final : public StreamHandle, public AudioSessionElement {
public:
    ~PulseStream() override;
    PulseStream(const PulseStream &) = delete;
    PulseStream &operator=(const PulseStream &) = delete;

    // The stream has failed; error() is its engine error number.
    bool failed() const;
    int error() const;

    // StreamHandle
    StreamDirection direction() const override { return direction_; }
    void setDevice(const std::string &name) override;
    std::string requestedDevice() const override;
    std::string deviceName() const override;
    std::uint32_t deviceIndex() const override;
    std::uint32_t streamIndex() const override;
    bool running() const override;
    int move(const std::string &name, std::function<void(bool moved)> done) override;

    // AudioSessionElement: corked while interrupted.
    void interruptionChanged(bool interrupted) override;

private:
    friend class AudioUnit;
    struct Binding;

    PulseStream(AudioUnit &unit, std::uint64_t id, StreamDirection direction, const StreamParams &params,
                PlayerFill fill, RecorderDeliver deliver, StreamErrorHandler onError);
    // Connects now or once the server is there (SIP thread).
    void open();
    // SIP thread: a notice of the sound server's thread about this stream.
    void streamFailed(int err);
    void moveDone(bool moved);
    // The driver closes under the stream: disconnect, keep the object.
    void detach();
    void disconnect();

    AudioUnit *unit_;
    const std::uint64_t id_;
    const StreamDirection direction_;
    StreamErrorHandler onError_;
    std::deque<std::function<void(bool)>> moves_;
    bool reportedFailure_ = false;
    bool announced_ = false;
    std::unique_ptr<Binding> binding_;
};

}  // namespace velmora::media
