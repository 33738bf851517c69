/*
 * Runs libpulse on its own loop thread and turns its asynchronous requests into calls that block
 * with a timeout. A public call takes the loop lock, checks the context, starts its operations and
 * sleeps in awaitOperations; the collect callbacks, on the loop thread, fill a request struct on
 * the caller's stack and signal it awake. A lost context or an expired Deadline ends the same
 * wait. Server events and the loss of the connection take the other path, from the loop thread
 * straight to the installed onChange.
 */
#include "audio/pulse_connection.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace velmora::audio {

struct PulseConnection::State {
    pa_threaded_mainloop *loop = nullptr;
    pa_context *context = nullptr;
    std::function<void(PulseChange)> onChange;  // set once subscribed; called on the loop thread
    // Never reset, so the loss is handed to onChange at most once in the connection's life.
    bool lossReported = false;

    // Also cleans up after a PulseConnection constructor that throws, since state_ is complete by
    // then; hence the checks for a missing loop or context.
    ~State()
    {
        if (!loop)
            return;
        pa_threaded_mainloop_lock(loop);
        if (context) {
            // Cleared before the disconnect, which changes the context's state and would otherwise
            // call onContextState, and through it onChange, during destruction.
            pa_context_set_state_callback(context, nullptr, nullptr);
            pa_context_set_subscribe_callback(context, nullptr, nullptr);
            pa_context_disconnect(context);
            pa_context_unref(context);
        }
        pa_threaded_mainloop_unlock(loop);
        // Stopping joins the loop thread, which needs the lock to finish, so the lock must be
        // released first. For the same reason this destructor cannot run on the loop thread.
        pa_threaded_mainloop_stop(loop);
        pa_threaded_mainloop_free(loop);
    }
};

namespace {

using State = PulseConnection::State;

// Shared by all connections of the process and atomic because each of them locks only its own
// loop.
std::atomic<quint64> openedConnections{0};

// Holds the loop's lock for a scope. While it is held no callback runs, except during
// pa_threaded_mainloop_wait, which releases the lock while it sleeps and takes it again before
// returning.
class LoopLock {
public:
    explicit LoopLock(pa_threaded_mainloop *loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
    ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
    LoopLock(const LoopLock &) = delete;
    LoopLock &operator=(const LoopLock &) = delete;

private:
    pa_threaded_mainloop *loop_;
};

// A timer on the loop that wakes the waiting caller once the time is up. Made and freed with
// the loop locked.
class Deadline {
public:
    Deadline(State &state, std::chrono::milliseconds timeout) : state_(state)
    {
        // A negative timeout counts as 0 and expires as soon as the loop runs; 2000 ms becomes
        // 2,000,000 microseconds, added to the same monotonic clock that the timer uses.
        auto usec = static_cast<pa_usec_t>(std::max<std::chrono::milliseconds::rep>(timeout.count(), 0)) * 1000;
        event_ = pa_context_rttime_new(state.context, pa_rtclock_now() + usec, &Deadline::fire, this);
        if (!event_)
            throw PulseError(PA_ERR_INTERNAL);
    }
    // Freeing the timer under the lock ensures that fire() cannot run later with a dangling
    // `this`. Callers therefore declare the Deadline after their LoopLock, so that it is destroyed
    // first.
    ~Deadline() { pa_threaded_mainloop_get_api(state_.loop)->time_free(event_); }
    Deadline(const Deadline &) = delete;
    Deadline &operator=(const Deadline &) = delete;

    bool expired() const { return expired_; }

private:
    // Runs on the loop thread with the loop locked, so expired_ needs no synchronisation of its
    // own. The signal only wakes the waiter, which then checks expired().
    static void fire(pa_mainloop_api *, pa_time_event *, const struct timeval *, void *userdata)
    {
        auto *self = static_cast<Deadline *>(userdata);
        self->expired_ = true;
        pa_threaded_mainloop_signal(self->state_.loop, 0);
    }

    State &state_;
    pa_time_event *event_ = nullptr;
    bool expired_ = false;
};

// Keeps a thrown PulseError from carrying PA_OK when the context has recorded no error.
int contextError(const State &state, int fallback)
{
    int code = pa_context_errno(state.context);
    return code != PA_OK ? code : fallback;
}

bool contextGood(const State &state)
{
    return PA_CONTEXT_IS_GOOD(pa_context_get_state(state.context));
}

// Waits, loop locked, until none of `ops` runs any more. On timeout the running ones are
// cancelled and PulseError(PA_ERR_TIMEOUT) is thrown. Returns whether each one completed; every
// operation is released.
std::vector<bool> awaitOperations(State &state, std::vector<pa_operation *> ops, std::chrono::milliseconds timeout)
{
    // Cancelling matters for operations still running: their callbacks hold pointers into the
    // caller's stack frame, and a late answer would write there after the caller has returned.
    // Null entries are requests that could not be started.
    auto release = [&] {
        for (pa_operation *op : ops) {
            if (op) {
                pa_operation_cancel(op);
                pa_operation_unref(op);
            }
        }
    };
    try {
        Deadline deadline(state, timeout);
        auto running = [&] {
            return std::any_of(ops.begin(), ops.end(), [](pa_operation *op) {
                return op && pa_operation_get_state(op) == PA_OPERATION_RUNNING;
            });
        };
        // Any signal on the loop ends a wait, so the conditions are tested again each time.
        // Completion is tested before the deadline: an answer that arrives together with the
        // expiry still counts. A lost context ends the loop without an exception and leaves its
        // unfinished operations reported as false.
        while (running() && contextGood(state)) {
            if (deadline.expired())
                throw PulseError(PA_ERR_TIMEOUT);
            pa_threaded_mainloop_wait(state.loop);
        }
    } catch (...) {
        release();
        throw;
    }
    // Read before release(), which cancels the operations and drops the references to them.
    std::vector<bool> done;
    for (pa_operation *op : ops)
        done.push_back(op && pa_operation_get_state(op) == PA_OPERATION_DONE);
    release();
    return done;
}

QString text(const char *value)
{
    return value ? QString::fromUtf8(value) : QString();
}

// The fields that sinks and sources share.
template<typename Info>
PulseDevice commonFields(const Info &info)
{
    // The strings are copied because the server's info struct is valid only during the callback.
    PulseDevice device;
    device.index = info.index;
    device.name = text(info.name);
    device.description = text(info.description);
    device.channels = info.sample_spec.channels;
    // Only a definite "no" counts: a port of unknown availability, or a device without an active
    // port, leaves this false.
    device.activePortUnavailable = info.active_port && info.active_port->available == PA_PORT_AVAILABLE_NO;
    return device;
}

PulseDevice deviceFrom(const pa_sink_info &info)
{
    return commonFields(info);
}

PulseDevice deviceFrom(const pa_source_info &info)
{
    PulseDevice device = commonFields(info);
    const char *deviceClass = info.proplist ? pa_proplist_gets(info.proplist, PA_PROP_DEVICE_CLASS) : nullptr;
    // Either sign is enough: a link to the monitored sink, or the device class "monitor" for a
    // source that has no such link.
    device.isMonitor = info.monitor_of_sink != PA_INVALID_INDEX || (deviceClass && std::strcmp(deviceClass, "monitor") == 0);
    return device;
}

// Filled by collect() on the loop thread and read by the caller once the wait is over, both with
// the loop locked.
struct ListRequest {
    pa_threaded_mainloop *loop = nullptr;
    std::vector<PulseDevice> devices;
    bool failed = false;
};

// Called once per device with eol 0, then once more with eol above 0 at the end or below 0 on
// failure. Two sinks thus make three calls, and only the last one wakes the caller. A failed list
// still completes its operation, so callers must check `failed` as well.
template<typename Info>
void collect(pa_context *, const Info *info, int eol, void *userdata)
{
    auto *request = static_cast<ListRequest *>(userdata);
    if (eol < 0)
        request->failed = true;
    else if (eol == 0 && info)
        request->devices.push_back(deviceFrom(*info));
    if (eol != 0)
        pa_threaded_mainloop_signal(request->loop, 0);
}

struct ServerRequest {
    pa_threaded_mainloop *loop = nullptr;
    std::optional<PulseDefaults> defaults;
};

void collectServer(pa_context *, const pa_server_info *info, void *userdata)
{
    auto *request = static_cast<ServerRequest *>(userdata);
    // A null info means that the read failed; `defaults` then stays empty although the operation
    // completes.
    if (info)
        request->defaults = PulseDefaults{text(info->default_sink_name), text(info->default_source_name)};
    pa_threaded_mainloop_signal(request->loop, 0);
}

// Makes the order of a snapshot independent of the order in which the server lists its devices.
void sortByIndex(std::vector<PulseDevice> &devices)
{
    std::stable_sort(devices.begin(), devices.end(),
                     [](const PulseDevice &a, const PulseDevice &b) { return a.index < b.index; });
}

void onContextState(pa_context *context, void *userdata)
{
    auto *state = static_cast<State *>(userdata);
    // While the constructor is still connecting, onChange is unset and a failure only wakes the
    // waiting constructor. Later the loss goes to onChange on the loop thread, with the loop
    // locked.
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context)) && state->onChange && !state->lossReported) {
        state->lossReported = true;
        state->onChange(PulseChange::lost);
    }
    pa_threaded_mainloop_signal(state->loop, 0);
}

// An event packs the kind of object and the kind of change into one number. For example 0x11
// splits into facility 1 (source) and type 0x10 (change) and gives `properties`, while 0x20 is a
// removed sink and gives `devices`. Other facilities give none and are dropped by onSubscription.
std::optional<PulseChange> changeOf(pa_subscription_event_type_t event)
{
    auto facility = event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    auto type = event & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    switch (facility) {
    case PA_SUBSCRIPTION_EVENT_SINK:
    case PA_SUBSCRIPTION_EVENT_SOURCE:
        if (type == PA_SUBSCRIPTION_EVENT_NEW || type == PA_SUBSCRIPTION_EVENT_REMOVE)
            return PulseChange::devices;
        return PulseChange::properties;
    case PA_SUBSCRIPTION_EVENT_SERVER:  // the default sink or source
    case PA_SUBSCRIPTION_EVENT_CARD:    // port availability and profiles
        return PulseChange::devices;
    default:
        return std::nullopt;
    }
}

void onSubscription(pa_context *, pa_subscription_event_type_t event, uint32_t, void *userdata)
{
    auto *state = static_cast<State *>(userdata);
    std::optional<PulseChange> change = changeOf(event);
    if (state->onChange && change)
        state->onChange(*change);
}

// An answered request may still be a refusal, so completion and success are kept apart.
struct SuccessRequest {
    pa_threaded_mainloop *loop = nullptr;
    bool success = false;
};

void collectSuccess(pa_context *, int success, void *userdata)
{
    auto *request = static_cast<SuccessRequest *>(userdata);
    request->success = success != 0;
    pa_threaded_mainloop_signal(request->loop, 0);
}

void ensureCallable(const State &state)
{
    if (pa_threaded_mainloop_in_thread(state.loop))
        throw PulseError(PA_ERR_BADSTATE);
    // A context that has failed or terminated never recovers, so each later request on this
    // connection throws here.
    if (!contextGood(state))
        throw PulseError(contextError(state, PA_ERR_CONNECTIONTERMINATED));
}

template<typename Info>
std::optional<PulseDevice> lookUp(State &state, const QString &name, std::chrono::milliseconds timeout,
                                  pa_operation *(*request)(pa_context *, const char *,
                                                           void (*)(pa_context *, const Info *, int, void *), void *))
{
    ensureCallable(state);
    // Comes after ensureCallable, so even an empty name throws on a lost connection.
    if (name.isEmpty())
        return std::nullopt;
    ListRequest found;
    found.loop = state.loop;
    QByteArray utf8 = name.toUtf8();
    std::vector<bool> done = awaitOperations(state, {request(state.context, utf8.constData(), &collect<Info>, &found)}, timeout);
    // Not completed means that the request could not be started or that the connection went away
    // while waiting; a timeout has already thrown.
    if (!done[0])
        throw PulseError(contextError(state, PA_ERR_CONNECTIONTERMINATED));
    if (found.failed) {
        // A name the server refuses as malformed names no device either.
        int code = pa_context_errno(state.context);
        if (code == PA_ERR_NOENTITY || code == PA_ERR_INVALID)
            return std::nullopt;
        throw PulseError(contextError(state, PA_ERR_UNKNOWN));
    }
    if (found.devices.empty())
        return std::nullopt;
    return found.devices.front();
}

}  // namespace

PulseError::PulseError(int code)
    : std::runtime_error(std::string("PulseAudio: ") + pa_strerror(code)), code_(code)
{
}

PulseConnection::PulseConnection(std::chrono::milliseconds timeout) : state_(std::make_unique<State>())
{
    State &s = *state_;
    s.loop = pa_threaded_mainloop_new();
    if (!s.loop)
        throw PulseError(PA_ERR_INTERNAL);
    pa_proplist *props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Velmora");
    pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "velmora");
    s.context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(s.loop), "Velmora", props);
    pa_proplist_free(props);
    if (!s.context)
        throw PulseError(PA_ERR_INTERNAL);
    // Installed before the loop starts and the context connects, so no state change is missed. No
    // lock is needed yet, as no loop thread runs.
    pa_context_set_state_callback(s.context, &onContextState, &s);
    if (pa_threaded_mainloop_start(s.loop) < 0)
        throw PulseError(PA_ERR_INTERNAL);

    LoopLock lock(s.loop);
    // Counted before the attempt, so connections that fail or time out are included.
    ++openedConnections;
    if (pa_context_connect(s.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        throw PulseError(contextError(s, PA_ERR_CONNECTIONREFUSED));
    Deadline deadline(s, timeout);
    // onContextState signals at each state change, and the state is then read afresh. READY is
    // tested before the deadline, so a connection made just in time is kept.
    for (;;) {
        pa_context_state_t current = pa_context_get_state(s.context);
        if (current == PA_CONTEXT_READY)
            return;
        if (!PA_CONTEXT_IS_GOOD(current))
            throw PulseError(contextError(s, PA_ERR_CONNECTIONREFUSED));
        if (deadline.expired())
            throw PulseError(PA_ERR_TIMEOUT);
        pa_threaded_mainloop_wait(s.loop);
    }
}

// Defined here because unique_ptr needs the complete State to delete it.
PulseConnection::~PulseConnection() = default;

PulseSnapshot PulseConnection::snapshot(std::chrono::milliseconds timeout)
{
    State &s = *state_;
    LoopLock lock(s.loop);
    ensureCallable(s);
    ListRequest sinks, sources;
    ServerRequest server;
    sinks.loop = sources.loop = server.loop = s.loop;
    // All three requests are sent before the one wait, so the timeout covers them together rather
    // than each in turn.
    std::vector<bool> done = awaitOperations(s,
                                             {pa_context_get_sink_info_list(s.context, &collect<pa_sink_info>, &sinks),
                                              pa_context_get_source_info_list(s.context, &collect<pa_source_info>, &sources),
                                              pa_context_get_server_info(s.context, &collectServer, &server)},
                                             timeout);
    if (!done[0] || !done[1] || sinks.failed || sources.failed)
        throw PulseError(contextError(s, PA_ERR_CONNECTIONTERMINATED));
    PulseSnapshot snapshot;
    snapshot.sinks = std::move(sinks.devices);
    snapshot.sources = std::move(sources.devices);
    sortByIndex(snapshot.sinks);
    sortByIndex(snapshot.sources);
    if (done[2])
        snapshot.defaults = server.defaults;
    return snapshot;
}

std::optional<PulseDevice> PulseConnection::sinkByName(const QString &name, std::chrono::milliseconds timeout)
{
    LoopLock lock(state_->loop);
    return lookUp<pa_sink_info>(*state_, name, timeout, &pa_context_get_sink_info_by_name);
}

std::optional<PulseDevice> PulseConnection::sourceByName(const QString &name, std::chrono::milliseconds timeout)
{
    LoopLock lock(state_->loop);
    return lookUp<pa_source_info>(*state_, name, timeout, &pa_context_get_source_info_by_name);
}

PulseDefaults PulseConnection::serverDefaults(std::chrono::milliseconds timeout)
{
    State &s = *state_;
    LoopLock lock(s.loop);
    ensureCallable(s);
    ServerRequest server;
    server.loop = s.loop;
    std::vector<bool> done = awaitOperations(s, {pa_context_get_server_info(s.context, &collectServer, &server)}, timeout);
    if (!done[0] || !server.defaults)
        throw PulseError(contextError(s, PA_ERR_CONNECTIONTERMINATED));
    return *server.defaults;
}

// Describes only the moment of the call: the connection can drop as soon as the lock is released.
bool PulseConnection::isConnected() const
{
    LoopLock lock(state_->loop);
    return contextGood(*state_);
}

quint64 PulseConnection::connectionsOpened()
{
    return openedConnections.load();
}

// Replaces any callback installed earlier. onChange may already run before this returns, and a
// connection lost during the wait reports `lost` even though the result is false. A connection
// already lost on entry throws instead.
bool PulseConnection::watchDeviceChanges(std::function<void(PulseChange)> onChange, std::chrono::milliseconds timeout)
{
    State &s = *state_;
    LoopLock lock(s.loop);
    ensureCallable(s);
    auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE |
                                                    PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_CARD);
    // Installed first so that no event between the request and its answer is missed.
    s.onChange = std::move(onChange);
    pa_context_set_subscribe_callback(s.context, &onSubscription, &s);
    SuccessRequest subscribed;
    subscribed.loop = s.loop;
    std::vector<bool> done;
    try {
        done = awaitOperations(s, {pa_context_subscribe(s.context, mask, &collectSuccess, &subscribed)}, timeout);
    } catch (const PulseError &) {
        // A timeout, too, is answered with false and goes through the same removal below.
        done = {false};
    }
    if (done[0] && subscribed.success && contextGood(s))
        return true;
    // The lock has been held since the wait ended, so no event can reach onChange between the
    // failed check and its removal.
    pa_context_set_subscribe_callback(s.context, nullptr, nullptr);
    s.onChange = nullptr;
    return false;
}

}  // namespace velmora::audio
