/*
 * Keeps one sound event sounding by starting a new round whenever the last one ends by itself.
 * Ringtone works on a shared State, which opens the libcanberra context on first play and numbers
 * each round. The sound thread hands the number of an ended round to the main queue, where plays()
 * leads back to the State if it still lives. Apart from that hand-over, everything belongs on the
 * main thread, as neither plays() nor State has a lock.
 */
#include "callsystem/ringtone.h"

#include "platform/log.h"
#include "platform/serial_queue.h"

#include <canberra.h>

#include <cstdint>
#include <map>

namespace velmora::callsystem {

namespace {

// Playing and cancelling must use the same id, or stop() would leave the sound running.
constexpr std::uint32_t ringtoneId = 1;

}  // namespace

struct Ringtone::State : std::enable_shared_from_this<Ringtone::State> {
    ca_context *context = nullptr;
    bool playing = false;
    std::uint64_t currentPlay = 0;  // the round now sounding
    bool failureLogged = false;

    // Rounds still sounding, by number (main thread). The sound thread only passes numbers.
    static std::map<std::uint64_t, std::weak_ptr<State>> &plays()
    {
        static std::map<std::uint64_t, std::weak_ptr<State>> rounds;
        return rounds;
    }

    ~State()
    {
        // A late callback for this round now finds no entry and does nothing.
        plays().erase(currentPlay);
        if (context)
            ca_context_destroy(context);
    }

    bool open()
    {
        if (context)
            return true;
        int result = ca_context_create(&context);
        if (result == CA_SUCCESS)
            result = ca_context_set_driver(context, "pulse");
        if (result == CA_SUCCESS)
            result = ca_context_change_props(context, CA_PROP_APPLICATION_NAME, "Velmora", CA_PROP_APPLICATION_ID,
                                             "velmora", nullptr);
        if (result == CA_SUCCESS)
            return true;
        logFailure(result);
        // A context that was created but not set up is thrown away, so the next play() starts over
        // instead of taking it for an open one.
        if (context)
            ca_context_destroy(context);
        context = nullptr;
        return false;
    }

    void logFailure(int result)
    {
        // One log line per Ringtone, though each start() may try again.
        if (failureLogged)
            return;
        failureLogged = true;
        log::write("callsystem", QStringLiteral("incoming.ringtone.unavailable error=%1").arg(ca_strerror(result)),
                   log::Level::Error);
    }

    // Runs on the sound thread when a round ended, was cancelled or failed.
    static void finished(ca_context *, std::uint32_t, int error, void *userdata)
    {
        // The pointer argument carries the round number itself and is never dereferenced, so State
        // may be gone by now.
        const auto round = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(userdata));
        MainQueue::post([round, error] {
            auto it = plays().find(round);
            if (it == plays().end())
                return;
            auto state = it->second.lock();
            plays().erase(it);
            // All three tests matter. If round 4 ends just as stop() and start() run, round 5 is
            // current and the end of 4 must not start a second loop.
            if (error == CA_SUCCESS && state && state->playing && state->currentPlay == round)
                state->play();
        });
    }

    void play()
    {
        static std::uint64_t rounds = 0;
        if (!open())
            return;
        currentPlay = ++rounds;
        plays()[currentPlay] = weak_from_this();
        ca_proplist *properties = nullptr;
        ca_proplist_create(&properties);
        ca_proplist_sets(properties, CA_PROP_EVENT_ID, "phone-incoming-call");
        ca_proplist_sets(properties, CA_PROP_EVENT_DESCRIPTION, "Chamada recebida");
        ca_proplist_sets(properties, CA_PROP_MEDIA_ROLE, "phone");
        const int result = ca_context_play_full(context, ringtoneId, properties, &State::finished,
                                                reinterpret_cast<void *>(static_cast<std::uintptr_t>(currentPlay)));
        ca_proplist_destroy(properties);
        if (result != CA_SUCCESS) {
            plays().erase(currentPlay);
            logFailure(result);
        }
    }
};

Ringtone::Ringtone() : state_(std::make_shared<State>()) {}

Ringtone::~Ringtone()
{
    stop();
}

void Ringtone::start()
{
    if (state_->playing)
        return;
    state_->playing = true;
    state_->play();
}

void Ringtone::stop()
{
    if (!state_->playing)
        return;
    // Cleared before the cancel, so that the end of this round cannot start another.
    state_->playing = false;
    if (state_->context)
        ca_context_cancel(state_->context, ringtoneId);
}

bool Ringtone::isPlaying() const
{
    return state_->playing;
}

}  // namespace velmora::callsystem
