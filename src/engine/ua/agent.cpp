#include "engine/ua/agent.h"

#include "engine/engine_errno.h"
#include "engine/velmora_baresip_testing.h"
#include "engine/ua/call.h"
#include "engine/ua/config.h"
#include "engine/ua/fresh_bye.h"
#include "engine/ua/log.h"
#include "engine/ua/tls_client.h"
#include "engine/ua/user_agent.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace velmora::ua {

namespace {

std::unique_ptr<Agent> g_agent;

constexpr uint32_t kMaxDnsServers = 4;

// Hands a response the stack received to the calls of the agent's user agents, before the
// stack acts on it.
void show_response(const uint8_t *pkt, size_t len)
{
    static constexpr char kStatusLine[] = "SIP/2.0 ";
    Agent *agent = g_agent.get();
    if (!agent || len < sizeof(kStatusLine) || std::memcmp(pkt, kStatusLine, sizeof(kStatusLine) - 1) != 0)
        return;
    struct mbuf *mb = mbuf_alloc(len);
    struct sip_msg *msg = nullptr;
    if (mb && mbuf_write_mem(mb, pkt, len) == 0) {
        mb->pos = 0;
        if (sip_msg_decode(&msg, mb) == 0) {
            for (UserAgent *ua : agent->userAgents())
                ua->responseReceived(msg);
            if (agent->responseReceived)
                agent->responseReceived(msg);
        }
    }
    mem_deref(msg);
    mem_deref(mb);
}

void trace_handler(bool tx, enum sip_transp, const struct sa *, const struct sa *,
                   const uint8_t *pkt, size_t len, void *)
{
    const auto *hooks = velmora::engine::testing::hooks();
    if (hooks && hooks->sipTrace)
        hooks->sipTrace(tx, std::string(reinterpret_cast<const char *>(pkt), len));
    if (!tx)
        show_response(pkt, len);
}

unsigned system_dns_servers(struct sa *servers, uint32_t capacity)
{
    char domain[64] = {};
    uint32_t n = capacity;
    if (dns_srv_get(domain, sizeof(domain), servers, &n))
        return 0;
    return n;
}

}  // namespace

std::vector<struct sa> local_addresses()
{
    std::vector<struct sa> usable;
    std::vector<struct sa> loopback;
    struct ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return usable;
    for (struct ifaddrs *ifa = list; ifa; ifa = ifa->ifa_next) {
        if (!ifa->ifa_addr || !(ifa->ifa_flags & IFF_UP))
            continue;
        const int family = ifa->ifa_addr->sa_family;
        if (family != AF_INET && family != AF_INET6)
            continue;
        struct sa addr;
        if (sa_set_sa(&addr, ifa->ifa_addr))
            continue;
        if (family == AF_INET6 && sa_is_linklocal(&addr))
            continue;
        auto &target = sa_is_loopback(&addr) ? loopback : usable;
        const bool known = std::any_of(target.begin(), target.end(),
                                       [&](const struct sa &a) { return sa_cmp(&a, &addr, SA_ADDR); });
        if (!known)
            target.push_back(addr);
    }
    freeifaddrs(list);
    usable.insert(usable.end(), loopback.begin(), loopback.end());
    return usable;
}

Agent::~Agent()
{
    flowGuard_.stop();
    mem_deref(filter_);
    mem_deref(eventSocket_);
    mem_deref(sessionSocket_);
    if (sip_)
        sip_close(sip_, true);
    mem_deref(sip_);
    mem_deref(tls_);
    mem_deref(dnsc_);
}

int Agent::init(const char *software)
{
    const Config *config = conf_config();
    if (!config)
        return VELMORA_EIO;
    software_ = software;
    caFile_ = config->sip.cafile;

    struct sa servers[kMaxDnsServers];
    dnsServerCount_ = system_dns_servers(servers, kMaxDnsServers);
    int err = dnsc_alloc(&dnsc_, nullptr, servers, dnsServerCount_);
    if (err)
        return velmora_errno_from_native(err);

    err = tls_client_alloc(&tls_, caFile_.c_str());
    if (err)
        return err;

    err = sip_alloc(&sip_, dnsc_, 32, 32, 32, software, nullptr, nullptr);
    if (err)
        return velmora_errno_from_native(err);
    // the calls read the answers to their re-INVITEs here: the session reports a refusal to nobody
    sip_set_trace_handler(sip_, trace_handler);
    callsBusy = [this] { return callsUnsettled(); };
    cleanupRequests = std::make_shared<FreshByeLayer>();

    localAddresses_ = local_addresses();
    err = addTransports();
    if (err)
        return err;

    // the filter listens first, so it sees every request before the sockets do
    err = sip_listen(&filter_, sip_, true, &Agent::filterRequest, this);
    if (!err)
        err = sipsess_listen(&sessionSocket_, sip_, 32, &Agent::connectHandler, this);
    if (!err)
        err = sipevent_listen(&eventSocket_, sip_, 32, 32, nullptr, nullptr);
    return velmora_errno_from_native(err);
}

namespace {

// The local address the kernel sends from towards `dst` (no packet is sent).
bool route_source(const struct sa &dst, struct sa *src)
{
    const int fd = ::socket(sa_af(&dst), SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    struct sockaddr_storage local{};
    socklen_t len = sizeof(local);
    const bool ok = ::connect(fd, &dst.u.sa, dst.len) == 0 &&
                    ::getsockname(fd, reinterpret_cast<struct sockaddr *>(&local), &len) == 0 &&
                    0 == sa_set_sa(src, reinterpret_cast<struct sockaddr *>(&local));
    ::close(fd);
    return ok;
}

}  // namespace

int Agent::addTransports()
{
    // libre writes the first transport of a family into Via and Contact whatever address a
    // connection leaves from: put the one the server is reached from first, so that the
    // server can send back along the address it registered
    std::vector<struct sa> ordered = localAddresses_;
    struct sa source;
    if (hasServerAddress_ && route_source(serverAddress_, &source)) {
        std::stable_partition(ordered.begin(), ordered.end(),
                              [&](const struct sa &a) { return sa_cmp(&a, &source, SA_ADDR); });
    }
    int added = 0;
    int lastErr = 0;
    for (const struct sa &address : ordered) {
        struct sa laddr = address;
        sa_set_port(&laddr, 0);
        const int err = sip_transp_add(sip_, SIP_TRANSP_TLS, &laddr, tls_);
        if (err) {
            char text[64];
            re_snprintf(text, sizeof(text), "%j", &laddr);
            warning("uag: no transport on %s: %d\n", text, err);
            lastErr = err;
            continue;
        }
        ++added;
    }
    if (!added)
        return lastErr ? velmora_errno_from_native(lastErr) : VELMORA_EADDRNOTAVAIL;
    return 0;
}

int Agent::setServerHost(const std::string &host)
{
    if (host == serverHost_)
        return 0;
    int err = tls_client_set_host(tls_, host.c_str());
    if (err)
        return err;
    serverHost_ = host;
    hasFlowPeer_ = false;
    flowGuard_.stop();
    hasServerAddress_ = 0 == sa_set_str(&serverAddress_, host.c_str(), 9);  // any port: only the route counts
    // connections verified for the previous host must not carry the new account, and the
    // transports follow the route to the new one
    sip_transp_flush(sip_);
    return addTransports();
}

void Agent::setFlowPeer(const struct sa *peer)
{
    if (!peer) {
        hasFlowPeer_ = false;
        return;
    }
    flowPeer_ = *peer;
    hasFlowPeer_ = true;
}

bool Agent::syncLocalAddresses()
{
    const std::vector<struct sa> now = local_addresses();
    auto contains = [](const std::vector<struct sa> &list, const struct sa &a) {
        return std::any_of(list.begin(), list.end(),
                           [&](const struct sa &b) { return sa_cmp(&a, &b, SA_ADDR); });
    };
    bool changed = false;
    for (const struct sa &a : now) {
        if (!contains(localAddresses_, a)) {
            localAddresses_.push_back(a);
            changed = true;
        }
    }
    const std::size_t before = localAddresses_.size();
    std::erase_if(localAddresses_, [&](const struct sa &a) { return !contains(now, a); });
    return changed || before != localAddresses_.size();
}

void Agent::refreshDns()
{
    struct sa servers[kMaxDnsServers];
    const unsigned n = system_dns_servers(servers, kMaxDnsServers);
    if (0 == dnsc_srv_set(dnsc_, servers, n))
        dnsServerCount_ = n;
}

int Agent::resetTransports(bool reg, bool reinvite)
{
    if (callsBusy && callsBusy())
        return VELMORA_EAGAIN;
    sip_transp_flush(sip_);
    hasFlowPeer_ = false;
    flowGuard_.stop();
    // the old flow's binding is replaced by the REGISTER below, not unregistered first
    if (reg) {
        for (UserAgent *ua : userAgents_)
            ua->dropRegistrationFlow();
    }
    int err = addTransports();
    if (err)
        return err;
    if (reg) {
        for (UserAgent *ua : userAgents_) {
            if (ua->isRegistering()) {
                const int e = ua->registerNow();
                if (e)
                    err = e;
            }
        }
    }
    if (reinvite && transportsReset)
        transportsReset();
    return err;
}

bool Agent::callsUnsettled() const
{
    for (const UserAgent *ua : userAgents_) {
        for (const auto &call : ua->calls()) {
            if (call_unsettled(call->state(), velmora_call_transfer_pending(call.get()), call->refreshAllowed(),
                               call->sdpChangeAllowed()))
                return true;
        }
    }
    return false;
}

bool Agent::overFlow(const struct sip_msg *msg) const
{
    return msg->tp == SIP_TRANSP_TLS && hasFlowPeer_ && sa_cmp(&msg->src, &flowPeer_, SA_ALL);
}

namespace {

// An INVITE that libre's parser lets through although it lacks what every request carries
// (Via, From, To, Call-ID, CSeq) or whose CSeq names another method.
bool malformed_invite(const struct sip_msg *msg)
{
    return !pl_isset(&msg->via.sentby) || !pl_isset(&msg->from.auri) || !pl_isset(&msg->to.auri) ||
           !pl_isset(&msg->callid) || !pl_isset(&msg->cseq.met) || pl_strcmp(&msg->cseq.met, "INVITE") != 0;
}

}  // namespace

bool Agent::filterRequest(const struct sip_msg *msg, void *arg)
{
    auto *self = static_cast<Agent *>(arg);
    if (self->overFlow(msg)) {
        if (pl_strcmp(&msg->met, "INVITE") || !malformed_invite(msg))
            return false;
        // stateless: there is no transaction to match it with
        (void)sip_reply(self->sip_, msg, 400, "Bad Request");
        return true;
    }
    // not from our outbound proxy: a call is refused outright, anything else is dropped
    if (!pl_strcmp(&msg->met, "INVITE"))
        (void)sip_treply(nullptr, self->sip_, msg, 403, "Forbidden");
    return true;  // consumed
}

void Agent::connectHandler(const struct sip_msg *msg, void *arg)
{
    auto *self = static_cast<Agent *>(arg);
    // one account per agent: its user agent takes every call
    if (!self->userAgents_.empty()) {
        self->userAgents_.front()->handleIncoming(msg);
        return;
    }
    (void)sip_treply(nullptr, self->sip_, msg, 480, "Temporarily Unavailable");
}

int uag_init(const char *software, bool udp, bool tcp, bool tls)
{
    if (g_agent)
        return VELMORA_EALREADY;
    if (!software || !tls)
        return VELMORA_EINVAL;
    if (udp || tcp)
        return VELMORA_EPROTONOSUPPORT;
    std::unique_ptr<Agent> agent(new Agent());
    const int err = agent->init(software);
    if (err)
        return err;
    g_agent = std::move(agent);
    return 0;
}

void uag_close()
{
    g_agent.reset();
}

Agent *uag()
{
    return g_agent.get();
}

void sip_trace_attach(struct sip *sip)
{
    if (const auto *hooks = velmora::engine::testing::hooks(); sip && hooks && hooks->sipTrace)
        sip_set_trace_handler(sip, trace_handler);
}

}  // namespace velmora::ua
