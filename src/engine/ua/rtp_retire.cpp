#include "engine/ua/rtp_retire.h"

#include "engine/engine_errno.h"
#include "engine/ua/log.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace velmora::ua {

namespace {

// Helpers see a datagram before the RTP code does; this one only looks, so any layer works.
constexpr int kHelperLayer = 0;

// libre calls a UDP socket's error handler with the argument of its receive handler, which is
// the RTP socket for both of its UDP sockets: the guards are found through it.
std::mutex g_lock;
std::vector<RtpRetirement *> g_guards;

bool retires(int nativeErr)
{
    return nativeErr == ENOTCONN || nativeErr == ESHUTDOWN;
}

}  // namespace

RtpRetirement::RtpRetirement(struct rtp_sock *rtp, ErrorHandler onError) : rtp_(rtp), onError_(std::move(onError)) {}

int RtpRetirement::attach(std::unique_ptr<RtpRetirement> *out, struct rtp_sock *rtp, ErrorHandler onError)
{
    if (!out || !rtp || !rtp_sock(rtp))
        return VELMORA_EINVAL;
    std::unique_ptr<RtpRetirement> guard(new (std::nothrow) RtpRetirement(rtp, std::move(onError)));
    if (!guard)
        return VELMORA_ENOMEM;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        if (std::any_of(g_guards.begin(), g_guards.end(), [&](const RtpRetirement *g) { return g->rtp_ == rtp; }))
            return VELMORA_EALREADY;
        g_guards.push_back(guard.get());
    }
    int err = guard->guard(guard->slots_[0], Socket::Rtp, static_cast<struct udp_sock *>(rtp_sock(rtp)),
                           &RtpRetirement::rtpError);
    if (!err) {
        if (auto *rtcp = static_cast<struct udp_sock *>(rtcp_sock(rtp)))
            err = guard->guard(guard->slots_[1], Socket::Rtcp, rtcp, &RtpRetirement::rtcpError);
    }
    if (err)
        return err;  // the guard's destructor undoes what was set up
    *out = std::move(guard);
    return 0;
}

RtpRetirement::~RtpRetirement()
{
    for (Slot &slot : slots_) {
        if (!slot.udp)
            continue;
        udp_error_handler_set(slot.udp, nullptr);
        mem_deref(slot.helper);
    }
    std::lock_guard<std::mutex> lock(g_lock);
    std::erase(g_guards, this);
}

int RtpRetirement::guard(Slot &slot, Socket socket, struct udp_sock *udp, udp_error_h *errorHandler)
{
    slot.owner = this;
    slot.socket = socket;
    slot.udp = udp;
    const int err = udp_register_helper(&slot.helper, udp, kHelperLayer, &RtpRetirement::sendHelper,
                                        &RtpRetirement::receiveHelper, &slot);
    if (err)
        return velmora_errno_from_native(err);
    udp_error_handler_set(udp, errorHandler);
    return 0;
}

int RtpRetirement::retiredError(Socket socket) const
{
    return slots_[static_cast<int>(socket)].retired;
}

RtpRetirement *RtpRetirement::find(const void *rtp)
{
    std::lock_guard<std::mutex> lock(g_lock);
    for (RtpRetirement *guard : g_guards) {
        if (guard->rtp_ == rtp)
            return guard;
    }
    return nullptr;
}

void RtpRetirement::retire(Slot &slot, int nativeErr)
{
    if (slot.retired)
        return;
    slot.retired = velmora_errno_from_native(nativeErr);
    // no more polling; the descriptor is closed with the socket
    udp_thread_detach(slot.udp);
    warning("udp: velmora-udp-receive-retired: %s\n", std::strerror(nativeErr));
}

void RtpRetirement::error(Slot &slot, int nativeErr)
{
    if (slot.retired)
        return;
    const bool retired = retires(nativeErr);
    if (retired)
        retire(slot, nativeErr);
    if (onError_)
        onError_(slot.socket, velmora_errno_from_native(nativeErr), retired);
}

void RtpRetirement::rtpError(int err, void *arg)
{
    if (RtpRetirement *guard = find(arg))
        guard->error(guard->slots_[0], err);
}

void RtpRetirement::rtcpError(int err, void *arg)
{
    if (RtpRetirement *guard = find(arg))
        guard->error(guard->slots_[1], err);
}

bool RtpRetirement::receiveHelper(struct sa *src, struct mbuf *mb, void *arg)
{
    auto *slot = static_cast<Slot *>(arg);
    if (slot->retired)
        return true;
    if (mbuf_get_left(mb) > 0 || (src && src->len > 0))
        return false;  // an ordinary packet, also when it is empty
    // the receive path reports an end, not a datagram
    slot->owner->error(*slot, ENOTCONN);
    return true;
}

bool RtpRetirement::sendHelper(int *, struct sa *, struct mbuf *, void *)
{
    return false;
}

}  // namespace velmora::ua
