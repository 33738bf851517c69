/*
 * Gives a call its RTP and RTCP sockets and decides which implementation supplies them.
 * call_media_alloc() tries the installed factory, then the driver's, then the built-in media,
 * which binds its sockets before the caller receives it. From then on packets are counted, whether
 * the audio is started or not, and parameters must have been applied before it can start. The two
 * factories are the state shared by all calls and sit behind one lock; the rest belongs to a
 * single media object.
 */
#include "engine/ua/call_media.h"

#include "engine/engine_errno.h"
#include "engine/ua/rtp_retire.h"

#include <cstring>
#include <mutex>
#include <netinet/in.h>

namespace velmora::ua {

namespace {

constexpr uint16_t kMinPort = 10000;
constexpr uint16_t kMaxPort = 49999;

std::mutex g_factoryLock;
CallMediaFactory g_factory;
CallMediaFactory g_driverFactory;

class BasicMedia : public CallMedia {
public:
    explicit BasicMedia(CallMediaEvents &events) : events_(events) {}
    ~BasicMedia() override
    {
        // The retirement was attached to this socket, so it goes first, while the socket still
        // exists.
        retirement_.reset();
        mem_deref(rtp_);
    }

    int open(const struct sa &laddr)
    {
        // The port is cleared on a copy, so the caller's address stays as it was and the socket's
        // port comes from the range above.
        struct sa ip = laddr;
        sa_set_port(&ip, 0);
        // The socket keeps `this` as its handler argument, so the object must not move; it lives
        // on the heap from the start.
        const int err = rtp_listen(&rtp_, IPPROTO_UDP, &ip, kMinPort, kMaxPort, true,
                                   &BasicMedia::rtpHandler, &BasicMedia::rtcpHandler, this);
        if (err)
            return velmora_errno_from_native(err);
        // a socket whose receive path died is retired, not polled again
        return RtpRetirement::attach(&retirement_, rtp_);
    }

    const struct sa &localRtp() const override { return *rtp_local(rtp_); }

    int update(const MediaParams &params) override
    {
        if (!sa_isset(&params.remoteRtp, SA_ALL) || params.payloadType < 0)
            return VELMORA_EINVAL;
        // Must be computed before params_ is overwritten. Only the RTCP address matters, because
        // this media sends no RTP: a changed remoteRtp alone restarts nothing.
        const bool peerMoved = hasParams_ && !sa_cmp(&params_.remoteRtcp, &params.remoteRtcp, SA_ALL);
        params_ = params;
        hasParams_ = true;
        if (started_ && peerMoved)
            startRtcp();
        return 0;
    }

    int start() override
    {
        if (!hasParams_)
            return VELMORA_EINVAL;
        if (started_)
            return 0;
        started_ = true;
        // Cleared on each real start, so a stop() and a new start() report the peer's first packet
        // again.
        established_ = false;
        startRtcp();
        return 0;
    }

    void stop() override { started_ = false; }
    bool started() const override { return started_; }
    void setMuted(bool muted) override { muted_ = muted; }
    bool muted() const override { return muted_; }

    int sendDigit(int key) override
    {
        if (key != kKeyRelease && !call_media_valid_key(key))
            return VELMORA_EINVAL;
        if (hasParams_ && params_.televPayloadType < 0)
            return VELMORA_ENOTSUP;
        return 0;
    }

    std::uint64_t packetsReceived() const override { return received_; }

private:
    void startRtcp()
    {
        if (sa_isset(&params_.remoteRtcp, SA_ALL))
            rtcp_start(rtp_, "velmora", &params_.remoteRtcp);
    }

    static void rtpHandler(const struct sa *, const struct rtp_header *, struct mbuf *, void *arg)
    {
        auto *self = static_cast<BasicMedia *>(arg);
        ++self->received_;
        if (!self->started_ || self->established_)
            return;
        // Set before the event is raised, so later packets of the same run don't raise it again.
        self->established_ = true;
        self->events_.mediaEstablished();
    }

    static void rtcpHandler(const struct sa *, struct rtcp_msg *, void *arg) { ++static_cast<BasicMedia *>(arg)->received_; }

    CallMediaEvents &events_;
    struct rtp_sock *rtp_ = nullptr;
    std::unique_ptr<RtpRetirement> retirement_;
    MediaParams params_;
    bool hasParams_ = false;
    bool started_ = false;
    bool established_ = false;
    bool muted_ = false;
    std::uint64_t received_ = 0;
};

}  // namespace

bool call_media_valid_key(int key)
{
    // The lower bound matters: strchr() also finds the terminating NUL, so key 0 would otherwise
    // pass as a key.
    return key > 0 && key < 128 && std::strchr("0123456789*#ABCD", key) != nullptr;
}

int call_media_basic_alloc(std::unique_ptr<CallMedia> *out, const struct sa &laddr, CallMediaEvents &events)
{
    if (!out)
        return VELMORA_EINVAL;
    auto media = std::make_unique<BasicMedia>(events);
    // On failure the half-opened media is destroyed here and *out keeps what it held.
    if (const int err = media->open(laddr))
        return err;
    *out = std::move(media);
    return 0;
}

void call_media_set_factory(CallMediaFactory factory)
{
    std::lock_guard<std::mutex> lock(g_factoryLock);
    g_factory = std::move(factory);
}

void call_media_set_driver_factory(CallMediaFactory factory)
{
    std::lock_guard<std::mutex> lock(g_factoryLock);
    g_driverFactory = std::move(factory);
}

int call_media_alloc(std::unique_ptr<CallMedia> *out, const struct sa &laddr, CallMediaEvents &events)
{
    CallMediaFactory factory;
    {
        std::lock_guard<std::mutex> lock(g_factoryLock);
        // Copied under the lock and called after it is released: a factory that itself calls one
        // of the setters would otherwise block on this non-recursive mutex.
        factory = g_factory ? g_factory : g_driverFactory;
    }
    return factory ? factory(out, laddr, events) : call_media_basic_alloc(out, laddr, events);
}

}  // namespace velmora::ua
