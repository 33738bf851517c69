// One SIP call of a user agent: the INVITE session (outgoing or incoming), its SDP offer/answer
// and audio, the dialog as this side tracks it, DTMF, mute, our local hold flag and transfers.
// Calls are made and owned by their UserAgent (UserAgent::connect, the incoming INVITE
// handler) and freed by it when they end; everything runs on the SIP thread.
//
// Events (events.h), raised on the SIP thread in this order where several apply:
//   CALL_INCOMING     an incoming INVITE, before anything was answered; a handler may hang the
//                     call up at once (UserAgent::hangup), else it is answered 180 Ringing
//   CALL_OUTGOING     from inside UserAgent::connect, once the INVITE is on its way
//   CALL_LOCAL_SDP    we made SDP: text "offer" or "answer"
//   CALL_REMOTE_SDP   the peer's SDP arrived: "offer" (its own offer, re-INVITEs included) or
//                     "answer" (to our offer: in a 18x, a 2xx or an ACK)
//   CALL_RINGING      a provisional response without SDP
//   CALL_PROGRESS     a provisional response with SDP (early media starts)
//   CALL_ANSWERED     we answered an incoming call (200 sent, ACK awaited)
//   CALL_ESTABLISHED  the session is up (2xx and ACK)
//   CALL_HOLD, CALL_RESUME  a peer offer took its audio away from us, or gave it back; raised
//                     before that offer's CALL_REMOTE_SDP
//   CALL_RTPESTAB     the peer's first RTP packet after the audio started
//   AUDIO_ERROR       the call's audio failed (text: the error number); the call stays
//   CALL_OFFER_REFUSED  our re-INVITE got a final refusal that leaves the session up (text: the
//                     status; not 401/407 or 491, which the library retries, nor 408/481,
//                     which end the session): its offer is void, the SDP stays as before
//   CALL_TRANSFER_FAILED  our REFER was refused or its NOTIFY reported a failure (text
//                     "<status> <reason>")
//   CALL_CLOSED       the call ended; the call is freed right after the handlers return
#pragma once

#include "engine/ua/call_media.h"
#include "engine/ua/libre.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace velmora::ua {

class UserAgent;
class CallSdp;
class CallTransfer;
struct Credentials;

// Numbered like the library states the engine compares.
enum class CallState : int {
    Idle = 0,
    Incoming = 1,
    Outgoing = 2,
    Ringing = 3,
    Early = 4,
    Established = 5,
    Terminated = 6,
    Transfer = 7,
};

// The dialog as this side tracks it (libre 1.1 gives no access to the tags or the route set).
// For a call we placed: Call-ID of our INVITE; local tag and URI from its From; remote URI from
// its To; remote tag, remote target (Contact) and the reversed Record-Route from the latest
// response that carried a To tag (a 2xx is final). For a call we received: Call-ID, remote URI
// and tag from the INVITE's From; local URI from its To and our tag from the ACK; remote target
// from its Contact; the Record-Route in order. A re-INVITE's Contact refreshes the target.
struct CallDialog {
    std::string callId;
    std::string localTag;
    std::string remoteTag;
    std::string localUri;
    std::string remoteUri;
    std::string remoteTarget;
    std::vector<std::string> routeSet;
};

class Call : private CallMediaEvents {
public:
    ~Call() override;
    Call(const Call &) = delete;
    Call &operator=(const Call &) = delete;

    UserAgent &ua() const { return ua_; }
    bool isOutgoing() const { return outgoing_; }
    CallState state() const { return state_; }
    // Status of the far end's final refusal of the call (a 4xx to 6xx of our INVITE), else 0.
    uint16_t scode() const { return scode_; }
    // The engine error number with which the session failed without a final response or a
    // request of the peer (a transport failure, ETIMEDOUT for a transaction that timed out);
    // 0 when it ended normally, by a final response or by the peer's BYE or CANCEL.
    int closeError() const { return closeError_; }
    // The peer's answer to our first offer had no codec we offered (or could not be read):
    // the session was acknowledged and ended.
    bool negotiationFailed() const { return negotiationFailed_; }
    // The peer's URI: the To of a call we placed, the From of one we received.
    const std::string &peerUri() const { return peerUri_; }
    // Headers of the INVITE received whose names the user agent's filters admit.
    const std::vector<std::pair<std::string, std::string>> &customHdrs() const { return customHdrs_; }

    const CallDialog &dialog() const { return dialog_; }
    // The CSeq number of the next request of ours in the dialog.
    uint32_t nextLocalCseq() const;
    // The INVITE session is up (2xx and ACK), whatever was done to it later.
    bool sessionEstablished() const { return sessionEstablished_; }
    // The session ended or is ending.
    bool terminated() const { return state_ == CallState::Terminated; }
    // We answered this incoming call (200 sent).
    bool answeredLocally() const { return answered_; }

    // --- audio ---------------------------------------------------------------------------
    CallMedia *media() const { return media_.get(); }
    bool hasAudio() const { return media_ != nullptr; }
    bool audioStarted() const { return media_ && media_->started(); }
    // RTP and RTCP packets of the peer so far (call_media.h).
    std::uint64_t packetsReceived() const { return media_ ? media_->packetsReceived() : 0; }
    void stopAudio();
    // Applies the negotiated SDP to the audio and starts it when the direction lets audio
    // flow and we do not hold the call (else stops it). 0 (also while nothing is negotiated
    // yet) or an error.
    int updateAudio();
    void setMuted(bool muted);
    // One DTMF key or kKeyRelease (call_media.h). ENOTCONN without audio.
    int sendDigit(int key);
    // Our audio reaches the peer now: it runs, the negotiated direction lets it out, and we do
    // not hold the call.
    bool canSendAudio() const;

    // --- hold ----------------------------------------------------------------------------
    // Our local hold flag: our current SDP offers the held direction.
    bool isOnHold() const { return localHeld_; }
    bool isEstablished() const { return state_ == CallState::Established; }
    // A re-INVITE may start now: established, not ending, no offer of ours unanswered
    // (also not one that the library retries after a 491).
    bool refreshAllowed() const;
    // Our SDP may change now: no offer of ours waits for its answer.
    bool sdpChangeAllowed() const;
    // Sets the local hold flag and offers sendonly (inactive when the peer holds too), or
    // sendrecv for a resume, in a re-INVITE. 0 and nothing sent when the flag already has
    // that value. ENOTCONN without an established session and EBUSY while the SDP may not
    // change (the flag is left as it was); when the re-INVITE cannot be sent the flag stays
    // changed and its error is returned. While held, our answers to the peer's offers keep
    // our audio away from it (sendonly, or inactive when it holds too).
    int sendHold(bool held);
    // Sends our current offer again in a new re-INVITE (after the peer's offer crossed ours),
    // with the direction that our hold flag and the peer's latest offer give now.
    int resendOffer();
    // Takes back the hold flag of an offer the peer refused (CALL_OFFER_REFUSED): the flag and
    // the audio return to what the SDP in force gives. 0 or the audio's error.
    int revertHold();
    // The peer holds the call: its latest offer was sendonly or inactive. Only the peer's
    // offers change it (its answer to our hold is no hold of its own).
    bool remoteHolds() const { return peerHolds_; }

    // --- transfer ------------------------------------------------------------------------
    // Blind transfer: an in-dialog REFER with "Refer-To: <uri>". The outcome arrives as
    // CALL_TRANSFER_FAILED, or, on success, as the end of this call (CALL_CLOSED).
    int transfer(const std::string &uri);
    // Attended transfer: refers our peer to `other`'s peer, replacing `other`'s dialog.
    int replaceTransfer(const Call &other);
    // Our REFER's subscription is running and reported no final outcome yet.
    bool transferPending() const;

private:
    friend class UserAgent;
    Call(UserAgent &ua, bool outgoing);

    int prepare(const struct sa &laddr);
    int connect(const std::string &uri, const std::string &headers);
    int takeInvite(const struct sip_msg *msg);
    int accept();
    int answer();
    void hangup(uint16_t scode, const char *reason);
    // A response the stack received (from UserAgent::responseReceived).
    void responseReceived(const struct sip_msg *msg);
    static void offerRefused(void *arg);
    bool raise(int type, const std::string &text = std::string());
    void trackResponse(const struct sip_msg *msg, bool final);
    int refer(const std::string &referTo);
    int sendOffer();
    // The direction of our next offer or answer.
    enum sdp_dir ourDirection(bool offer) const;
    int encodeSdp(struct mbuf **out, bool offer);

    void mediaError(int err) override;
    void mediaEstablished() override;

    static int offerHandler(struct mbuf **descp, const struct sip_msg *msg, void *arg);
    static int answerHandler(const struct sip_msg *msg, void *arg);
    static void progressHandler(const struct sip_msg *msg, void *arg);
    static void establishedHandler(const struct sip_msg *msg, void *arg);
    static void infoHandler(struct sip *sip, const struct sip_msg *msg, void *arg);
    static void referHandler(struct sip *sip, const struct sip_msg *msg, void *arg);
    static void closeHandler(int err, const struct sip_msg *msg, void *arg);

    UserAgent &ua_;
    const bool outgoing_;
    CallState state_ = CallState::Idle;
    uint16_t scode_ = 0;
    int closeError_ = 0;
    bool negotiationFailed_ = false;
    std::string peerUri_;
    std::vector<std::pair<std::string, std::string>> customHdrs_;
    CallDialog dialog_;
    bool dialogFinal_ = false;  // a 2xx fixed the dialog of a call we placed
    struct sip_msg *invite_ = nullptr;  // the INVITE of a call we received, until answered
    struct sipsess *sess_ = nullptr;
    Credentials *credentials_ = nullptr;
    std::unique_ptr<CallMedia> media_;
    std::unique_ptr<CallSdp> sdp_;
    std::unique_ptr<CallTransfer> transfer_;
    bool sessionEstablished_ = false;
    bool answered_ = false;
    bool localHeld_ = false;
    bool peerHolds_ = false;       // the peer's latest offer keeps its audio from us
    bool awaitingAnswer_ = false;  // an offer of ours waits for the peer's answer
    bool reinviting_ = false;      // that offer went in a re-INVITE
    uint32_t reinviteCseq_ = 0;    // the CSeq that re-INVITE took (its retries take higher ones)
    uint16_t refusedStatus_ = 0;   // its refusal, reported by refusedTimer_
    struct tmr refusedTimer_;
    std::shared_ptr<bool> alive_;  // cleared when the call is freed
};

// A transfer is in progress on the call: our REFER's subscription runs (the peer's REFERs are
// declined, so no call is ever a notifier). False for no call.
bool velmora_call_transfer_pending(const Call *call);

// A call that a rebuild of the SIP transports would disturb: not established, a transfer in
// progress, or no re-INVITE or SDP change allowed now.
bool call_unsettled(CallState state, bool transferPending, bool refreshAllowed, bool sdpChangeAllowed);

}  // namespace velmora::ua
