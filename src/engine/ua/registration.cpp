/*
 * Registers an account through libre and follows the outcome in callbacks. start and the retry
 * timer both lead to send, which drops the previous registration before making a new one. An
 * attempt that gets no answer arms the timer with a growing delay; in outbound mode a success also
 * starts a keepalive, whose failure leads back to the timer. The callbacks hold this object as a
 * bare pointer, so the destructor has to release the timer and the libre objects.
 */
#include "engine/ua/registration.h"

#include "engine/engine_errno.h"
#include "engine/ua/account.h"
#include "engine/ua/agent.h"
#include "engine/ua/config.h"
#include "engine/ua/credentials.h"
#include "engine/ua/events.h"
#include "engine/ua/user_agent.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace velmora::ua {

Registration::Registration(UserAgent &ua) : ua_(ua)
{
    tmr_init(&retry_);
}

Registration::~Registration()
{
    release();
}

void Registration::release()
{
    // Can run in any state and repeatedly, since mem_deref accepts null and returns null. active_
    // is left alone, because send and dropFlow need it to survive.
    tmr_cancel(&retry_);
    keepalive_ = static_cast<struct sip_keepalive *>(mem_deref(keepalive_));
    // a registered sipreg sends its REGISTER with expires 0 on the way out
    reg_ = static_cast<struct sipreg *>(mem_deref(reg_));
    registered_ = false;
}

int Registration::start()
{
    active_ = true;
    // The retry timer calls send directly, so the count, and with it the delay, keeps growing
    // across retries and restarts only here or after a success.
    transportFailures_ = 0;
    return send();
}

int Registration::send()
{
    Agent *agent = uag();
    const Config *config = conf_config();
    if (!agent || !config)
        return VELMORA_EIO;
    release();
    const Account &acc = ua_.account();
    if (acc.outbound().empty())
        return VELMORA_EINVAL;

    const std::string aor = acc.aor();
    std::string registrar = "sip:" + aor.substr(aor.find('@') + 1);
    const std::string user = acc.user();
    const char *route[] = {acc.outbound().c_str()};
    const bool outbound = acc.sipnat() == "outbound";
    std::string params;
    // In outbound mode the instance id and the registration id 1 passed below identify this
    // client's flow, so the registrar can replace the old binding when a new connection registers.
    if (outbound)
        params = std::string("+sip.instance=\"<urn:uuid:") + config->sip.uuid + ">\"";
    const std::string name = acc.headerDisplayName();
    const char *displayName = name.empty() ? nullptr : name.c_str();

    Credentials *credentials = nullptr;
    int err = credentials_alloc(&credentials, acc);
    if (err)
        return err;
    bevent_emit(EVENT_REGISTERING, &ua_, nullptr);
    err = sipreg_register(&reg_, agent->sip(), registrar.c_str(), aor.c_str(), displayName,
                          aor.c_str(), acc.regint(), user.c_str(), route, 1, outbound ? 1 : 0,
                          credentials_auth_handler, credentials, true, &Registration::responseHandler, this,
                          params.empty() ? nullptr : params.c_str(), nullptr);
    // The true passed above makes the registration take its own reference to the credentials, so
    // ours is dropped whether or not the call succeeded.
    mem_deref(credentials);
    if (err) {
        reg_ = static_cast<struct sipreg *>(mem_deref(reg_));
        return velmora_errno_from_native(err);
    }
    return 0;
}

const struct sa *Registration::localAddress() const
{
    if (!reg_ || !registered_)
        return nullptr;
    const struct sa *laddr = sipreg_laddr(reg_);
    return laddr && sa_isset(laddr, SA_ADDR) ? laddr : nullptr;
}

void Registration::dropFlow()
{
    release();
    // the REGISTER that replaces the binding cancels this; without one it registers anew
    if (active_)
        scheduleRetry(kFlowRetryMs);
}

void Registration::stop()
{
    // Cleared so that a later dropFlow or keepalive failure does not schedule another REGISTER.
    active_ = false;
    release();
}

void Registration::scheduleRetry(uint64_t delayMs)
{
    tmr_start(&retry_, delayMs, &Registration::retryHandler, this);
}

void Registration::retryHandler(void *arg)
{
    auto *self = static_cast<Registration *>(arg);
    if (self->active_)
        (void)self->send();
}

void Registration::responseHandler(int err, const struct sip_msg *msg, void *arg)
{
    auto *self = static_cast<Registration *>(arg);
    // A provisional answer decides nothing, so the state and the failure count stay as they are.
    if (!err && msg && msg->scode < 200)
        return;
    if (err || !msg) {
        // no answer at all (connection refused, TLS refused, flow gone): try again soon,
        // backing off, instead of waiting for the library's long failure interval
        self->registered_ = false;
        // Limits the shift: successive failures wait 1, 2, 4, 8 and 16 s, then 1000 << 5 = 32000
        // ms, which the cap lowers to 30000 from then on.
        const unsigned n = std::min(self->transportFailures_, 5u);
        self->transportFailures_ += 1;
        self->scheduleRetry(std::min<uint64_t>(kFlowRetryMs << n, kMaxRetryMs));
        bevent_emit(EVENT_REGISTER_FAIL, &self->ua_, nullptr, "transport");
        return;
    }
    // The registrar did answer, so this is no transport failure: the count stays and no retry is
    // armed here.
    if (msg->scode >= 300) {
        self->registered_ = false;
        bevent_emit(EVENT_REGISTER_FAIL, &self->ua_, nullptr, std::to_string(msg->scode));
        return;
    }
    self->registered_ = true;
    self->transportFailures_ = 0;
    if (Agent *agent = uag()) {
        agent->setFlowPeer(&msg->src);
        agent->guardFlow(msg);
    }
    // Refreshes answered with success come through here again; the check on keepalive_ keeps the
    // running keepalive instead of starting a second one.
    if (self->ua_.account().sipnat() == "outbound" && !self->keepalive_) {
        const struct sip_hdr *flowTimer = sip_msg_hdr(msg, SIP_HDR_FLOW_TIMER);
        const uint32_t interval = flowTimer ? pl_u32(&flowTimer->val) : 0;
        (void)sip_keepalive_start(&self->keepalive_, uag()->sip(), msg, interval,
                                  &Registration::keepaliveHandler, self);
    }
    bevent_emit(EVENT_REGISTER_OK, &self->ua_, nullptr);
}

void Registration::keepaliveHandler(int err, void *arg)
{
    auto *self = static_cast<Registration *>(arg);
    (void)err;
    // the flow to the registrar is gone: our binding went with it
    self->keepalive_ = static_cast<struct sip_keepalive *>(mem_deref(self->keepalive_));
    self->registered_ = false;
    if (!self->active_)
        return;
    // A lost flow is not counted as a transport failure, so it waits a plain 1000 ms; backing off
    // begins only if the new REGISTER gets no answer.
    self->scheduleRetry(kFlowRetryMs);
    bevent_emit(EVENT_REGISTER_FAIL, &self->ua_, nullptr, "flow");
}

}  // namespace velmora::ua
