// The connection to the PulseAudio server: a threaded main loop (the sound server's thread)
// and one context on it. Connecting never blocks the caller: the context connects in the
// background, bounded by a timeout, and the streams that wait for it are told the outcome on
// the sound server's thread. A failed connection (no server, the server went away) is retried
// when the next stream asks for it.
//
// Every function except start() and stop() is called with the main loop locked (Lock); the
// sound server's thread runs every callback with the lock held.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct pa_threaded_mainloop;
struct pa_context;
struct pa_time_event;
struct pa_mainloop_api;

namespace velmora::media {

// An engine error number for a PulseAudio error code.
int pulse_errno(int paError);

class PulseContext {
public:
    // Told, on the sound server's thread, when the connection is ready or has failed.
    class Waiter {
    public:
        virtual ~Waiter() = default;
        virtual void contextSettled(bool ready) = 0;
    };

    enum class State { Stopped, Connecting, Ready, Failed };

    // Told, with the lock held, of every connection that begins, became ready, failed or
    // stopped.
    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void contextChanged(PulseContext &pulse, State state) = 0;
    };

    PulseContext() = default;
    ~PulseContext();
    PulseContext(const PulseContext &) = delete;
    PulseContext &operator=(const PulseContext &) = delete;

    // Loads libpulse, starts the sound server's thread and begins connecting as `appName`. 0, or
    // an engine error number (also kept as error()) when the library cannot be loaded or the
    // main loop cannot run (not when the server is missing).
    int start(const std::string &appName, std::uint32_t connectTimeoutMs);
    // Disconnects and ends the thread. Not from the sound server's thread.
    void stop();
    // Between a successful start() and stop() (from the thread that calls them).
    bool running() const { return loop_ != nullptr; }

    class Lock {
    public:
        explicit Lock(PulseContext &c);
        ~Lock();
        Lock(const Lock &) = delete;
        Lock &operator=(const Lock &) = delete;

    private:
        pa_threaded_mainloop *loop_;
    };

    // --- with the lock held ---
    State state() const { return state_; }
    // The context, when ready; else nullptr.
    pa_context *context() const { return state_ == State::Ready ? context_ : nullptr; }
    // The engine error number of the last failure (0 when none).
    int error() const { return error_; }
    // Starts a new connection when the last one failed.
    void reconnect();
    // A waiter is told once, then forgotten; remove one that goes before.
    void addWaiter(Waiter *waiter);
    void removeWaiter(Waiter *waiter);
    // One listener at a time (nullptr removes it); it is told after the waiters.
    void setListener(Listener *listener) { listener_ = listener; }

private:
    void connect();
    void settle(State state, int error);
    void dropContext();
    static void firstConnect(pa_mainloop_api *api, void *userdata);
    static void stateCallback(pa_context *c, void *userdata);
    static void timeoutCallback(pa_mainloop_api *api, pa_time_event *e, const struct timeval *tv,
                                void *userdata);

    pa_threaded_mainloop *loop_ = nullptr;
    pa_context *context_ = nullptr;
    pa_time_event *timeout_ = nullptr;
    State state_ = State::Stopped;
    int error_ = 0;
    bool firstConnectPending_ = false;
    std::string appName_;
    std::uint32_t timeoutMs_ = 0;
    std::vector<Waiter *> waiters_;
    Listener *listener_ = nullptr;
};

}  // namespace velmora::media
