/*
 * Keeps the one loaded driver in a global pointer and hands out streams that it tracks by id while
 * their callers own them. The sound server connection is started on first demand by the device
 * list, a reconnection or a stream allocation. Events travel back as notices: post() queues them
 * under a mutex and wakes the message queue, and noticeHandler() passes them to the observer or to
 * the stream with that id. Closing detaches the streams first, then stops the server's thread, and
 * only then frees the queue that this thread posts to.
 */
#include "engine/media/audiounit.h"

#include "engine/engine_errno.h"
#include "engine/ua/libre.h"

#include <atomic>
#include <cstring>

namespace velmora::media {

namespace {

// The loaded driver; read by the sound server's thread (move callbacks), which runs only
// between the driver's open and close.
std::atomic<AudioUnit *> g_unit{nullptr};
StreamObserver *g_observer = nullptr;

}  // namespace

void stream_registry_set_observer(StreamObserver *observer)
{
    g_observer = observer;
}

StreamObserver *stream_registry_observer()
{
    return g_observer;
}

AudioUnit *AudioUnit::current()
{
    return g_unit.load();
}

// The directory's callback only queues a notice, so the observer is called later from
// noticeHandler() and not from inside the directory's own code.
AudioUnit::AudioUnit() : directory_([this] { post({Notice::Devices, 0, 0}); })
{
}

int AudioUnit::open(const AudioUnitConfig &config)
{
    int err = velmora_errno_from_native(mqueue_alloc(&queue_, &AudioUnit::noticeHandler, this));
    if (err)
        return err;
    config_ = config;
    pulse_.setListener(&directory_);
    return 0;
}

int AudioUnit::startPulse()
{
    // Safe to repeat: a running context returns 0 at once, so each entry point can call this
    // without tracking who came first.
    return pulse_.running() ? 0 : pulse_.start(config_.appName, config_.connectTimeoutMs);
}

void AudioUnit::close()
{
    // streams whose owners outlive the driver: disconnected, quiet
    while (!streams_.empty()) {
        PulseStream *s = streams_.begin()->second;
        // The entry goes before detach() runs, so the loop always advances and a notice still
        // queued for this id finds no stream.
        streams_.erase(streams_.begin());
        s->detach();
    }
    pulse_.stop();  // ends the sound server's thread: nothing posts after this
    pulse_.setListener(nullptr);
    queue_ = static_cast<struct mqueue *>(mem_deref(queue_));
    std::lock_guard<std::mutex> guard(noticeLock_);
    notices_.clear();
}

void AudioUnit::post(const Notice &notice)
{
    bool wake;
    {
        std::lock_guard<std::mutex> guard(noticeLock_);
        // Only the post that finds the list empty wakes the SIP thread. With two posts before the
        // handler runs, the first pushes one wake-up, the second just appends, and that single
        // wake-up delivers both.
        wake = notices_.empty();
        notices_.push_back(notice);
    }
    if (wake && queue_)
        (void)mqueue_push(queue_, 0, nullptr);
}

void AudioUnit::noticeHandler(int, void *, void *arg)
{
    auto *self = static_cast<AudioUnit *>(arg);
    std::vector<Notice> notices;
    {
        std::lock_guard<std::mutex> guard(self->noticeLock_);
        // Taking the whole batch empties the list, so the next post() wakes the queue again. The
        // handlers below run without the lock and may therefore post themselves.
        notices.swap(self->notices_);
    }
    for (const Notice &n : notices) {
        if (n.kind == Notice::Devices) {
            if (g_observer)
                g_observer->devicesChanged();
            continue;
        }
        // looked up each time: a handler may destroy streams
        auto it = self->streams_.find(n.stream);
        // Ids count upwards and are not handed out twice by one driver, so a late notice for a
        // destroyed stream is dropped and cannot reach a newer one.
        if (it == self->streams_.end())
            continue;
        if (n.kind == Notice::Failed)
            it->second->streamFailed(n.value);
        else
            it->second->moveDone(n.value != 0);
    }
}

int audiounit_init(const AudioUnitConfig &config)
{
    if (g_unit.load())
        return VELMORA_EALREADY;
    auto *unit = new AudioUnit();
    g_unit.store(unit);
    const int err = unit->open(config);
    if (err) {
        // Withdrawn on failure, otherwise a later attempt would be refused with EALREADY.
        g_unit.store(nullptr);
        delete unit;
    }
    return err;
}

void audiounit_close()
{
    AudioUnit *unit = g_unit.load();
    if (!unit)
        return;
    // The pointer stays set until the server's thread has ended, because its callbacks read it.
    // The observer is told last, when audiounit_loaded() is already false.
    unit->close();
    g_unit.store(nullptr);
    delete unit;
    if (g_observer)
        g_observer->driverClosed();
}

bool audiounit_loaded()
{
    return g_unit.load() != nullptr;
}

ServerDevices audiounit_devices()
{
    AudioUnit *unit = g_unit.load();
    if (!unit)
        return ServerDevices();
    (void)unit->startPulse();
    PulseContext &pulse = unit->pulse_;
    // Taken after startPulse(), which must be called without the lock, and held while the state
    // and the device list are read, so the two belong together.
    PulseContext::Lock lock(pulse);
    switch (pulse.state()) {
    case PulseContext::State::Ready:
        return unit->directory_.devices();
    case PulseContext::State::Connecting: {
        ServerDevices loading;
        loading.status = ServerDevices::Status::Loading;
        return loading;
    }
    default:
        return ServerDevices();
    }
}

void audiounit_reconnect()
{
    AudioUnit *unit = g_unit.load();
    if (!unit || unit->startPulse())
        return;
    PulseContext::Lock lock(unit->pulse_);
    unit->pulse_.reconnect();
}

int AudioUnit::allocStream(std::unique_ptr<PulseStream> *out, const char *driver,
                           StreamDirection direction, const StreamParams &params, PlayerFill fill,
                           RecorderDeliver deliver, StreamErrorHandler onError)
{
    if (!out)
        return VELMORA_EINVAL;
    // The name is checked before the driver, so an unknown name gives ENOENT even when nothing is
    // loaded.
    if (!driver || std::strcmp(driver, kAudioUnitDriver) != 0)
        return VELMORA_ENOENT;
    AudioUnit *unit = g_unit.load();
    if (!unit)
        return VELMORA_ENODEV;
    (void)unit->startPulse();  // a failure is the stream's (see PulseStream::open)
    const std::uint64_t id = unit->nextId_++;
    std::unique_ptr<PulseStream> stream(
        new PulseStream(*unit, id, direction, params, std::move(fill), std::move(deliver), std::move(onError)));
    unit->streams_.emplace(id, stream.get());
    if (g_observer) {
        // A refusal returns before the stream is opened or added to the audio session; the local
        // unique_ptr destroys it and *out is left untouched.
        if (const int err = g_observer->streamCreated(*stream))
            return err;  // the stream goes unannounced
    }
    stream->announced_ = true;
    audiosess_add(stream.get());
    stream->open();
    *out = std::move(stream);
    return 0;
}

int audiounit_player_alloc(std::unique_ptr<PulseStream> *out, const char *driver,
                           const StreamParams &params, PlayerFill fill, StreamErrorHandler onError)
{
    return AudioUnit::allocStream(out, driver, StreamDirection::Player, params, std::move(fill), nullptr,
                        std::move(onError));
}

int audiounit_recorder_alloc(std::unique_ptr<PulseStream> *out, const char *driver,
                             const StreamParams &params, RecorderDeliver deliver,
                             StreamErrorHandler onError)
{
    return AudioUnit::allocStream(out, driver, StreamDirection::Recorder, params, nullptr, std::move(deliver),
                        std::move(onError));
}

}  // namespace velmora::media
