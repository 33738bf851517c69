/*
 * Sends one BYE on a private SIP stack and reports what becomes of it. sendByeFresh creates a
 * FreshBye, whose start() builds route, TLS context, stack and request in turn. libre's callback
 * turns responses and errors into queued outcomes, and a zero-delay timer hands them to the
 * caller's handler. A lifetime timer closes the stack and reports a timeout if no final outcome
 * came. The handler may destroy the FreshBye, so delivery checks a shared flag after each call.
 */
#include "engine/ua/fresh_bye.h"

#include "engine/engine_errno.h"
#include "engine/ua/agent.h"
#include "engine/ua/libre.h"
#include "engine/ua/tls_client.h"

#include <deque>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace velmora::ua {

namespace {

// The stack sees one transaction at a time: the smallest tables do.
constexpr uint32_t kTableSize = 4;

// "sip:<host>[:<port>];transport=tls" for the next hop, whatever transport it names.
int tls_route(const std::string &nextHop, std::string *route)
{
    // Only host and port of the next hop survive: "sips:host:5061;lr" becomes
    // "sip:host:5061;transport=tls".
    struct pl text;
    pl_set_str(&text, nextHop.c_str());
    struct uri uri;
    if (nextHop.empty() || uri_decode(&uri, &text) || !pl_isset(&uri.host))
        return VELMORA_EINVAL;
    if (pl_strcasecmp(&uri.scheme, "sip") && pl_strcasecmp(&uri.scheme, "sips"))
        return VELMORA_EINVAL;
    // uri_decode gives an IPv6 host without its brackets, so they are put back; otherwise the port
    // could not be told from the address.
    const std::string host(uri.host.p, uri.host.l);
    *route = "sip:";
    *route += uri.af == AF_INET6 ? "[" + host + "]" : host;
    if (uri.port)
        *route += ":" + std::to_string(uri.port);
    *route += ";transport=tls";
    return 0;
}

// Returning false keeps sip_msg_hdr_apply going, so every matching challenge header is collected,
// not just the first.
bool collect_value(const struct sip_hdr *hdr, const struct sip_msg *, void *arg)
{
    static_cast<std::vector<std::string> *>(arg)->emplace_back(hdr->val.p, hdr->val.l);
    return false;
}

// What the sender is handed: a response, or the error of the transaction.
struct Outcome {
    int error = 0;
    bool hasResponse = false;
    engine::CleanupResponse response;
};

class FreshBye final : public engine::CleanupRequest {
public:
    explicit FreshBye(engine::CleanupResponseHandler handler) : handler_(std::move(handler))
    {
        tmr_init(&lifetime_);
        tmr_init(&deliver_);
    }

    // The flag drops first, so that a deliver() still running further up the call stack touches no
    // member afterwards. closeStack() cancels only the lifetime timer, hence the separate cancel.
    ~FreshBye() override
    {
        *alive_ = false;
        closeStack();
        tmr_cancel(&deliver_);
    }

    FreshBye(const FreshBye &) = delete;
    FreshBye &operator=(const FreshBye &) = delete;

    // Runs once per object. An early return leaves the members built so far to the destructor, so
    // the caller just drops the object.
    int start(const Agent &agent, const engine::CleanupBye &bye, uint64_t lifetimeMs)
    {
        if (bye.requestUri.empty() || agent.serverHost().empty())
            return VELMORA_EINVAL;
        int err = tls_route(bye.nextHop, &route_);
        if (err)
            return err;
        struct pl text;
        pl_set_str(&text, route_.c_str());
        if (uri_decode(&routeUri_, &text))
            return VELMORA_EINVAL;
        // the transport lives where the agent's first TLS transport does, on a port of its own
        struct sa laddr;
        if (sip_transp_laddr(agent.sip(), &laddr, SIP_TRANSP_TLS, nullptr))
            return VELMORA_EADDRNOTAVAIL;
        sa_set_port(&laddr, 0);

        if ((err = tls_client_alloc(&tls_, agent.caFile().c_str())))
            return err;
        if ((err = tls_client_set_host(tls_, agent.serverHost().c_str())))
            return err;
        // no software string: no User-Agent or Server header on anything of this stack
        if ((err = sip_alloc(&sip_, agent.dnsClient(), kTableSize, kTableSize, kTableSize, nullptr, nullptr,
                             nullptr)))
            return velmora_errno_from_native(err);
        sip_trace_attach(sip_);
        if ((err = sip_transp_add(sip_, SIP_TRANSP_TLS, &laddr, tls_)))
            return velmora_errno_from_native(err);

        // The extra byte keeps the buffer size above zero when there are no headers.
        struct mbuf *mb = mbuf_alloc(bye.headers.size() + 1);
        if (!mb)
            return VELMORA_ENOMEM;
        err = mbuf_write_mem(mb, reinterpret_cast<const uint8_t *>(bye.headers.data()), bye.headers.size());
        // Writing moved the position to the end; sip_request takes the headers from the current
        // position on.
        mb->pos = 0;
        if (!err)
            err = sip_request(&request_, sip_, true, "BYE", 3, bye.requestUri.data(),
                              static_cast<int>(bye.requestUri.size()), &routeUri_, mb, 0, nullptr,
                              &FreshBye::responseHandler, this);
        mem_deref(mb);
        if (err)
            return velmora_errno_from_native(err);
        tmr_start(&lifetime_, lifetimeMs, &FreshBye::lifetimeHandler, this);
        return 0;
    }

private:
    // Drops the stack with its transaction, connection and listening socket at once.
    void closeStack()
    {
        if (closed_)
            return;
        // Set before anything is released, so that responseHandler ignores any callback libre
        // makes during the close.
        closed_ = true;
        tmr_cancel(&lifetime_);
        // released before it completed: libre would keep it running; the forced close ends it
        request_ = static_cast<struct sip_request *>(mem_deref(request_));
        if (sip_) {
            sip_close(sip_, true);
            sip_ = static_cast<struct sip *>(mem_deref(sip_));
        }
        tls_ = static_cast<struct tls *>(mem_deref(tls_));
    }

    void push(Outcome outcome)
    {
        pending_.push_back(std::move(outcome));
        // Outcomes that arrive before the timer fires share its one run, since deliver() empties
        // the queue.
        if (!tmr_isrunning(&deliver_))
            tmr_start(&deliver_, 0, &FreshBye::deliverHandler, this);
    }

    // Hands the outcomes over in order; the handler may free this BYE.
    void deliver()
    {
        const std::shared_ptr<bool> alive = alive_;
        while (!pending_.empty()) {
            const Outcome outcome = std::move(pending_.front());
            pending_.pop_front();
            // The handler is copied, and the outcome moved out of the queue, because destroying
            // the BYE inside the call would otherwise free the function being run and its
            // argument.
            const engine::CleanupResponseHandler handler = handler_;
            if (handler)
                handler(outcome.error, outcome.hasResponse ? &outcome.response : nullptr);
            if (!*alive)
                return;
        }
    }

    static void responseHandler(int err, const struct sip_msg *msg, void *arg)
    {
        auto *self = static_cast<FreshBye *>(arg);
        if (self->closed_ || self->final_)
            return;
        Outcome outcome;
        try {
            if (!err && msg) {
                outcome.hasResponse = true;
                outcome.response.status = msg->scode;
                (void)sip_msg_hdr_apply(msg, true, SIP_HDR_WWW_AUTHENTICATE, collect_value,
                                        &outcome.response.wwwAuthenticate);
                (void)sip_msg_hdr_apply(msg, true, SIP_HDR_PROXY_AUTHENTICATE, collect_value,
                                        &outcome.response.proxyAuthenticate);
            } else {
                // No error and no message still has to end the request, so it counts as a protocol
                // error.
                outcome.error = err ? velmora_errno_from_native(err) : VELMORA_EPROTO;
            }
        } catch (const std::bad_alloc &) {
            // Drops a half-collected response, so that the sender gets ENOMEM alone and not an
            // incomplete list of challenges.
            outcome = Outcome();
            outcome.error = VELMORA_ENOMEM;
        }
        // A 180 is passed on and leaves the BYE open; a 200, a 401 or an error is final, and later
        // callbacks are ignored.
        if (outcome.error || outcome.response.status >= 200)
            self->final_ = true;
        self->push(std::move(outcome));
    }

    static void deliverHandler(void *arg) { static_cast<FreshBye *>(arg)->deliver(); }

    static void lifetimeHandler(void *arg)
    {
        auto *self = static_cast<FreshBye *>(arg);
        // After a final outcome only the stack goes, and anything still queued is left to the
        // deliver timer. Otherwise the timeout joins the queue behind earlier responses and all
        // are handed over here, for instance 180 and then ETIMEDOUT. deliver() may free self, so
        // it has to stay the last statement.
        const bool running = !self->final_;
        self->closeStack();
        if (!running)
            return;
        self->final_ = true;
        Outcome timedOut;
        timedOut.error = VELMORA_ETIMEDOUT;
        self->pending_.push_back(std::move(timedOut));
        tmr_cancel(&self->deliver_);
        self->deliver();
    }

    engine::CleanupResponseHandler handler_;
    std::string route_;     // routeUri_ points into it
    struct uri routeUri_{};
    struct tls *tls_ = nullptr;
    struct sip *sip_ = nullptr;
    struct sip_request *request_ = nullptr;  // emptied by libre when the BYE completes
    struct tmr lifetime_{};
    struct tmr deliver_{};
    std::deque<Outcome> pending_;
    bool final_ = false;   // the final response or error came
    bool closed_ = false;  // the stack is gone
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace

int FreshByeLayer::sendByeFresh(const engine::CleanupBye &bye, engine::CleanupResponseHandler handler,
                                std::unique_ptr<engine::CleanupRequest> &request)
{
    const Agent *agent = uag();
    if (!agent)
        return VELMORA_EIO;
    try {
        auto fresh = std::make_unique<FreshBye>(std::move(handler));
        // On failure the partly started BYE is destroyed on return and request is left untouched.
        if (const int err = fresh->start(*agent, bye, lifetimeMs_))
            return err;
        // Moving the pointer leaves the object where it is, which matters because the timers and
        // libre hold its address.
        request = std::move(fresh);
    } catch (const std::bad_alloc &) {
        return VELMORA_ENOMEM;
    }
    return 0;
}

}  // namespace velmora::ua
