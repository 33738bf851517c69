/*
 * Runs a playback or capture stream in two halves: the PulseStream that its owner calls, and a
 * Binding that the sound server's thread reaches through raw callback pointers. open() connects at
 * once or queues the Binding as a waiter on the context; samples then flow through writeCallback
 * or readCallback. Outcomes go back as notices posted to the AudioUnit under the stream's id and
 * end in streamFailed() and moveDone(). Both halves touch the Binding under the main loop lock
 * until detach() clears unit_, after which it is read without one.
 */
#include "engine/media/pulse_stream.h"

#include "engine/engine_errno.h"
#include "engine/media/audiounit.h"
#include "engine/media/pulse_library.h"

#include <cstring>
#include <vector>

namespace velmora::media {

// The part of a stream that the sound server's thread touches, always with the main loop
// locked. It lives until the stream has been disconnected under that lock, so no callback
// can see it freed.
struct PulseStream::Binding final : PulseContext::Waiter {
    AudioUnit *unit = nullptr;
    std::uint64_t id = 0;
    StreamDirection direction = StreamDirection::Player;
    std::string name;
    std::string device;
    pa_sample_spec spec{};
    std::uint32_t ptimeMs = 20;
    PlayerFill fill;
    RecorderDeliver deliver;

    pa_stream *stream = nullptr;
    // True while the context holds a pointer to this Binding; disconnect() must take it back
    // before the Binding is freed.
    bool waiting = false;
    // The state the audio session wants, which the server's stream may not have reached yet.
    bool corked = false;
    unsigned movesOnReady = 0;  // moves asked for while the stream connected
    bool failed = false;
    int error = 0;
    std::vector<std::int16_t> silence;  // for holes in a capture

    void contextSettled(bool ready) override;
    void connectNow();
    void moveNow(pa_stream *s);
    void fail(int err);
    void disconnect();
    bool ready() const { return stream && pa().stream_get_state(stream) == PA_STREAM_READY; }

    static void stateCallback(pa_stream *s, void *userdata);
    static void writeCallback(pa_stream *s, std::size_t bytes, void *userdata);
    static void readCallback(pa_stream *s, std::size_t bytes, void *userdata);
    static void moveCallback(pa_context *c, int success, void *userdata);
};

namespace {

// For 20 ms of mono s16 at 8000 Hz: 20000 microseconds are 160 samples, so 320 bytes.
std::uint32_t bytesFor(const pa_sample_spec &spec, std::uint32_t ms)
{
    return static_cast<std::uint32_t>(pa().usec_to_bytes(pa_usec_t(ms) * 1000, &spec));
}

// A null name makes the server choose its default device. Otherwise the pointer belongs to the
// given string and lasts only as long as that is unchanged.
const char *deviceOrDefault(const std::string &device)
{
    return device.empty() || device == "default" ? nullptr : device.c_str();
}

}  // namespace

void PulseStream::Binding::fail(int err)
{
    // The first failure wins: a later one neither replaces the error nor posts a second notice.
    if (failed)
        return;
    failed = true;
    // A zero code becomes VELMORA_EIO, so that a failed stream does not report the number that
    // stands for no error.
    error = err ? err : VELMORA_EIO;
    unit->post({AudioUnit::Notice::Failed, id, error});
}

void PulseStream::Binding::contextSettled(bool isReady)
{
    // The context forgets a waiter once it has told it, so disconnect() has nothing left to
    // remove.
    waiting = false;
    if (isReady)
        connectNow();
    else
        fail(unit->pulse().error() ? unit->pulse().error() : VELMORA_ECONNREFUSED);
}

// Needs the main loop lock: open() takes it, and contextSettled() runs with it held.
void PulseStream::Binding::connectNow()
{
    pa_context *context = unit->pulse().context();
    if (!context) {
        fail(unit->pulse().error());
        return;
    }
    pa_proplist *props = pa().proplist_new();
    pa().proplist_sets(props, PA_PROP_MEDIA_ROLE, "phone");
    pa().proplist_sets(props, PA_PROP_FILTER_WANT, "echo-cancel");
    pa().proplist_sets(props, PA_PROP_MEDIA_NAME, name.c_str());
    stream = pa().stream_new_with_proplist(context, name.c_str(), &spec, nullptr, props);
    pa().proplist_free(props);
    if (!stream) {
        fail(pulse_errno(pa().context_errno(context)));
        return;
    }
    // Set before the connect call, so that no change of state during connecting is missed.
    pa().stream_set_state_callback(stream, &Binding::stateCallback, this);

    pa_buffer_attr attr;
    // All bits set gives (uint32_t)-1 in each field, which asks PulseAudio for its default; only
    // the fields assigned below differ.
    std::memset(&attr, 0xff, sizeof(attr));
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY);
    if (corked)
        flags = static_cast<pa_stream_flags_t>(flags | PA_STREAM_START_CORKED);
    int r;
    if (direction == StreamDirection::Player) {
        // With latency adjustment the server gives the device (tlength - 2 minreq) / 2: six
        // packets with a request size of one let the device run two packets per wake-up
        // (40 ms), and us fill two at a time, for about half the wake-ups of three packets
        // and half a packet. What this adds to the way out is still well within a usual
        // softphone's; the recorder keeps packet-time fragments, as each one is sent at once.
        attr.tlength = bytesFor(spec, 6 * ptimeMs);
        attr.minreq = bytesFor(spec, ptimeMs);
        pa().stream_set_write_callback(stream, &Binding::writeCallback, this);
        r = pa().stream_connect_playback(stream, deviceOrDefault(device), &attr, flags, nullptr, nullptr);
    } else {
        attr.fragsize = bytesFor(spec, ptimeMs);
        pa().stream_set_read_callback(stream, &Binding::readCallback, this);
        r = pa().stream_connect_record(stream, deviceOrDefault(device), &attr, flags);
    }
    if (r < 0)
        fail(pulse_errno(pa().context_errno(context)));
}

namespace {

// A stream the server is still creating cannot be disconnected yet (the client library refuses
// until the server has answered): it keeps this state callback and our reference, and is
// disconnected once created.
void disconnectOnceCreated(pa_stream *s, void *)
{
    switch (pa().stream_get_state(s)) {
    case PA_STREAM_READY:
        // Cleared before the disconnect, so that the later change to terminated does not come back
        // here and drop the reference a second time.
        pa().stream_set_state_callback(s, nullptr, nullptr);
        pa().stream_disconnect(s);
        pa().stream_unref(s);
        break;
    case PA_STREAM_FAILED:
    case PA_STREAM_TERMINATED:
        pa().stream_set_state_callback(s, nullptr, nullptr);
        pa().stream_unref(s);
        break;
    default:
        break;
    }
}

}  // namespace

void PulseStream::Binding::disconnect()
{
    if (waiting) {
        unit->pulse().removeWaiter(this);
        waiting = false;
    }
    if (!stream)
        return;
    // The callbacks carry a pointer to this Binding, and the stream may outlive it, so they go
    // first.
    pa().stream_set_state_callback(stream, nullptr, nullptr);
    pa().stream_set_write_callback(stream, nullptr, nullptr);
    pa().stream_set_read_callback(stream, nullptr, nullptr);
    if (pa().stream_get_state(stream) == PA_STREAM_CREATING) {
        // This callback gets no user data, so it needs nothing of the Binding, which may be gone
        // by then. Our reference passes to it, which is why there is no unref on this path.
        pa().stream_set_state_callback(stream, &disconnectOnceCreated, nullptr);
        stream = nullptr;
        return;
    }
    // A stream whose connect call was refused can still be unconnected; it has nothing to
    // disconnect and is only released.
    if (pa().stream_get_state(stream) != PA_STREAM_UNCONNECTED)
        pa().stream_disconnect(stream);
    pa().stream_unref(stream);
    stream = nullptr;
}

void PulseStream::Binding::stateCallback(pa_stream *s, void *userdata)
{
    auto *b = static_cast<Binding *>(userdata);
    switch (pa().stream_get_state(s)) {
    case PA_STREAM_READY:
        // the session may have been interrupted while the stream connected
        if (b->corked != (pa().stream_is_corked(s) == 1)) {
            if (pa_operation *op = pa().stream_cork(s, b->corked, nullptr, nullptr))
                pa().operation_unref(op);
        }
        if (b->movesOnReady)
            b->moveNow(s);
        break;
    case PA_STREAM_FAILED:
    case PA_STREAM_TERMINATED:
        // moves that waited for the connection: not moved
        for (; b->movesOnReady; --b->movesOnReady)
            b->unit->post({AudioUnit::Notice::Moved, b->id, 0});
        // Comes after the loop, so the notices for the waiting moves are posted ahead of the
        // failure.
        b->fail(pulse_errno(pa().context_errno(pa().stream_get_context(s))));
        break;
    default:
        break;
    }
}

void PulseStream::Binding::writeCallback(pa_stream *s, std::size_t bytes, void *userdata)
{
    auto *b = static_cast<Binding *>(userdata);
    // The server may offer less room than was asked for, so the loop goes on until the request is
    // filled or less than one sample is left.
    while (bytes >= sizeof(std::int16_t)) {
        void *data = nullptr;
        std::size_t n = bytes;
        if (pa().stream_begin_write(s, &data, &n) < 0 || !data || n < sizeof(std::int16_t))
            return;
        // Rounds down to whole samples: 321 bytes become 320, or 160 samples.
        n &= ~(sizeof(std::int16_t) - 1);
        if (b->fill)
            b->fill(static_cast<std::int16_t *>(data), n / sizeof(std::int16_t));
        else
            std::memset(data, 0, n);
        // The memory came from pa_stream_begin_write(), so it is handed back with no free
        // function; offset 0 with a relative seek appends it to what is queued.
        if (pa().stream_write(s, data, n, nullptr, 0, PA_SEEK_RELATIVE) < 0)
            return;
        bytes -= n;
    }
}

void PulseStream::Binding::readCallback(pa_stream *s, std::size_t, void *userdata)
{
    auto *b = static_cast<Binding *>(userdata);
    while (pa().stream_readable_size(s) > 0) {
        const void *data = nullptr;
        std::size_t n = 0;
        if (pa().stream_peek(s, &data, &n) < 0)
            return;
        // Nothing was peeked, so there is nothing to drop either. A hole differs: its data is null
        // but its length is not zero.
        if (n == 0)
            break;
        const std::size_t count = n / sizeof(std::int16_t);
        if (b->deliver) {
            if (data) {
                // The samples stay valid only until the drop below, so the receiver must use or
                // copy them before it returns.
                b->deliver(static_cast<const std::int16_t *>(data), count);
            } else {
                // a hole in the capture: silence of its length
                b->silence.assign(count, 0);
                b->deliver(b->silence.data(), count);
            }
        }
        // Done even without a deliver function, since the next peek would otherwise return the
        // same fragment.
        pa().stream_drop(s);
    }
}

void PulseStream::Binding::moveNow(pa_stream *s)
{
    // earlier requests are replaced by the last one: not moved
    for (; movesOnReady > 1; --movesOnReady)
        unit->post({AudioUnit::Notice::Moved, id, 0});
    movesOnReady = 0;
    const char *current = pa().stream_get_device_name(s);
    // Already on the wanted device, for instance because it was connected there: reported as moved
    // without asking the server.
    if (current && device == current) {
        unit->post({AudioUnit::Notice::Moved, id, 1});
        return;
    }
    pa_context *context = pa().stream_get_context(s);
    // The tag is the stream's id rather than a pointer, as the answer can arrive after the stream
    // has been destroyed.
    void *tag = reinterpret_cast<void *>(static_cast<std::uintptr_t>(id));
    const std::uint32_t index = pa().stream_get_index(s);
    pa_operation *op = direction == StreamDirection::Player
                           ? pa().context_move_sink_input_by_name(context, index, device.c_str(), &Binding::moveCallback, tag)
                           : pa().context_move_source_output_by_name(context, index, device.c_str(),
                                                                   &Binding::moveCallback, tag);
    if (op)
        pa().operation_unref(op);
    else
        unit->post({AudioUnit::Notice::Moved, id, 0});
}

void PulseStream::Binding::moveCallback(pa_context *, int success, void *userdata)
{
    if (AudioUnit *unit = AudioUnit::current())
        unit->post({AudioUnit::Notice::Moved, reinterpret_cast<std::uintptr_t>(userdata), success ? 1 : 0});
}

PulseStream::PulseStream(AudioUnit &unit, std::uint64_t id, StreamDirection direction,
                         const StreamParams &params, PlayerFill fill, RecorderDeliver deliver,
                         StreamErrorHandler onError)
    : unit_(&unit), id_(id), direction_(direction), onError_(std::move(onError)),
      binding_(std::make_unique<Binding>())
{
    Binding &b = *binding_;
    b.unit = &unit;
    b.id = id;
    b.direction = direction;
    b.name = params.name.empty() ? std::string("Velmora") : params.name;
    b.device = params.device;
    b.spec = pa_sample_spec{PA_SAMPLE_S16NE, params.srate ? params.srate : 8000, 1};
    b.ptimeMs = params.ptimeMs ? params.ptimeMs : 20;
    b.fill = std::move(fill);
    b.deliver = std::move(deliver);
    // A stream made during an interruption starts corked; later changes come through
    // interruptionChanged().
    b.corked = audiosess_is_interrupted();
}

PulseStream::~PulseStream()
{
    // After detach() the session entry and the server's stream are already gone, and the unit must
    // not be touched.
    if (!unit_)
        return;
    if (announced_) {
        if (StreamObserver *o = stream_registry_observer())
            o->streamDestroyed(*this);
    }
    // Taken out of the audio session first, then disconnected under the lock; after that no
    // callback of the server holds the Binding.
    audiosess_remove(this);
    disconnect();
    unit_->streams_.erase(id_);
}

void PulseStream::disconnect()
{
    PulseContext::Lock lock(unit_->pulse());
    binding_->disconnect();
}

void PulseStream::detach()
{
    if (!unit_)
        return;
    if (announced_) {
        if (StreamObserver *o = stream_registry_observer())
            o->streamDestroyed(*this);
        announced_ = false;
    }
    audiosess_remove(this);
    {
        PulseContext::Lock lock(unit_->pulse());
        binding_->disconnect();
        // Set directly instead of through fail(), so no notice is posted and the owner's error
        // handler is not called for the close.
        binding_->failed = true;
        binding_->error = VELMORA_ESHUTDOWN;
    }
    unit_ = nullptr;
    // Moves still pending are dropped without calling their callbacks.
    moves_.clear();
}

void PulseStream::open()
{
    PulseContext &pulse = unit_->pulse();
    PulseContext::Lock lock(pulse);
    Binding &b = *binding_;
    if (pulse.state() == PulseContext::State::Failed)
        pulse.reconnect();
    // Read again, because reconnect() may have changed the state; it is still Failed only when the
    // new attempt failed at once.
    switch (pulse.state()) {
    case PulseContext::State::Ready:
        b.connectNow();
        break;
    case PulseContext::State::Connecting:
        b.waiting = true;
        pulse.addWaiter(&b);
        break;
    case PulseContext::State::Failed:
        b.fail(pulse.error());
        break;
    case PulseContext::State::Stopped:
        // not started (libpulse missing, no thread) or stopped
        b.fail(pulse.error() ? pulse.error() : VELMORA_ESHUTDOWN);
        break;
    }
}

bool PulseStream::failed() const
{
    if (!unit_)
        return true;
    PulseContext::Lock lock(unit_->pulse());
    return binding_->failed;
}

int PulseStream::error() const
{
    if (!unit_)
        return binding_->error;
    PulseContext::Lock lock(unit_->pulse());
    return binding_->error;
}

void PulseStream::setDevice(const std::string &name)
{
    if (!unit_)
        return;
    PulseContext::Lock lock(unit_->pulse());
    // Has an effect only before the server's stream is made; from then on the device changes
    // through move().
    if (!binding_->stream)
        binding_->device = name;
}

std::string PulseStream::requestedDevice() const
{
    if (!unit_)
        return binding_->device;
    PulseContext::Lock lock(unit_->pulse());
    return binding_->device;
}

std::string PulseStream::deviceName() const
{
    if (!unit_)
        return {};
    PulseContext::Lock lock(unit_->pulse());
    if (!binding_->ready())
        return {};
    const char *name = pa().stream_get_device_name(binding_->stream);
    return name ? std::string(name) : std::string();
}

std::uint32_t PulseStream::deviceIndex() const
{
    if (!unit_)
        return kNoIndex;
    PulseContext::Lock lock(unit_->pulse());
    return binding_->ready() ? pa().stream_get_device_index(binding_->stream) : kNoIndex;
}

std::uint32_t PulseStream::streamIndex() const
{
    if (!unit_)
        return kNoIndex;
    PulseContext::Lock lock(unit_->pulse());
    return binding_->ready() ? pa().stream_get_index(binding_->stream) : kNoIndex;
}

bool PulseStream::running() const
{
    if (!unit_)
        return false;
    PulseContext::Lock lock(unit_->pulse());
    const Binding &b = *binding_;
    return b.ready() && !b.failed && !b.corked;
}

// A return of 0 queues the callback for a later moveDone(); with an error number the callback is
// not kept and will not be called.
int PulseStream::move(const std::string &name, std::function<void(bool moved)> done)
{
    if (name.empty())
        return VELMORA_EINVAL;
    if (!unit_)
        return VELMORA_ENODEV;
    PulseContext::Lock lock(unit_->pulse());
    Binding &b = *binding_;
    if (b.failed)
        return VELMORA_ENODEV;
    if (!b.ready()) {
        // Overwrites the name of an earlier waiting move, so the last request decides the device.
        b.device = name;
        moves_.push_back(std::move(done));
        if (b.stream)
            ++b.movesOnReady;  // connecting: moved once connected
        else
            unit_->post({AudioUnit::Notice::Moved, id_, 1});  // not made yet: opens on the new device
        return 0;
    }
    pa_context *context = unit_->pulse().context();
    // The stream can still look ready while the context is no longer in its ready state.
    if (!context)
        return VELMORA_ENODEV;
    void *tag = reinterpret_cast<void *>(static_cast<std::uintptr_t>(id_));
    const std::uint32_t index = pa().stream_get_index(b.stream);
    pa_operation *op = direction_ == StreamDirection::Player
                           ? pa().context_move_sink_input_by_name(context, index, name.c_str(),
                                                                &Binding::moveCallback, tag)
                           : pa().context_move_source_output_by_name(context, index, name.c_str(),
                                                                   &Binding::moveCallback, tag);
    if (!op)
        return pulse_errno(pa().context_errno(context));
    pa().operation_unref(op);
    // Queued after the request was accepted, but still under the lock, so the server's answer
    // cannot be handled before the callback is in place.
    moves_.push_back(std::move(done));
    return 0;
}

void PulseStream::interruptionChanged(bool interrupted)
{
    if (!unit_)
        return;
    PulseContext::Lock lock(unit_->pulse());
    Binding &b = *binding_;
    // Recorded in every state: a stream not yet made starts corked from it, and one still
    // connecting is put right when it becomes ready.
    b.corked = interrupted;
    if (b.ready() && !b.failed) {
        if (pa_operation *op = pa().stream_cork(b.stream, interrupted, nullptr, nullptr))
            pa().operation_unref(op);
    }
}

void PulseStream::streamFailed(int err)
{
    if (reportedFailure_)
        return;
    // Set before the handler runs, as this object may no longer exist afterwards.
    reportedFailure_ = true;
    // last, from a local: the handler may destroy this stream
    auto handler = std::move(onError_);
    if (handler)
        handler(err);
}

void PulseStream::moveDone(bool moved)
{
    // Empty when a notice arrives after detach() has cleared the queue.
    if (moves_.empty())
        return;
    // Notices carry no move number, so answers are matched to callbacks by order, oldest first.
    auto done = std::move(moves_.front());
    moves_.pop_front();
    // last: the callback may destroy this stream
    if (done)
        done(moved);
}

}  // namespace velmora::media
