// What the hold machine needs of one call and of the engine around it. The engine implements
// both over its user agent on the SIP thread; tests implement them with fakes.
//
// Every function here is called on the SIP thread from inside the machine, never concurrently,
// and must return without waiting on the network. None of them may call back into the
// HoldMachine, except HoldCall::end(), which detaches the call (see there).
#pragma once

namespace velmora::engine {

// Call states the machine reports, numbered as in the engine's call-event callback.
enum class HoldReport : int {
    Active = 4,
    Held = 5,
    Failed = 7,
};

// The kind of SDP the peer sent: a new offer of its own (a re-INVITE, also one that crossed
// ours), or the answer to the offer we sent.
enum class HoldSdp {
    Offer,
    Answer,
};

// One SIP call as the hold machine sees it.
class HoldCall {
public:
    virtual ~HoldCall() = default;

    // --- signalling ----------------------------------------------------------------------

    // The user agent's own local hold flag: true while our current SDP offers the held
    // direction (sendonly, or inactive when the peer holds too). It changes only through
    // sendHold(); the machine compares it with the state it asked for.
    virtual bool isOnHold() const = 0;

    // The session is established (INVITE answered with 2xx and ACKed), not early or ringing.
    virtual bool isEstablished() const = 0;

    // A re-INVITE may be started now: the session is established and no INVITE transaction
    // of ours or of the peer is in progress.
    virtual bool refreshAllowed() const = 0;

    // Our SDP may change now: no offer/answer exchange is half done (we are not waiting for
    // the answer to an offer of ours and owe no answer to an offer of the peer).
    virtual bool sdpChangeAllowed() const = 0;

    // Sets the local hold flag to `held` and sends a re-INVITE whose audio direction is the
    // held one (sendonly, or inactive when the peer holds too) or sendrecv for a resume.
    // Returns 0 when the offer went out; when `held` already equals isOnHold() it returns 0 and
    // sends nothing. When the change is not possible now (no SDP change allowed, no session)
    // it returns an engine error number and leaves the flag as it was. When the flag was
    // changed but the offer could not be sent it returns the error and leaves the flag
    // changed: the machine reads isOnHold() and refreshAllowed() afterwards to tell these apart.
    virtual int sendHold(bool held) = 0;

    // Sends our current offer again in a new re-INVITE (after the peer's offer crossed ours).
    // 0, or an engine error number when it could not be sent.
    virtual int resendOffer() = 0;

    // The peer refused our hold or resume offer: sets the local hold flag back (isOnHold()
    // becomes the opposite of what sendHold() set) and brings the audio back to what the SDP
    // in force gives. 0, or the audio's error number.
    virtual int revertHold() = 0;

    // The network path changed while this call existed (set by the path-update command,
    // cleared by unregister and by the clear-path-change command).
    virtual bool pathChanged() const = 0;

    // --- audio ---------------------------------------------------------------------------

    // The call has an audio stream object.
    virtual bool hasAudio() const = 0;

    // The call's audio (source and player) is running.
    virtual bool audioStarted() const = 0;

    // Stops the call's audio; nothing when it is not running or the call has none.
    virtual void stopAudio() = 0;

    // Applies the negotiated SDP to the audio stream and starts it when the negotiated
    // direction lets audio flow. 0, or an engine error number.
    virtual int updateAudio() = 0;

    // --- reporting -----------------------------------------------------------------------

    // Reports the call's state with a cause through the call-event callback, under the
    // call's application call id (nothing when the call has none or no callback is set).
    // `cause` is a static string.
    virtual void report(HoldReport state, const char *cause) = 0;

    // Ends the call as the engine's call-ending routine does with status 0 and no reason:
    // captures the dialog for remote cleanup when the path changed, hangs up, and frees the
    // call entry, which must call HoldMachine::detach() for this call before end() returns.
    // The machine does not touch the call after calling end(). It is only called from the
    // call's hold timer, so the engine's Timer must allow being destroyed inside its handler.
    virtual void end() = 0;
};

// Engine-wide state that the machine reads.
class HoldEngineState {
public:
    virtual ~HoldEngineState() = default;

    // The process-wide audio interruption flag: true while the platform's call audio session
    // is inactive (the last audio-session command said inactive).
    virtual bool audioInterrupted() const = 0;

    // The network path is usable (the flag the path-update command gives the cleanup sender).
    virtual bool pathAvailable() const = 0;

    // A network change is being processed or roaming is paused.
    virtual bool roamingPending() const = 0;

    // The registrar's flow was lost and is not back yet (its connection closed, or the
    // registration failed for want of one): an offer sent now would only fail on the way.
    virtual bool flowLost() const = 0;
};

}  // namespace velmora::engine
