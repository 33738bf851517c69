/*
 * Keeps the calls of one account and carries them from creation to their closing event. Outgoing
 * and incoming calls take much the same path: check the call limit, find a local media address,
 * prepare the Call, and move it into calls_ only once it has been placed or its INVITE taken. From
 * then on the vector owns it and events are raised; it leaves through callClosed, or silently with
 * the user agent. Raw Call pointers given to handlers end with the closing event.
 */
#include "engine/ua/user_agent.h"

#include "engine/engine_errno.h"
#include "engine/ua/agent.h"
#include "engine/ua/config.h"
#include "engine/ua/events.h"
#include "engine/ua/log.h"

#include <algorithm>
#include <strings.h>

namespace velmora::ua {

namespace {

std::size_t agent_call_count()
{
    std::size_t n = 0;
    if (Agent *agent = uag()) {
        for (const UserAgent *ua : agent->userAgents())
            n += ua->calls().size();
    }
    return n;
}

// A callMaxCalls of 0, or no configuration, means no limit; with 2, the third call is refused. The
// calls of all the agent's user agents count together.
bool call_limit_reached()
{
    const Config *config = conf_config();
    const unsigned max = config ? config->callMaxCalls : 0;
    return max && agent_call_count() >= max;
}

}  // namespace

UserAgent::~UserAgent()
{
    // the calls go without events; the library ends their sessions
    calls_.clear();
}

int UserAgent::alloc(UserAgent **out, const char *aor)
{
    if (!out)
        return VELMORA_EINVAL;
    Agent *agent = uag();
    if (!agent)
        return VELMORA_EIO;
    std::unique_ptr<Account> account;
    int err = Account::alloc(&account, aor);
    if (err)
        return err;
    // Made only after the account was accepted, so a failure leaves nothing in the agent's list.
    // The list holds a plain pointer: free it through destroy, which takes it out first.
    auto *ua = new UserAgent();
    ua->account_ = std::move(account);
    agent->userAgents().push_back(ua);
    *out = ua;
    return 0;
}

void UserAgent::destroy(UserAgent *ua)
{
    if (!ua)
        return;
    if (Agent *agent = uag())
        std::erase(agent->userAgents(), ua);
    delete ua;
}

int UserAgent::updateAccount()
{
    Agent *agent = uag();
    if (!agent)
        return VELMORA_EIO;
    const Account &acc = *account_;
    if (acc.outbound().empty())
        return VELMORA_EINVAL;
    const struct uri &proxy = acc.outboundUri();
    // The host is a slice of the URI text without a terminator, so it is copied by length.
    return agent->setServerHost(std::string(proxy.host.p, proxy.host.l));
}

int UserAgent::registerNow()
{
    return registration_.start();
}

void UserAgent::unregister()
{
    if (!registration_.active())
        return;
    // Emitted before the stop, so handlers run while the registration is still active.
    bevent_emit(EVENT_UNREGISTERING, this, nullptr);
    registration_.stop();
}

int UserAgent::mediaAddress(struct sa *out) const
{
    if (const struct sa *flow = registration_.localAddress()) {
        *out = *flow;
        return 0;
    }
    Agent *agent = uag();
    if (!agent)
        return VELMORA_EIO;
    if (0 == sip_transp_laddr(agent->sip(), out, SIP_TRANSP_TLS, nullptr))
        return 0;
    if (agent->localAddresses().empty())
        return VELMORA_EADDRNOTAVAIL;
    *out = agent->localAddresses().front();
    return 0;
}

int UserAgent::connect(Call **out, const char *uri)
{
    if (!out || !uri || !*uri)
        return VELMORA_EINVAL;
    if (call_limit_reached()) {
        warning("ua: call limit reached\n");
        return VELMORA_EOVERFLOW;
    }
    struct sa laddr;
    int err = mediaAddress(&laddr);
    if (err)
        return err;
    // Until the call enters calls_, an early return frees it and raises no outgoing or closing
    // event here.
    std::unique_ptr<Call> call(new Call(*this, true));
    if ((err = call->prepare(laddr)))
        return err;
    std::string headers;
    for (const auto &[name, value] : customHdrs_)
        headers += name + ": " + value + "\r\n";
    if ((err = call->connect(uri, headers)))
        return err;
    Call *placed = call.get();
    calls_.push_back(std::move(call));
    *out = placed;
    // Raised last, so a handler already finds the call in calls().
    placed->raise(EVENT_CALL_OUTGOING, placed->peerUri());
    return 0;
}

int UserAgent::answer(Call *call)
{
    if (!call)
        return VELMORA_EINVAL;
    return call->answer();
}

void UserAgent::hangup(Call *call, uint16_t scode, const char *reason)
{
    if (!call)
        return;
    call->hangup(scode, reason);
    callClosed(call);
}

void UserAgent::responseReceived(const struct sip_msg *msg)
{
    for (const auto &call : calls_)
        call->responseReceived(msg);
}

void UserAgent::callClosed(Call *call)
{
    // Only pointers are compared. A call taken out before is not found, so its closing event is
    // not raised again.
    const auto it = std::find_if(calls_.begin(), calls_.end(), [&](const auto &c) { return c.get() == call; });
    if (it == calls_.end())
        return;
    // a handler of the event may not free the call: it is ours until the event has run
    std::unique_ptr<Call> owned = std::move(*it);
    calls_.erase(it);
    owned->raise(EVENT_CALL_CLOSED);
}

void UserAgent::handleIncoming(const struct sip_msg *msg)
{
    Agent *agent = uag();
    if (!agent || !msg)
        return;
    if (call_limit_reached()) {
        (void)sip_treply(nullptr, agent->sip(), msg, 486, "Max Calls");
        return;
    }
    struct sa laddr;
    std::unique_ptr<Call> call(new Call(*this, false));
    int err = mediaAddress(&laddr);
    if (!err)
        err = call->prepare(laddr);
    if (err) {
        (void)sip_treply(nullptr, agent->sip(), msg, 500, "Server Error");
        return;
    }
    err = call->takeInvite(msg);
    // EPROTO alone maps to 488; other failures to take the INVITE give 400, and a failed local
    // set-up above gives 500.
    if (err == VELMORA_EPROTO) {
        (void)sip_treply(nullptr, agent->sip(), msg, 488, "Not Acceptable Here");
        return;
    }
    if (err) {
        (void)sip_treply(nullptr, agent->sip(), msg, 400, "Bad Request");
        return;
    }
    Call *received = call.get();
    calls_.push_back(std::move(call));
    // a handler may refuse the call at once (then it is gone)
    if (!received->raise(EVENT_CALL_INCOMING, received->peerUri()))
        return;
    // Accepting waits for the event, so a handler can refuse first. On failure the call ends with
    // 500 and a closing event.
    if ((err = received->accept())) {
        received->hangup(500, "Server Error");
        callClosed(received);
    }
}

int UserAgent::addXhdrFilter(const char *name)
{
    if (!name || !*name)
        return VELMORA_EINVAL;
    // Header names compare without case: adding x-id after X-Id changes nothing and still returns
    // 0.
    for (const std::string &f : xhdrFilters_) {
        if (strcasecmp(f.c_str(), name) == 0)
            return 0;
    }
    xhdrFilters_.emplace_back(name);
    return 0;
}

int UserAgent::addCustomHdr(const char *name, const char *value)
{
    if (!name || !*name || !value)
        return VELMORA_EINVAL;
    // Repeated names are kept as separate headers, and an empty value is allowed.
    customHdrs_.emplace_back(name, value);
    return 0;
}

int UserAgent::rmCustomHdr(const char *name)
{
    if (!name)
        return VELMORA_EINVAL;
    const auto before = customHdrs_.size();
    // Takes out every header of that name, whatever its case; an unchanged size then means ENOENT.
    std::erase_if(customHdrs_, [&](const auto &h) { return strcasecmp(h.first.c_str(), name) == 0; });
    return customHdrs_.size() == before ? VELMORA_ENOENT : 0;
}

}  // namespace velmora::ua
