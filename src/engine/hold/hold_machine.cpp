/*
 * Carries calls through local hold and resume: an offer goes out, the peer's answer is awaited,
 * and the audio is stopped or started to match. setHold() and the call events change an entry's
 * flags and arm its timer; holdTimer() then does the waiting work, polling every 50 ms. At most
 * one call, hold_owner_, has a transition under way, and others queue until gateOpen() lets them
 * through. A wait that runs out reports Failed and ends the call, after which the entry is gone
 * and must not be used. local_held must agree with the call's isOnHold() before a transition
 * starts.
 */
#include "engine/hold/hold_machine.h"

#include "engine/engine_errno.h"

#include <algorithm>

namespace velmora::engine {

namespace {

constexpr std::uint64_t kPollMs = 50;
constexpr std::uint64_t kKickMs = 1;
// The limit is tested with `<=`, so tick 701 fails, after about 35.05 s of 50 ms polls. An answer
// does not reset the count: a resume answered near tick 200 leaves about 500 for its audio.
constexpr std::uint32_t kSignallingTicks = 700;  // 35 s for the answer and for the audio
constexpr std::uint32_t kQueueTicks = 100;       // 5 s for a transition queued behind another
constexpr std::uint32_t kGateQueueTicks = 700;   // 35 s for one queued at a closed gate

const char *finalCause(bool held)
{
    return held ? "local-hold" : "local-resume";
}

const char *pendingCause(bool held)
{
    return held ? "local-hold-pending" : "local-resume-pending";
}

const char *timeoutCause(bool held)
{
    return held ? "local-hold-transition-timeout" : "local-resume-transition-timeout";
}

const char *refusedCause(bool held)
{
    return held ? "local-hold-transition-error" : "local-resume-transition-error";
}

const char *peerRefusedCause(bool held)
{
    return held ? "local-hold-refused" : "local-resume-refused";
}

// The audio of a call that should be talking: started, or started by an update.
bool audioRuns(HoldCall &call)
{
    if (!call.hasAudio())
        return false;
    if (!call.audioStarted() && call.updateAudio() != 0)
        return false;
    return call.audioStarted();
}

void clearTransition(HoldFields &f)
{
    f.hold_pending = false;
    f.hold_answered = false;
    f.renegotiate_queued = false;
}

// Only one transition can be queued. An unanswered offer counts on the same hold_ticks, so
// queueing behind it starts its wait over too.
void queueTransition(HoldFields &f, bool held, bool extended)
{
    f.retry_pending = true;
    f.retry_held = held;
    f.retry_extended = extended;
    f.hold_ticks = 0;
}

void dequeueTransition(HoldFields &f)
{
    f.retry_pending = false;
    f.retry_extended = false;
    f.hold_ticks = 0;
}

}  // namespace

// Each entry is allocated on its own because the timer's handler and hold_owner_ keep its address
// while entries_ grows and shifts.
struct HoldMachine::Entry {
    HoldCall *call = nullptr;
    std::unique_ptr<Timer> hold_timer;
    HoldFields f;
};

HoldMachine::HoldMachine(Clock &clock, HoldEngineState &engine) : clock_(clock), engine_(engine) {}

HoldMachine::~HoldMachine() = default;

HoldMachine::Entry *HoldMachine::find(const HoldCall *call) const
{
    if (!call)
        return nullptr;
    for (const auto &e : entries_) {
        if (e->call == call)
            return e.get();
    }
    return nullptr;
}

// Starting replaces a running expiry, so an entry has one wake-up pending. A 1 ms kick overrides a
// 50 ms poll, and holdTimer() arms the poll again if it is still needed.
void HoldMachine::arm(Entry &e, std::uint64_t delayMs)
{
    Entry *entry = &e;
    e.hold_timer->start(delayMs, [this, entry] { holdTimer(*entry); });
}

void HoldMachine::report(Entry &e, HoldReport state, const char *cause)
{
    e.call->report(state, cause);
}

// Reports where the local state now stands: "local-hold" / "local-resume".
void HoldMachine::reportLocal(Entry &e, bool held)
{
    report(e, reportedHoldState(*e.call), finalCause(held));
}

// Hangs the call up. The engine detaches the call from inside end(), so `e` is gone
// afterwards; the transition and the timer are released first all the same.
void HoldMachine::endCall(Entry &e)
{
    releaseOwner(e);
    e.hold_timer->cancel();
    e.call->end();
}

void HoldMachine::releaseOwner(Entry &e)
{
    if (hold_owner_ == &e)
        hold_owner_ = nullptr;
}

// Whether a transition of `e` toward `held` may start now.
bool HoldMachine::gateOpen(Entry &e, bool held)
{
    HoldCall &call = *e.call;
    if (call.pathChanged() && (!engine_.pathAvailable() || engine_.roamingPending()))
        return false;
    if (engine_.flowLost())
        return false;
    if (hold_owner_ && hold_owner_ != &e)
        return false;
    // Holding needs no look at the other calls; only a resume could put two calls on the audio at
    // once.
    if (!held && !mayResume(e))
        return false;
    return call.refreshAllowed() && call.sdpChangeAllowed();
}

// A call may be resumed only while it is quietly held and every other established call is
// quietly held too, with no other call playing audio.
bool HoldMachine::mayResume(Entry &e)
{
    HoldCall &call = *e.call;
    if (!e.f.local_held || !call.isOnHold())
        return false;
    if (!call.hasAudio() || call.audioStarted())
        return false;
    for (const auto &other : entries_) {
        if (other.get() == &e)
            continue;
        HoldCall &oc = *other->call;
        const HoldFields &of = other->f;
        if (oc.hasAudio() && oc.audioStarted())
            return false;
        if (!oc.isEstablished())
            continue;
        if (!of.local_held || !oc.isOnHold())
            return false;
        // A call with work outstanding may start its audio at a later tick, so being held now is
        // not enough.
        if (of.hold_pending || of.retry_pending || of.remote_resume_pending)
            return false;
    }
    return true;
}

// Starts a transition now.
int HoldMachine::beginHold(Entry &e, bool held)
{
    HoldCall &call = *e.call;
    HoldFields &f = e.f;
    if (f.hold_pending)
        return VELMORA_EBUSY;
    if (f.local_held != call.isOnHold())
        return VELMORA_EPROTO;

    // Already there: no offer is sent, yet the state is reported again, so a repeated request gets
    // its confirmation.
    if (held == call.isOnHold()) {
        if (held)
            call.stopAudio();
        releaseOwner(e);
        reportLocal(e, held);
        return 0;
    }
    if (!gateOpen(e, held))
        return VELMORA_EBUSY;

    const bool previous = f.local_held;
    if (!held)
        e.hold_timer->cancel();
    hold_owner_ = &e;
    f.local_held = held;
    f.hold_pending = true;
    f.hold_answered = false;
    f.renegotiate_queued = false;

    const int r = call.sendHold(held);
    const bool onHold = call.isOnHold();
    const bool refreshAllowed = call.refreshAllowed();

    // Judged by the flag and not by `r`: a sendHold() that returns 0 without a change becomes
    // EPROTO here. The timer is cancelled, so a waiting remote resume needs a new kick.
    if (onHold == previous) {
        // The user agent kept its state: nothing was sent.
        e.hold_timer->cancel();
        f.local_held = onHold;
        clearTransition(f);
        releaseOwner(e);
        if (f.remote_resume_pending)
            arm(e, kKickMs);
        return r != 0 ? r : VELMORA_EPROTO;
    }
    if (r != 0 && refreshAllowed) {
        // The state changed but the offer did not leave: roll back.
        retryHold(e, previous);
        return r;
    }
    if (held)
        call.stopAudio();
    report(e, HoldReport::Held, pendingCause(held));
    f.hold_ticks = 0;
    arm(e, kPollMs);
    return 0;
}

// Re-issues the hold toward `target` and queues its confirmation.
void HoldMachine::retryHold(Entry &e, bool target)
{
    HoldCall &call = *e.call;
    HoldFields &f = e.f;
    e.hold_timer->cancel();
    f.local_held = target;
    f.hold_pending = true;
    f.hold_answered = false;
    f.renegotiate_queued = false;
    call.sendHold(target);
    // The flag is read back because the result of sendHold() is not used. hold_pending and the
    // queue entry are both set: once an answer settles the offer, pollHoldTransition() compares
    // the queued target with the flag and either reports it or tries again.
    f.local_held = call.isOnHold();
    if (f.local_held)
        call.stopAudio();
    queueTransition(f, target, false);
    arm(e, kPollMs);
    report(e, HoldReport::Held, pendingCause(call.isOnHold()));
}

// One poll of a queued transition; may end the call.
void HoldMachine::pollHoldTransition(Entry &e)
{
    HoldCall &call = *e.call;
    HoldFields &f = e.f;
    if (f.hold_pending || !f.retry_pending)
        return;
    const bool target = f.retry_held;

    // The flag and the user agent must both match the target. Then nothing is sent and the state
    // is just reported, which is how a rollback by retryHold() is confirmed.
    if (target == f.local_held && f.local_held == call.isOnHold()) {
        dequeueTransition(f);
        if (target)
            call.stopAudio();
        releaseOwner(e);
        reportLocal(e, target);
        return;
    }
    if (gateOpen(e, target)) {
        // Dequeued first, because beginHold() may queue a rollback of its own. Its failure ends
        // the call here, whereas setHold() only hands the error to its caller.
        dequeueTransition(f);
        if (beginHold(e, target) != 0) {
            report(e, HoldReport::Failed, refusedCause(target));
            endCall(e);
        }
        return;
    }
    f.hold_ticks += 1;
    // Queued behind an offer, a transition gets 100 ticks, 5 s, counted anew once that offer is
    // settled. Queued at a closed gate it gets 700 ticks, 35 s.
    if (f.hold_ticks <= (f.retry_extended ? kGateQueueTicks : kQueueTicks)) {
        arm(e, kPollMs);
        return;
    }
    dequeueTransition(f);
    report(e, HoldReport::Failed, timeoutCause(target));
    endCall(e);
}

// One tick of waiting for the audio session; may end the call.
void HoldMachine::awaitResumeAudio(Entry &e)
{
    HoldFields &f = e.f;
    e.call->stopAudio();
    // An answered resume reports once that it waits for the audio; the wait for a remote resume
    // alone passes without this report.
    if (f.hold_pending && f.hold_answered && !f.local_held && !f.audio_wait_reported) {
        f.audio_wait_reported = true;
        report(e, HoldReport::Held, "local-resume-awaiting-audio");
    }
    f.hold_ticks += 1;
    if (f.hold_ticks <= kSignallingTicks) {
        arm(e, kPollMs);
        return;
    }
    report(e, HoldReport::Failed, "audio-activation-timeout");
    endCall(e);
}

// Our offer is settled: start the queued transition, or report where the call stands.
void HoldMachine::transitionSettled(Entry &e)
{
    HoldFields &f = e.f;
    clearTransition(f);
    if (f.retry_pending) {
        // The count restarts so that the queued transition gets its own time, whatever the offer
        // before it used up.
        f.hold_ticks = 0;
        pollHoldTransition(e);
        return;
    }
    releaseOwner(e);
    reportLocal(e, f.local_held);
}

// The peer answered our offer; may end the call.
void HoldMachine::settleAnswered(Entry &e)
{
    HoldCall &call = *e.call;
    HoldFields &f = e.f;

    if (f.local_held) {
        f.audio_wait_reported = false;
        transitionSettled(e);
        return;
    }

    // With a hold queued behind this resume, the audio is neither awaited nor started, as it would
    // be stopped again.
    const bool reholdQueued = f.retry_pending && f.retry_held;
    if (engine_.audioInterrupted() && !reholdQueued) {
        awaitResumeAudio(e);
        return;
    }
    f.audio_wait_reported = false;
    // While the peer holds, an update that returns 0 is enough, since the audio may stay stopped;
    // otherwise it must really run.
    if (reholdQueued ||
        (call.hasAudio() && call.updateAudio() == 0 && (f.remote_held || call.audioStarted()))) {
        transitionSettled(e);
        return;
    }
    // The resume was confirmed but its audio did not start: go back on hold.
    clearTransition(f);
    // hold_owner_ is kept, so no other call starts a transition before this one has gone back on
    // hold.
    queueTransition(f, true, false);
    call.stopAudio();
    arm(e, kKickMs);
    report(e, HoldReport::Held, "local-resume-media-error-queued");
}

// An established call that is not held must be able to run its audio; may end the call.
void HoldMachine::checkAudioActivation(Entry &e)
{
    HoldCall &call = *e.call;
    HoldFields &f = e.f;
    if (f.local_held || engine_.audioInterrupted() || !call.isEstablished())
        return;
    bool ok = call.hasAudio();
    if (ok && !call.audioStarted())
        ok = call.updateAudio() == 0;
    if (ok)
        ok = f.remote_held || call.audioStarted();
    if (ok)
        return;
    report(e, HoldReport::Failed, "audio-activation-media-error");
    endCall(e);
}

void HoldMachine::holdTimer(Entry &e)
{
    HoldCall &call = *e.call;
    HoldFields &f = e.f;

    // Repeated on each wake-up, as events such as callLocalSdp() kick the timer for just this: a
    // held call stays silent even if its audio was started meanwhile.
    if (f.local_held)
        call.stopAudio();

    if (f.remote_resume_pending) {
        const bool rehold = f.retry_pending && f.retry_held;
        if (f.local_held) {
            f.remote_resume_pending = false;
            report(e, HoldReport::Held, "remote-resume");
        } else if (engine_.audioInterrupted() && !rehold) {
            // remote_resume_pending stays set, so the next tick comes back here until the session
            // is active or the ticks are used up.
            awaitResumeAudio(e);
            return;
        } else if (rehold || audioRuns(call)) {
            // Cleared before the report, because reportedHoldState() counts a pending remote
            // resume as held.
            f.remote_resume_pending = false;
            report(e, reportedHoldState(call), "remote-resume");
        } else {
            f.remote_resume_pending = false;
            report(e, HoldReport::Failed, "remote-resume-media-error");
            endCall(e);
            return;
        }
        if (!f.hold_pending && !f.retry_pending)
            reportLocal(e, f.local_held);
    }

    if (f.hold_pending) {
        if (f.hold_answered) {
            settleAnswered(e);
            return;
        }
        // After the peer's offer crossed ours, ours goes out again as soon as a new exchange is
        // possible. Until the flag is cleared here, callRemoteSdp() does not take an answer as
        // settling the transition.
        if (f.renegotiate_queued && call.refreshAllowed() && call.sdpChangeAllowed()) {
            f.renegotiate_queued = false;
            const int r = call.resendOffer();
            if (f.local_held)
                call.stopAudio();
            if (r != 0) {
                report(e, HoldReport::Failed, "local-hold-renegotiation-error");
                endCall(e);
                return;
            }
        }
        f.hold_ticks += 1;
        if (f.hold_ticks <= kSignallingTicks) {
            arm(e, kPollMs);
            return;
        }
        report(e, HoldReport::Failed, timeoutCause(f.local_held));
        endCall(e);
        return;
    }

    if (f.retry_pending) {
        pollHoldTransition(e);
        return;
    }
    checkAudioActivation(e);
}

void HoldMachine::attach(HoldCall &call)
{
    if (find(&call))
        return;
    auto e = std::make_unique<Entry>();
    e->call = &call;
    e->hold_timer = clock_.makeTimer();
    entries_.insert(entries_.begin(), std::move(e));
}

void HoldMachine::detach(HoldCall &call)
{
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [&call](const auto &e) { return e->call == &call; });
    if (it == entries_.end())
        return;
    // Moved out of the list but kept until the return, so the owner and the timer are released
    // while the entry still exists. Through endCall() this can run inside the entry's own
    // holdTimer(), so the timer is then destroyed inside its handler.
    std::unique_ptr<Entry> gone = std::move(*it);
    entries_.erase(it);
    releaseOwner(*gone);
    gone->hold_timer->cancel();
}

int HoldMachine::setHold(HoldCall *callp, bool held)
{
    Entry *ep = find(callp);
    if (!ep)
        return VELMORA_ENOENT;
    Entry &e = *ep;
    HoldCall &call = *e.call;
    HoldFields &f = e.f;

    if (f.local_held != call.isOnHold())
        return VELMORA_EPROTO;

    if (f.hold_pending) {
        // An opposite request during an open offer is queued, not sent. With a hold pending,
        // setHold(false) sets retry_held to false and returns 0; a following setHold(true) then
        // gets EBUSY.
        if (held != f.local_held) {
            if (f.retry_pending)
                return f.retry_held == held ? 0 : VELMORA_EBUSY;
            queueTransition(f, held, false);
            call.stopAudio();
            arm(e, kPollMs);
            return 0;
        }
        if (f.retry_pending && f.retry_held != f.local_held)
            return VELMORA_EBUSY;
        if (f.local_held)
            call.stopAudio();
        return 0;
    }

    if (f.retry_pending) {
        if (f.retry_held == held)
            return 0;
        // Only a transition queued at a closed gate can be withdrawn: no offer was sent for it, so
        // dropping the queue entry is enough.
        if (held != f.local_held || !f.retry_extended)
            return VELMORA_EBUSY;
        // The caller withdraws the opposite transition it queued at a closed gate.
        dequeueTransition(f);
        e.hold_timer->cancel();
        // The cancelled timer also carried the peer's resume, which needs a kick of its own.
        if (f.remote_resume_pending)
            arm(e, kKickMs);
        if (f.local_held)
            call.stopAudio();
        report(e, reportedHoldState(call),
               f.remote_resume_pending ? pendingCause(f.local_held) : finalCause(f.local_held));
        return 0;
    }

    if (held == f.local_held || gateOpen(e, held)) {
        const int r = beginHold(e, held);
        if (r != 0)
            return r;
        if (f.local_held)
            call.stopAudio();
        return 0;
    }
    queueTransition(f, held, true);
    arm(e, kPollMs);
    report(e, HoldReport::Held, pendingCause(held));
    return 0;
}

void HoldMachine::callEstablished(HoldCall &call)
{
    Entry *e = find(&call);
    if (e && e->f.local_held)
        call.stopAudio();
}

void HoldMachine::callMediaStarted(HoldCall &call)
{
    callEstablished(call);
}

void HoldMachine::callLocalSdp(HoldCall &call)
{
    Entry *e = find(&call);
    if (e && e->f.local_held)
        arm(*e, kKickMs);
}

void HoldMachine::callRemoteSdp(HoldCall &call, HoldSdp kind)
{
    Entry *e = find(&call);
    if (!e)
        return;
    HoldFields &f = e->f;
    if (!f.local_held && !f.hold_pending && !f.retry_pending && !f.remote_resume_pending)
        return;
    if (f.hold_pending) {
        if (kind == HoldSdp::Answer && !f.renegotiate_queued)
            f.hold_answered = true;
        if (kind == HoldSdp::Offer && !f.hold_answered)
            f.renegotiate_queued = true;
    }
    arm(*e, kKickMs);
}

void HoldMachine::callOfferRefused(HoldCall &call)
{
    Entry *ep = find(&call);
    if (!ep || !ep->f.hold_pending || ep->f.hold_answered)
        return;
    Entry &e = *ep;
    HoldFields &f = e.f;
    const bool wanted = f.local_held;
    e.hold_timer->cancel();
    clearTransition(f);
    f.audio_wait_reported = false;
    const int r = call.revertHold();
    f.local_held = call.isOnHold();
    if (f.local_held)
        call.stopAudio();
    // A queued transition toward the restored state has nothing left to do. If a hold is refused
    // while a resume waits, local_held is false again, equal to retry_held, and the entry is
    // dropped without an offer.
    if (f.retry_pending && f.retry_held == f.local_held)
        dequeueTransition(f);
    report(e, reportedHoldState(call), peerRefusedCause(wanted));
    if (f.retry_pending) {
        // the opposite of the refused one was asked for meanwhile: it starts now
        f.hold_ticks = 0;
        pollHoldTransition(e);
        return;
    }
    releaseOwner(e);
    if (r != 0 && !f.local_held) {
        report(e, HoldReport::Failed, "audio-activation-media-error");
        endCall(e);
        return;
    }
    if (f.remote_resume_pending || !f.local_held)
        arm(e, kKickMs);
}

void HoldMachine::callHold(HoldCall &call)
{
    Entry *e = find(&call);
    if (!e)
        return;
    e->f.remote_held = true;
    e->f.remote_resume_pending = false;
    report(*e, HoldReport::Held, "remote-hold");
}

void HoldMachine::callResume(HoldCall &call)
{
    Entry *e = find(&call);
    if (!e)
        return;
    // Only marks the resume; its report and its audio follow in holdTimer(), once callRemoteSdp()
    // or another event arms it.
    e->f.remote_held = false;
    e->f.remote_resume_pending = true;
}

void HoldMachine::audioSessionActivated()
{
    // Kicks the timers instead of acting here: ending a call erases its entry, which must not
    // happen during this loop.
    for (const auto &e : entries_) {
        const HoldFields &f = e->f;
        if (f.audio_wait_reported || f.remote_resume_pending ||
            (!f.local_held && e->call->isEstablished()))
            arm(*e, kKickMs);
    }
}

HoldReport HoldMachine::reportedHoldState(const HoldCall &call) const
{
    const Entry *e = find(&call);
    if (!e)
        return HoldReport::Active;
    const HoldFields &f = e->f;
    // Active needs all five flags clear: a call resumed locally still counts as Held while the
    // peer holds or an answer is due.
    const bool held = f.local_held || f.remote_held || f.hold_pending || f.retry_pending ||
                      f.remote_resume_pending;
    return held ? HoldReport::Held : HoldReport::Active;
}

// Null for a call that is not attached; the pointer is good only until detach().
const HoldFields *HoldMachine::fields(const HoldCall &call) const
{
    const Entry *e = find(&call);
    return e ? &e->f : nullptr;
}

HoldCall *HoldMachine::holdOwner() const
{
    return hold_owner_ ? hold_owner_->call : nullptr;
}

}  // namespace velmora::engine
