#include "engine/ua/flow_guard.h"

#include "engine/ua/log.h"

#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <string_view>

namespace velmora::ua {

namespace {

// The head of libre 1.1.0's connection record (struct sip_conn in src/sip/transp.c), up to the
// fields the guard reads; watch() checks it against the message before trusting it.
struct SipConnHead {
    struct le he;
    struct list ql;
    struct list kal;
    struct tmr tmr;
    struct tmr tmr_ka;
    struct sa laddr;
    struct sa paddr;
    struct tls_conn *sc;
    struct tcp_conn *tc;
    struct mbuf *mb;
    struct sip *sip;
};

// The most libre buffers of a connection before it gives up on it.
constexpr std::size_t kBufferMax = 65536;

// Below the TLS layer (0) of libre's SIP transport: the helper sees every segment that arrives.
constexpr int kHelperLayer = -1;

// Drops every reference to the helper: ours, and libre's while the connection still holds it
// (then the last one unlinks it from the connection).
void release_helper(struct tcp_helper *helper)
{
    if (!helper)
        return;
    for (uint32_t n = mem_nrefs(helper); n > 0; --n)
        mem_deref(helper);
}

bool start_line_valid(std::string_view line)
{
    while (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    // "<token> <token> <rest>", as libre reads it
    const std::size_t first = line.find(' ');
    if (first == 0 || first == std::string_view::npos)
        return false;
    const std::size_t second = line.find(' ', first + 1);
    if (second == first + 1 || second == std::string_view::npos)
        return false;
    const std::string_view tokens = line.substr(0, second);
    return tokens.find_first_of("\t\r") == std::string_view::npos && line.find('\r') == std::string_view::npos;
}

}  // namespace

bool sip_stream_misframed(const uint8_t *data, std::size_t size)
{
    if (!data || size == 0)
        return false;
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const std::size_t eol = text.find('\n');
    if (eol == std::string_view::npos)
        return false;  // a start line still arriving (libre closes past its limit itself)
    if (!start_line_valid(text.substr(0, eol)))
        return true;
    std::size_t headersEnd = text.find("\r\n\r\n");
    if (headersEnd == std::string_view::npos)
        return false;  // headers still arriving
    headersEnd += 4;

    struct mbuf *mb = mbuf_alloc(headersEnd);
    if (!mb)
        return false;
    (void)mbuf_write_mem(mb, data, headersEnd);
    mb->pos = 0;
    struct sip_msg *msg = nullptr;
    const int err = sip_msg_decode(&msg, mb);
    mem_deref(mb);
    if (err)
        return true;
    bool misframed = false;
    if (msg->clen.p) {
        // a length that is no number, or more than libre would ever hold
        const struct pl &clen = msg->clen;
        const bool digits = clen.l > 0 && std::all_of(clen.p, clen.p + clen.l, [](char c) { return c >= '0' && c <= '9'; });
        misframed = !digits || clen.l > 6 || pl_u32(&clen) > kBufferMax - std::min(headersEnd, kBufferMax);
    }
    mem_deref(msg);
    return misframed;
}

FlowGuard::FlowGuard()
{
    tmr_init(&timer_);
}

FlowGuard::~FlowGuard()
{
    stop();
}

void FlowGuard::watch(const struct sip_msg *msg, struct sip *sip)
{
    if (!msg || !msg->sock || msg->tp != SIP_TRANSP_TLS || !sip)
        return;
    if (msg->sock == conn_)
        return;
    const auto *conn = static_cast<const SipConnHead *>(msg->sock);
    if (conn->sip != sip || !conn->sc || !conn->tc || !sa_cmp(&conn->paddr, &msg->src, SA_ALL) ||
        !sa_cmp(&conn->laddr, &msg->dst, SA_ALL)) {
        static bool warned = false;
        if (!warned)
            warning("flow: the connection is not laid out as expected; not guarded\n");
        warned = true;
        return;
    }
    stop();
    if (tcp_register_helper(&helper_, conn->tc, kHelperLayer, nullptr, nullptr, &FlowGuard::receiveHelper, this)) {
        helper_ = nullptr;
        warning("flow: cannot watch the connection; not guarded\n");
        return;
    }
    mem_ref(helper_);
    conn_ = mem_ref(msg->sock);
    // what arrived with the response itself, once libre has read it
    tmr_start(&timer_, 0, &FlowGuard::checkHandler, this);
}

void FlowGuard::stop()
{
    tmr_cancel(&timer_);
    release_helper(helper_);
    helper_ = nullptr;
    conn_ = mem_deref(conn_);
}

bool FlowGuard::receiveHelper(int *, struct mbuf *, bool *, void *arg)
{
    // libre reads the bytes after its helpers: check once it has, in this pass of the loop
    auto *self = static_cast<FlowGuard *>(arg);
    tmr_start(&self->timer_, 0, &FlowGuard::checkHandler, self);
    return false;  // not ours to consume
}

void FlowGuard::checkHandler(void *arg)
{
    static_cast<FlowGuard *>(arg)->check();
}

void FlowGuard::check()
{
    const auto *conn = static_cast<const SipConnHead *>(conn_);
    if (!conn || !conn->tc) {
        stop();  // closed: libre released its connection
        return;
    }
    const struct mbuf *mb = conn->mb;
    if (mb && sip_stream_misframed(mbuf_buf(mb), mbuf_get_left(mb))) {
        warning("flow: unframeable data on the flow; closing it\n");
        // libre reads the end of the stream at once and closes the connection itself
        (void)::shutdown(tcp_conn_fd(conn->tc), SHUT_RDWR);
        stop();
    }
}

}  // namespace velmora::ua
