// Local hold and resume of calls as transitions: each one is a re-INVITE whose outcome the
// machine confirms itself (libre reports most re-INVITE failures silently), with a 50 ms poll
// per call, fixed windows and one running transition engine-wide. A transition that cannot
// start at once is queued. A resume completes only once the call's audio runs, and only
// while no other call has live audio. When a transition or its audio cannot be brought to a
// consistent state the call is ended. Progress and failures are reported as call states with
// cause strings.
//
// Causes (state in brackets; "reported" = the reported hold state, see reportedHoldState()):
//   "local-hold-pending" [5]            a hold was sent or queued
//   "local-resume-pending" [reported]   a resume was sent or queued (5 while pending/queued)
//   "local-hold" [reported, 5]          the call is held locally, confirmed
//   "local-resume" [reported]           the local resume is complete, audio runs
//   "local-resume-awaiting-audio" [5]   resume confirmed by the peer, audio waits for the session
//   "local-resume-media-error-queued" [5]  resume confirmed but audio did not start; hold queued
//   "remote-hold" [5]                   the peer put the call on hold
//   "remote-resume" [reported]          the peer resumed and the audio runs (or a hold is queued)
//   "remote-resume-media-error" [7]     audio did not start after the peer's resume; call ended
//   "audio-activation-media-error" [7]  an established, not held call could not start audio; ended
//   "audio-activation-timeout" [7]      the audio session stayed inactive too long; ended
//   "local-hold-renegotiation-error" [7]  sending our offer again failed; ended
//   "local-hold-transition-timeout", "local-resume-transition-timeout" [7]  not confirmed, or
//                                        queued and not started, within the window; ended
//   "local-hold-transition-error", "local-resume-transition-error" [7]  the queued transition
//                                        was refused when it was started; ended
//   "local-hold-refused", "local-resume-refused" [reported]  the peer refused our hold or resume
//                                        offer (a final non-2xx other than 401/407/491/408/481):
//                                        the call is back where it was, media as before
//
// The gate is closed while the registrar's flow is lost: a hold or resume asked for then waits,
// queued, for the flow to come back, as the session would drop an offer whose connection
// failed without telling anyone.
//
// Windows, in 50 ms ticks of the call's hold timer: signalling and audio wait 700 (35 s)
// counted from the start of the transition; a queued transition 100 (5 s), or 700 when
// command 14 queued it because the gate was closed.
//
// How the engine drives it (all on the SIP thread; each attached call gets one hold timer
// from the Clock):
//   - attach() when a call entry is created, detach() when it is freed (also from end()).
//   - setHold() is the body of command 14: the engine finds the first call entry whose
//     application call id matches and passes it, or none.
//   - the call event hooks below, from the engine's call event handler, in the order the
//     events happen. For a peer re-INVITE that changes the hold state, raise callHold() or
//     callResume() before callRemoteSdp(Offer). Raise callRemoteSdp(Answer) for the answer
//     to every offer of ours (the 2xx of our re-INVITE), callRemoteSdp(Offer) for every offer
//     of the peer. A 491 to our re-INVITE is retried by the SIP layer itself and needs no hook;
//     when the peer's offer crossed ours the machine sends ours again (resendOffer()). A
//     408/481 ends the session through the normal close path (detach()); any other final
//     refusal goes to callOfferRefused(), which reverts the transition; a re-INVITE that gets
//     no answer at all is left to the machine's windows.
//     The machine reports "remote-hold" itself; the engine reports nothing more for CALL_HOLD
//     and CALL_RESUME. After each hook the engine updates its local ringback as usual.
//   - audioSessionActivated() from the audio-session command when it makes audio active,
//     after it has cleared the interruption flag.
//   - reportedHoldState() for the state the engine reports on CALL_ESTABLISHED,
//     TRANSFER_FAILED and a late network-change failure of an established call; fields() and
//     holdOwner() for what else reads hold state (attended transfer, ringback selection).
#pragma once

#include "engine/engine_clock.h"
#include "engine/hold/hold_call.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace velmora::engine {

// The hold fields of one call entry. All flags start false.
struct HoldFields {
    bool local_held = false;           // the local hold state the engine asked for
    bool remote_held = false;          // the peer holds the call
    bool hold_pending = false;         // an offer of ours for a hold or resume is outstanding
    bool hold_answered = false;        // the peer's answer to that offer arrived
    bool audio_wait_reported = false;  // "local-resume-awaiting-audio" reported for this resume
    bool renegotiate_queued = false;   // the peer's offer crossed ours; send ours again
    bool retry_pending = false;        // a transition is queued and polled
    bool retry_held = false;           // the hold state the queued transition aims at
    bool retry_extended = false;       // queued by command 14 at a closed gate: 700-tick window
    std::uint32_t hold_ticks = 0;      // 50 ms ticks of the current wait
    bool remote_resume_pending = false;  // the peer resumed; audio not yet confirmed
};

class HoldMachine {
public:
    // Both must outlive the machine.
    HoldMachine(Clock &clock, HoldEngineState &engine);
    ~HoldMachine();
    HoldMachine(const HoldMachine &) = delete;
    HoldMachine &operator=(const HoldMachine &) = delete;

    // Starts tracking a call (newest first); its hold fields start cleared. No effect when
    // the call is already attached.
    void attach(HoldCall &call);

    // Forgets a call: cancels its hold timer and releases the transition if the call owned
    // it. No effect for a call that is not attached.
    void detach(HoldCall &call);

    // Command 14: asks for the local hold state `held`. Answers at once from the local
    // state; the outcome follows as reports. 0; ENOENT when `call` is none or not attached;
    // EBUSY when an opposite transition is already queued; EPROTO when the user agent's hold
    // flag no longer matches the state the machine asked for; or the error of sendHold()
    // when the offer could not be sent (the call is then rolled back).
    int setHold(HoldCall *call, bool held);

    // CALL_ESTABLISHED: a held call never keeps audio running. The engine reports
    // reportedHoldState() itself.
    void callEstablished(HoldCall &call);

    // CALL_RTPESTAB and CALL_MENC: a held call never keeps audio running.
    void callMediaStarted(HoldCall &call);

    // CALL_LOCAL_SDP: we produced SDP (offer or answer); a held call gets a tick at once.
    void callLocalSdp(HoldCall &call);

    // CALL_REMOTE_SDP: the peer's offer or answer arrived.
    void callRemoteSdp(HoldCall &call, HoldSdp kind);

    // CALL_OFFER_REFUSED: the peer refused our offer. A hold or resume waiting for its answer
    // is reverted: the local state goes back to the one before it, "local-hold-refused" or
    // "local-resume-refused" is reported with the reported hold state, and a transition queued
    // behind it toward the other state starts. Ends the call only when the audio the call had
    // cannot run again.
    void callOfferRefused(HoldCall &call);

    // CALL_HOLD: the peer put the call on hold. Reports 5 "remote-hold".
    void callHold(HoldCall &call);

    // CALL_RESUME: the peer took the call off hold. Reports nothing; a later tick confirms it
    // once the audio runs (kicked by the following callRemoteSdp() or by
    // audioSessionActivated()).
    void callResume(HoldCall &call);

    // The audio session became active: gives every call that waits for audio, has a remote
    // resume to confirm, or is established and not held a tick at once.
    void audioSessionActivated();

    // 5 (held) when any of local_held, remote_held, hold_pending, retry_pending,
    // remote_resume_pending is set, else 4 (active). Active for a call that is not attached.
    HoldReport reportedHoldState(const HoldCall &call) const;

    // The hold fields of an attached call, or none.
    const HoldFields *fields(const HoldCall &call) const;

    // The call whose transition runs, or none.
    HoldCall *holdOwner() const;

private:
    struct Entry;

    Entry *find(const HoldCall *call) const;
    void arm(Entry &e, std::uint64_t delayMs);
    void report(Entry &e, HoldReport state, const char *cause);
    void reportLocal(Entry &e, bool held);
    void endCall(Entry &e);
    void releaseOwner(Entry &e);
    bool gateOpen(Entry &e, bool held);
    bool mayResume(Entry &e);
    int beginHold(Entry &e, bool held);
    void retryHold(Entry &e, bool target);
    void pollHoldTransition(Entry &e);
    void holdTimer(Entry &e);
    void settleAnswered(Entry &e);
    void transitionSettled(Entry &e);
    void awaitResumeAudio(Entry &e);
    void checkAudioActivation(Entry &e);

    Clock &clock_;
    HoldEngineState &engine_;
    std::vector<std::unique_ptr<Entry>> entries_;  // newest first
    Entry *hold_owner_ = nullptr;
};

}  // namespace velmora::engine
