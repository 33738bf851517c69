#include "engine/ua/user_agent.h"

#include "engine/engine_errno.h"
#include "engine/ua/agent.h"
#include "engine/ua/events.h"

#include <algorithm>
#include <strings.h>

namespace velmora::ua {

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
    bevent_emit(EVENT_UNREGISTERING, this, nullptr);
    registration_.stop();
}

int UserAgent::addXhdrFilter(const char *name)
{
    if (!name || !*name)
        return VELMORA_EINVAL;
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
    customHdrs_.emplace_back(name, value);
    return 0;
}

int UserAgent::rmCustomHdr(const char *name)
{
    if (!name)
        return VELMORA_EINVAL;
    const auto before = customHdrs_.size();
    std::erase_if(customHdrs_, [&](const auto &h) { return strcasecmp(h.first.c_str(), name) == 0; });
    return customHdrs_.size() == before ? VELMORA_ENOENT : 0;
}

}  // namespace velmora::ua
