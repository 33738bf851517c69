#include "engine/ua/call.h"

#include "engine/engine_errno.h"
#include "engine/ua/account.h"
#include "engine/ua/agent.h"
#include "engine/ua/call_sdp.h"
#include "engine/ua/call_transfer.h"
#include "engine/ua/config.h"
#include "engine/ua/credentials.h"
#include "engine/ua/events.h"
#include "engine/ua/log.h"
#include "engine/ua/media_registry.h"
#include "engine/ua/user_agent.h"

#include <algorithm>
#include <cerrno>

namespace velmora::ua {

namespace {

constexpr const char kSdpType[] = "application/sdp";

std::string str(const struct pl &p)
{
    return p.p && p.l ? std::string(p.p, p.l) : std::string();
}

bool has_sdp(const struct sip_msg *msg)
{
    return msg && msg->mb && mbuf_get_left(msg->mb) > 0 && msg_ctype_cmp(&msg->ctyp, "application", "sdp");
}

// The values of a header that may hold a comma-separated list, split outside quotes and <>.
std::vector<std::string> split_values(const struct pl &value)
{
    std::vector<std::string> out;
    std::string current;
    bool quoted = false;
    int angle = 0;
    for (size_t i = 0; i < value.l; ++i) {
        const char c = value.p[i];
        if (c == '"')
            quoted = !quoted;
        else if (!quoted && c == '<')
            ++angle;
        else if (!quoted && c == '>' && angle > 0)
            --angle;
        if (c == ',' && !quoted && angle == 0) {
            out.push_back(current);
            current.clear();
            continue;
        }
        current += c;
    }
    out.push_back(current);
    return out;
}

// The URI of a name-addr or addr-spec value, or "".
std::string address_uri(const std::string &value)
{
    struct pl text;
    pl_set_str(&text, value.c_str());
    struct sip_addr addr;
    if (sip_addr_decode(&addr, &text))
        return std::string();
    return str(addr.auri);
}

std::string contact_uri(const struct sip_msg *msg)
{
    const struct sip_hdr *hdr = sip_msg_hdr(msg, SIP_HDR_CONTACT);
    return hdr ? address_uri(str(hdr->val)) : std::string();
}

struct RouteCollector {
    std::vector<std::string> routes;
};

bool collect_route(const struct sip_hdr *hdr, const struct sip_msg *, void *arg)
{
    auto *collector = static_cast<RouteCollector *>(arg);
    for (const std::string &value : split_values(hdr->val)) {
        const std::string uri = address_uri(value);
        if (!uri.empty())
            collector->routes.push_back(uri);
    }
    return false;
}

// Record-Route values in header order; `reverse` for a call we placed.
std::vector<std::string> record_routes(const struct sip_msg *msg, bool reverse)
{
    RouteCollector collector;
    (void)sip_msg_hdr_apply(msg, true, SIP_HDR_RECORD_ROUTE, collect_route, &collector);
    if (reverse)
        std::reverse(collector.routes.begin(), collector.routes.end());
    return collector.routes;
}

}  // namespace

Call::Call(UserAgent &ua, bool outgoing) : ua_(ua), outgoing_(outgoing), alive_(std::make_shared<bool>(true))
{
    tmr_init(&refusedTimer_);
}

Call::~Call()
{
    *alive_ = false;
    tmr_cancel(&refusedTimer_);
    transfer_.reset();
    if (media_)
        media_->stop();
    // a session still running is ended by the library (CANCEL, BYE or a final response)
    mem_deref(sess_);
    mem_deref(invite_);
    mem_deref(credentials_);
}

bool Call::raise(int type, const std::string &text)
{
    const std::shared_ptr<bool> alive = alive_;
    bevent_emit(type, &ua_, this, text);
    return *alive;
}

int Call::prepare(const struct sa &laddr)
{
    int err = call_media_alloc(&media_, laddr, *this);
    if (err)
        return err;
    std::vector<const AudioCodec *> codecs;
    for (const std::string &spec : ua_.account().audioCodecs()) {
        if (const AudioCodec *codec = media_find_codec(spec))
            codecs.push_back(codec);
    }
    if (codecs.empty())
        return VELMORA_ENOENT;
    const Config *config = conf_config();
    const int televPt = config ? static_cast<int>(config->audioTelevPt) : 101;
    // the SDP names the call's address even when the media bound to a wildcard one
    struct sa local = media_->localRtp();
    if (!sa_isset(&local, SA_ADDR) || sa_is_any(&local))
        local = laddr;
    sa_set_port(&local, sa_port(&media_->localRtp()));
    err = CallSdp::alloc(&sdp_, local, codecs, televPt, 20);
    if (err)
        return err;
    return credentials_alloc(&credentials_, ua_.account());
}

int Call::connect(const std::string &uri, const std::string &headers)
{
    Agent *agent = uag();
    if (!agent)
        return VELMORA_EIO;
    const Account &acc = ua_.account();
    peerUri_ = uri;
    dialog_.localUri = acc.aor();
    dialog_.remoteUri = uri;

    struct mbuf *desc = nullptr;
    int err = encodeSdp(&desc, true);
    if (err)
        return err;
    const std::string user = acc.user();
    const char *route[] = {acc.outbound().c_str()};
    const std::string name = acc.headerDisplayName();
    const char *displayName = name.empty() ? nullptr : name.c_str();
    err = sipsess_connect(&sess_, agent->sessionSocket(), uri.c_str(), displayName, dialog_.localUri.c_str(),
                          user.c_str(), route, 1, kSdpType, desc, credentials_auth_handler, credentials_, true,
                          &Call::offerHandler, &Call::answerHandler, &Call::progressHandler,
                          &Call::establishedHandler, &Call::infoHandler, &Call::referHandler,
                          &Call::closeHandler, this, "%s", headers.c_str());
    mem_deref(desc);
    if (err) {
        sess_ = static_cast<struct sipsess *>(mem_deref(sess_));
        return velmora_errno_from_native(err);
    }
    awaitingAnswer_ = true;
    dialog_.callId = sip_dialog_callid(sipsess_dialog(sess_));
    state_ = CallState::Outgoing;
    return 0;
}

int Call::takeInvite(const struct sip_msg *msg)
{
    invite_ = static_cast<struct sip_msg *>(mem_ref(const_cast<struct sip_msg *>(msg)));
    peerUri_ = str(msg->from.auri);
    dialog_.callId = str(msg->callid);
    dialog_.remoteTag = str(msg->from.tag);
    dialog_.remoteUri = peerUri_;
    dialog_.localUri = str(msg->to.auri);
    dialog_.remoteTarget = contact_uri(msg);
    dialog_.routeSet = record_routes(msg, false);
    for (struct le *le = list_head(&msg->hdrl); le; le = le->next) {
        const auto *hdr = static_cast<const struct sip_hdr *>(le->data);
        for (const std::string &name : ua_.xhdrFilters()) {
            if (!pl_strcasecmp(&hdr->name, name.c_str())) {
                customHdrs_.emplace_back(str(hdr->name), str(hdr->val));
                break;
            }
        }
    }
    state_ = CallState::Incoming;
    // an INVITE without SDP gets our offer in the 200 and the answer in the ACK
    if (!has_sdp(msg))
        return 0;
    const int err = sdp_->decode(msg->mb, true);
    if (!err)
        peerHolds_ = sdp_->remoteHolds();
    return err;
}

int Call::accept()
{
    Agent *agent = uag();
    if (!agent || !invite_)
        return VELMORA_EIO;
    const std::string user = ua_.account().user();
    const int err = sipsess_accept(&sess_, agent->sessionSocket(), invite_, 180, "Ringing", user.c_str(), kSdpType,
                                   nullptr, credentials_auth_handler, credentials_, true, &Call::offerHandler,
                                   &Call::answerHandler, &Call::establishedHandler, &Call::infoHandler,
                                   &Call::referHandler, &Call::closeHandler, this, nullptr);
    if (err) {
        sess_ = static_cast<struct sipsess *>(mem_deref(sess_));
        return velmora_errno_from_native(err);
    }
    return 0;
}

int Call::answer()
{
    if (outgoing_ || state_ != CallState::Incoming || answered_)
        return 0;
    if (!sess_)
        return VELMORA_EIO;
    const bool offered = sdp_->hasRemote();
    struct mbuf *desc = nullptr;
    int err = encodeSdp(&desc, !offered);
    if (err)
        return err;
    err = sipsess_answer(sess_, 200, "OK", desc, nullptr);
    mem_deref(desc);
    if (err)
        return velmora_errno_from_native(err);
    answered_ = true;
    awaitingAnswer_ = !offered;
    invite_ = static_cast<struct sip_msg *>(mem_deref(invite_));
    if (!raise(EVENT_CALL_LOCAL_SDP, offered ? "answer" : "offer"))
        return 0;
    (void)updateAudio();
    raise(EVENT_CALL_ANSWERED);
    return 0;
}

void Call::hangup(uint16_t scode, const char *reason)
{
    if (state_ == CallState::Terminated)
        return;
    state_ = CallState::Terminated;
    transfer_.reset();
    stopAudio();
    if (!outgoing_ && !answered_) {
        // refused: the given final status, else 486
        if (scode < 400 || !reason) {
            scode = 486;
            reason = "Busy Here";
        }
        if (sess_)
            (void)sipsess_reject(sess_, scode, reason, nullptr);
        else if (Agent *agent = uag(); agent && invite_)
            (void)sip_treply(nullptr, agent->sip(), invite_, scode, reason);
    }
    // the library sends CANCEL or BYE for a session that is still up
    sess_ = static_cast<struct sipsess *>(mem_deref(sess_));
}

uint32_t Call::nextLocalCseq() const
{
    return sess_ ? sip_dialog_lseq(sipsess_dialog(sess_)) : 0;
}

void Call::trackResponse(const struct sip_msg *msg, bool final)
{
    if (!msg || msg->req || !pl_isset(&msg->to.tag) || dialogFinal_)
        return;
    dialog_.localTag = str(msg->from.tag);
    dialog_.remoteTag = str(msg->to.tag);
    const std::string target = contact_uri(msg);
    if (!target.empty())
        dialog_.remoteTarget = target;
    dialog_.routeSet = record_routes(msg, true);
    dialogFinal_ = final;
}

void Call::stopAudio()
{
    if (media_)
        media_->stop();
}

int Call::updateAudio()
{
    MediaParams params;
    if (!media_ || !sdp_ || !sdp_->negotiated(&params))
        return 0;
    int err = media_->update(params);
    if (err)
        return err;
    // a call held by us never plays audio, whatever the SDP says
    if (localHeld_ || (!params.send && !params.receive)) {
        media_->stop();
        return 0;
    }
    return media_->start();
}

void Call::setMuted(bool muted)
{
    if (media_)
        media_->setMuted(muted);
}

int Call::sendDigit(int key)
{
    return media_ ? media_->sendDigit(key) : VELMORA_ENOTCONN;
}

bool Call::canSendAudio() const
{
    MediaParams params;
    return media_ && media_->started() && !localHeld_ && sdp_ && sdp_->negotiated(&params) && params.send;
}

bool Call::refreshAllowed() const
{
    return sess_ && sessionEstablished_ && state_ != CallState::Terminated && !awaitingAnswer_;
}

bool Call::sdpChangeAllowed() const
{
    return sess_ && state_ != CallState::Terminated && !awaitingAnswer_;
}

enum sdp_dir Call::ourDirection(bool offer) const
{
    if (!localHeld_)
        return SDP_SENDRECV;
    // an answer is intersected with the peer's offer: sendonly becomes inactive there
    return offer && peerHolds_ ? SDP_INACTIVE : SDP_SENDONLY;
}

int Call::encodeSdp(struct mbuf **out, bool offer)
{
    sdp_->setLocalDirection(ourDirection(offer));
    return sdp_->encode(out, offer);
}

int Call::sendOffer()
{
    struct mbuf *desc = nullptr;
    int err = encodeSdp(&desc, true);
    if (err)
        return err;
    const uint32_t cseq = nextLocalCseq();
    err = velmora_errno_from_native(sipsess_modify(sess_, desc));
    mem_deref(desc);
    if (err)
        return err;
    awaitingAnswer_ = true;
    reinviting_ = true;
    reinviteCseq_ = cseq;
    refusedStatus_ = 0;
    tmr_cancel(&refusedTimer_);
    raise(EVENT_CALL_LOCAL_SDP, "offer");
    return 0;
}

int Call::sendHold(bool held)
{
    if (!sess_ || !sessionEstablished_ || state_ == CallState::Terminated)
        return VELMORA_ENOTCONN;
    if (held == localHeld_)
        return 0;
    if (!sdpChangeAllowed())
        return VELMORA_EBUSY;
    localHeld_ = held;
    return sendOffer();
}

int Call::revertHold()
{
    localHeld_ = !localHeld_;
    if (sdp_)
        sdp_->setLocalDirection(ourDirection(true));
    return updateAudio();
}

int Call::resendOffer()
{
    if (!sess_ || !sessionEstablished_ || state_ == CallState::Terminated)
        return VELMORA_ENOTCONN;
    return sendOffer();
}

int Call::refer(const std::string &referTo)
{
    Agent *agent = uag();
    if (!agent || !sess_ || !sessionEstablished_ || state_ == CallState::Terminated)
        return VELMORA_EINVAL;
    const std::string user = ua_.account().user();
    std::unique_ptr<CallTransfer> next;
    Call *self = this;
    const int err = CallTransfer::refer(
        &next, agent->eventSocket(), sipsess_dialog(sess_), user.c_str(), credentials_, referTo,
        [self](bool succeeded, uint16_t status, const std::string &reason) {
            if (succeeded) {
                // the peer is connected to the target: our leg ends
                self->ua_.hangup(self, 0, nullptr);
                return;
            }
            self->raise(EVENT_CALL_TRANSFER_FAILED, std::to_string(status) + " " + reason);
        });
    if (err)
        return err;
    transfer_ = std::move(next);
    return 0;
}

int Call::transfer(const std::string &uri)
{
    return refer(uri);
}

int Call::replaceTransfer(const Call &other)
{
    const CallDialog &d = other.dialog();
    if (&other == this || !other.sessionEstablished() || d.callId.empty() || d.localTag.empty() ||
        d.remoteTag.empty() || other.peerUri().empty())
        return VELMORA_EINVAL;
    return refer(call_transfer_replaces_uri(other.peerUri(), d.callId, d.remoteTag, d.localTag));
}

bool Call::transferPending() const
{
    return transfer_ && transfer_->pending();
}

bool velmora_call_transfer_pending(const Call *call)
{
    return call && call->transferPending();
}

bool call_unsettled(CallState state, bool transferPending, bool refreshAllowed, bool sdpChangeAllowed)
{
    return state != CallState::Established || transferPending || !refreshAllowed || !sdpChangeAllowed;
}

void Call::responseReceived(const struct sip_msg *msg)
{
    if (!msg || msg->req || !awaitingAnswer_ || !reinviting_ || state_ == CallState::Terminated)
        return;
    if (pl_strcmp(&msg->cseq.met, "INVITE") || msg->cseq.num < reinviteCseq_ ||
        pl_strcmp(&msg->callid, dialog_.callId.c_str()))
        return;
    switch (msg->scode) {
    case 401:
    case 407:
    case 491:  // the library asks again
    case 408:
    case 481:  // the library ends the session
        return;
    default:
        break;
    }
    if (msg->scode < 300)
        return;
    // the stack handles the response after this: the refusal is told once it has
    refusedStatus_ = msg->scode;
    tmr_start(&refusedTimer_, 0, &Call::offerRefused, this);
}

void Call::offerRefused(void *arg)
{
    auto *self = static_cast<Call *>(arg);
    if (!self->awaitingAnswer_ || !self->refusedStatus_ || self->state_ == CallState::Terminated)
        return;
    self->awaitingAnswer_ = false;
    self->reinviting_ = false;
    const uint16_t status = self->refusedStatus_;
    self->refusedStatus_ = 0;
    self->raise(EVENT_CALL_OFFER_REFUSED, std::to_string(status));
}

void Call::mediaError(int err)
{
    raise(EVENT_AUDIO_ERROR, std::to_string(err));
}

void Call::mediaEstablished()
{
    raise(EVENT_CALL_RTPESTAB);
}

int Call::offerHandler(struct mbuf **descp, const struct sip_msg *msg, void *arg)
{
    auto *self = static_cast<Call *>(arg);
    const std::string target = contact_uri(msg);
    if (!target.empty())
        self->dialog_.remoteTarget = target;
    if (!has_sdp(msg)) {
        // the peer asks for our offer; its answer comes in the ACK
        const int err = self->encodeSdp(descp, true);
        if (err)
            return err;
        self->awaitingAnswer_ = true;
        self->raise(EVENT_CALL_LOCAL_SDP, "offer");
        return 0;
    }
    const bool heldBefore = self->peerHolds_;
    const int err = self->sdp_->decode(msg->mb, true);
    if (err)
        return err;
    // An offer of ours still unanswered was crossed by this one: the peer refused ours (491)
    // and the library does not send it again once it has answered this one. Ours is void; the
    // caller sends it again (resendOffer) when it still needs it.
    self->awaitingAnswer_ = false;
    const bool heldNow = self->sdp_->remoteHolds();
    self->peerHolds_ = heldNow;
    if (heldNow != heldBefore && !self->raise(heldNow ? EVENT_CALL_HOLD : EVENT_CALL_RESUME))
        return VELMORA_ECONNRESET;
    if (!self->raise(EVENT_CALL_REMOTE_SDP, "offer"))
        return VELMORA_ECONNRESET;
    const int encoded = self->encodeSdp(descp, false);
    if (encoded)
        return encoded;
    if (!self->raise(EVENT_CALL_LOCAL_SDP, "answer"))
        return 0;
    (void)self->updateAudio();
    return 0;
}

int Call::answerHandler(const struct sip_msg *msg, void *arg)
{
    auto *self = static_cast<Call *>(arg);
    self->trackResponse(msg, msg->scode >= 200 && msg->scode < 300);
    if (!msg->req) {
        const std::string target = contact_uri(msg);
        if (!target.empty())
            self->dialog_.remoteTarget = target;
    }
    self->awaitingAnswer_ = false;
    self->reinviting_ = false;
    if (!has_sdp(msg))
        return 0;
    const int err = self->sdp_->decode(msg->mb, false);
    if (err) {
        // the library ends a session whose first answer it could not take (ACK, then BYE)
        if (!self->sessionEstablished_)
            self->negotiationFailed_ = true;
        return err;
    }
    if (!self->raise(EVENT_CALL_REMOTE_SDP, "answer"))
        return 0;
    if (self->sessionEstablished_ || self->state_ == CallState::Early)
        (void)self->updateAudio();
    return 0;
}

void Call::progressHandler(const struct sip_msg *msg, void *arg)
{
    auto *self = static_cast<Call *>(arg);
    if (msg->scode <= 100)
        return;
    self->trackResponse(msg, false);
    const bool media = has_sdp(msg) && self->sdp_->decode(msg->mb, false) == 0;
    if (msg->scode == 180)
        self->state_ = CallState::Ringing;
    else if (msg->scode == 183)
        self->state_ = CallState::Early;
    if (media) {
        if (!self->raise(EVENT_CALL_REMOTE_SDP, "answer"))
            return;
        (void)self->updateAudio();
        self->raise(EVENT_CALL_PROGRESS);
        return;
    }
    self->stopAudio();
    self->raise(EVENT_CALL_RINGING);
}

void Call::establishedHandler(const struct sip_msg *msg, void *arg)
{
    auto *self = static_cast<Call *>(arg);
    if (self->outgoing_)
        self->trackResponse(msg, true);
    else if (msg && pl_isset(&msg->to.tag))
        self->dialog_.localTag = str(msg->to.tag);  // the ACK names the tag we gave
    self->sessionEstablished_ = true;
    self->state_ = CallState::Established;
    (void)self->updateAudio();
    self->raise(EVENT_CALL_ESTABLISHED);
}

void Call::infoHandler(struct sip *sip, const struct sip_msg *msg, void *)
{
    (void)sip_reply(sip, msg, 200, "OK");
}

void Call::referHandler(struct sip *sip, const struct sip_msg *msg, void *)
{
    // a transfer asked of us would place a call that the application does not track
    (void)sip_reply(sip, msg, 603, "Decline");
}

void Call::closeHandler(int err, const struct sip_msg *msg, void *arg)
{
    auto *self = static_cast<Call *>(arg);
    if (!err && msg && !msg->req && msg->scode >= 300) {
        self->scode_ = msg->scode;
    } else if (err) {
        // the library ends a session with ECONNRESET and no message for the peer's BYE, and
        // for its CANCEL of a call we received; a call we placed has neither before its 2xx
        const bool peerRequest = err == ECONNRESET && !msg && (!self->outgoing_ || self->sessionEstablished_);
        if (!peerRequest)
            self->closeError_ = velmora_errno_from_native(err);
    }
    self->state_ = CallState::Terminated;
    self->stopAudio();
    self->ua_.callClosed(self);
}

}  // namespace velmora::ua
