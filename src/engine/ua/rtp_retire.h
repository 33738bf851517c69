// Retirement of dead RTP and RTCP sockets.
//
// libre polls a UDP socket until it is freed and hands every receive error but EAGAIN to the
// socket's error handler; a socket whose network went away can report the same error on every
// pass of the loop. This guard gives both sockets of an RTP socket an error handler and a
// receive helper. A receive path that reports ENOTCONN or ESHUTDOWN, or a read of 0 bytes
// whose source address is empty (taken as ENOTCONN), retires that socket once: it is taken out
// of the loop's polling for good (its descriptor stays open until the RTP socket is freed),
// the warning "udp: velmora-udp-receive-retired: <error>" is written, and the owner's handler
// is told once, with retired set. Other errors reach the owner's handler as they come, and
// the socket stays polled. A zero-length datagram from a real source is an ordinary packet.
//
// SIP thread only.
#pragma once

#include "engine/ua/libre.h"

#include <functional>
#include <memory>

namespace velmora::ua {

class RtpRetirement {
public:
    enum class Socket { Rtp = 0, Rtcp = 1 };
    // (socket, engine error number, the error retired the socket).
    using ErrorHandler = std::function<void(Socket socket, int err, bool retired)>;

    // Guards the RTP socket's UDP sockets (RTCP only when it has one); `onError` may be empty.
    // EINVAL without a socket, EALREADY when it is guarded already, ENOMEM. Free the guard
    // before the RTP socket.
    static int attach(std::unique_ptr<RtpRetirement> *out, struct rtp_sock *rtp, ErrorHandler onError = nullptr);
    ~RtpRetirement();
    RtpRetirement(const RtpRetirement &) = delete;
    RtpRetirement &operator=(const RtpRetirement &) = delete;

    // 0 while the socket is live, else the engine error number that retired it.
    int retiredError(Socket socket) const;

private:
    struct Slot {
        RtpRetirement *owner = nullptr;
        Socket socket = Socket::Rtp;
        struct udp_sock *udp = nullptr;
        struct udp_helper *helper = nullptr;
        int retired = 0;
    };

    RtpRetirement(struct rtp_sock *rtp, ErrorHandler onError);
    int guard(Slot &slot, Socket socket, struct udp_sock *udp, udp_error_h *errorHandler);
    void error(Slot &slot, int nativeErr);
    void retire(Slot &slot, int nativeErr);
    static RtpRetirement *find(const void *rtp);
    static void rtpError(int err, void *arg);
    static void rtcpError(int err, void *arg);
    static bool receiveHelper(struct sa *src, struct mbuf *mb, void *arg);
    static bool sendHelper(int *err, struct sa *dst, struct mbuf *mb, void *arg);

    struct rtp_sock *rtp_;
    ErrorHandler onError_;
    Slot slots_[2];
};

}  // namespace velmora::ua
