/*
 * Runs one PulseAudio connection on a threaded main loop and reports its outcome. `start` creates
 * the loop and leaves connecting to the loop's thread; from there the state callback, the timeout
 * or a direct error leads to `settle`, which records the state and tells the waiters, then the
 * listener. After a failure the context stays until `reconnect` or `stop` drops it. Code on other
 * threads has to hold the `Lock` while it touches this state.
 */
#include "engine/media/pulse_context.h"

#include "engine/engine_errno.h"
#include "engine/media/pulse_library.h"

#include <algorithm>

namespace velmora::media {

int pulse_errno(int paError)
{
    switch (paError) {
    case PA_OK:
        return 0;
    case PA_ERR_ACCESS:
    case PA_ERR_AUTHKEY:
        return VELMORA_EACCES;
    case PA_ERR_INVALID:
    case PA_ERR_INVALIDSERVER:
        return VELMORA_EINVAL;
    case PA_ERR_NOENTITY:
        return VELMORA_ENODEV;
    case PA_ERR_CONNECTIONREFUSED:
        return VELMORA_ECONNREFUSED;
    case PA_ERR_TIMEOUT:
        return VELMORA_ETIMEDOUT;
    case PA_ERR_CONNECTIONTERMINATED:
        return VELMORA_ECONNRESET;
    case PA_ERR_KILLED:
        return VELMORA_ECONNABORTED;
    case PA_ERR_NOTSUPPORTED:
    case PA_ERR_NOTIMPLEMENTED:
        return VELMORA_ENOTSUP;
    case PA_ERR_BUSY:
        return VELMORA_EBUSY;
    // Any other code becomes a general I/O error, so an unknown failure never looks like the 0 of
    // success.
    default:
        return VELMORA_EIO;
    }
}

PulseContext::~PulseContext()
{
    stop();
}

// Takes a copy of the loop pointer, so that locking is a no-op before `start` and the destructor
// unlocks exactly the loop that was locked.
PulseContext::Lock::Lock(PulseContext &c) : loop_(c.loop_)
{
    if (loop_)
        pa().threaded_mainloop_lock(loop_);
}

PulseContext::Lock::~Lock()
{
    if (loop_)
        pa().threaded_mainloop_unlock(loop_);
}

int PulseContext::start(const std::string &appName, std::uint32_t connectTimeoutMs)
{
    if (loop_)
        return VELMORA_EALREADY;
    appName_ = appName;
    timeoutMs_ = connectTimeoutMs;
    if (const int err = pulse_library_load())
        return error_ = err;
    loop_ = pa().threaded_mainloop_new();
    if (!loop_)
        return error_ = VELMORA_ENOMEM;
    if (pa().threaded_mainloop_start(loop_) < 0) {
        pa().threaded_mainloop_free(loop_);
        // Back to null, so that a later `start` is not refused as already running.
        loop_ = nullptr;
        return error_ = VELMORA_EIO;
    }
    // The first connection is made on the sound server's thread, so that the caller (the SIP
    // thread at start-up) does not wait for the server's socket and handshake.
    Lock lock(*this);
    state_ = State::Connecting;
    error_ = 0;
    firstConnectPending_ = true;
    pa().mainloop_api_once(pa().threaded_mainloop_get_api(loop_), &PulseContext::firstConnect, this);
    return 0;
}

void PulseContext::firstConnect(pa_mainloop_api *, void *userdata)
{
    auto *self = static_cast<PulseContext *>(userdata);
    // `stop` may have come between the scheduling of this call and its turn; the flag then
    // prevents a new connection during shutdown.
    if (!self->firstConnectPending_)
        return;
    self->firstConnectPending_ = false;
    self->connect();
}

void PulseContext::stop()
{
    if (!loop_)
        return;
    {
        Lock lock(*this);
        firstConnectPending_ = false;
        // Waiters and listener hear of the shutdown while the context still exists; it is dropped
        // only afterwards.
        settle(State::Stopped, VELMORA_ESHUTDOWN);
        dropContext();
    }
    // Must be called without the lock: it waits for the loop's thread to end, and that thread
    // needs the lock to get there. Hence the inner scope above.
    pa().threaded_mainloop_stop(loop_);
    pa().threaded_mainloop_free(loop_);
    loop_ = nullptr;
}

void PulseContext::dropContext()
{
    if (timeout_) {
        pa().threaded_mainloop_get_api(loop_)->time_free(timeout_);
        timeout_ = nullptr;
    }
    if (context_) {
        // Disconnecting changes the context's state, so the callback is removed first; otherwise a
        // deliberate drop would be reported as a failure.
        pa().context_set_state_callback(context_, nullptr, nullptr);
        pa().context_disconnect(context_);
        pa().context_unref(context_);
        context_ = nullptr;
    }
}

void PulseContext::connect()
{
    dropContext();
    state_ = State::Connecting;
    error_ = 0;
    if (listener_)
        listener_->contextChanged(*this, state_);
    pa_proplist *props = pa().proplist_new();
    pa().proplist_sets(props, PA_PROP_APPLICATION_NAME, appName_.c_str());
    pa().proplist_sets(props, PA_PROP_MEDIA_ROLE, "phone");
    context_ = pa().context_new_with_proplist(pa().threaded_mainloop_get_api(loop_), appName_.c_str(), props);
    pa().proplist_free(props);
    if (!context_) {
        settle(State::Failed, VELMORA_ENOMEM);
        return;
    }
    pa().context_set_state_callback(context_, &PulseContext::stateCallback, this);
    // the server named by PULSE_SERVER or the user's default; never spawn one
    if (pa().context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        const int err = pulse_errno(pa().context_errno(context_));
        // If the library gives no error code the mapping yields 0, so a fallback makes sure that a
        // failed state carries an error.
        settle(State::Failed, err ? err : VELMORA_ECONNREFUSED);
        return;
    }
    // The time event takes an absolute time in microseconds: a limit of 5000 ms adds 5000000 to
    // the current clock.
    timeout_ = pa().context_rttime_new(context_, pa().rtclock_now() + pa_usec_t(timeoutMs_) * 1000,
                                     &PulseContext::timeoutCallback, this);
}

void PulseContext::reconnect()
{
    // Only a failed connection is made again; one that is connecting, ready or stopped is left
    // alone.
    if (loop_ && state_ == State::Failed)
        connect();
}

void PulseContext::addWaiter(Waiter *waiter)
{
    if (waiter && std::find(waiters_.begin(), waiters_.end(), waiter) == waiters_.end())
        waiters_.push_back(waiter);
}

void PulseContext::removeWaiter(Waiter *waiter)
{
    std::erase(waiters_, waiter);
}

// State and error are set before anyone is told, so the callbacks see the new values. Waiters are
// told once and must register again for a later outcome, whereas the listener hears of each
// change.
void PulseContext::settle(State state, int error)
{
    state_ = state;
    error_ = error;
    if (timeout_ && state != State::Connecting) {
        pa().threaded_mainloop_get_api(loop_)->time_free(timeout_);
        timeout_ = nullptr;
    }
    // a waiter may add or remove waiters while it is told
    std::vector<Waiter *> waiters;
    // Swapping empties the member first: a waiter added during the loop goes into the new list and
    // waits for the next outcome, and the iteration is not disturbed.
    waiters.swap(waiters_);
    for (Waiter *w : waiters)
        w->contextSettled(state == State::Ready);
    if (listener_)
        listener_->contextChanged(*this, state);
}

void PulseContext::stateCallback(pa_context *c, void *userdata)
{
    auto *self = static_cast<PulseContext *>(userdata);
    switch (pa().context_get_state(c)) {
    case PA_CONTEXT_READY:
        self->settle(State::Ready, 0);
        break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED: {
        const int err = pulse_errno(pa().context_errno(c));
        self->settle(State::Failed, err ? err : VELMORA_ECONNRESET);
        break;
    }
    // The steps between connecting and ready need no action; the timeout covers a connection that
    // stops at one of them.
    default:
        break;
    }
}

void PulseContext::timeoutCallback(pa_mainloop_api *api, pa_time_event *e, const struct timeval *,
                                   void *userdata)
{
    auto *self = static_cast<PulseContext *>(userdata);
    api->time_free(e);
    // The event has just been freed, so the pointer is cleared before `settle`, which would
    // otherwise free it a second time.
    self->timeout_ = nullptr;
    if (self->state_ != State::Connecting)
        return;
    // a server that accepts and never answers: give up on this connection
    pa().context_set_state_callback(self->context_, nullptr, nullptr);
    pa().context_disconnect(self->context_);
    self->settle(State::Failed, VELMORA_ETIMEDOUT);
}

}  // namespace velmora::media
