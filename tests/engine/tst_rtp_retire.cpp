// Retirement of RTP and RTCP sockets on libre's own loop. Linux never reports ENOTCONN on a
// UDP socket, so the tests put a real socket that does under the guarded descriptor: an
// unconnected stream socket (every read: ENOTCONN) or one whose peer closed (every read:
// 0 bytes from an empty address). Left polled, either makes the loop spin on it; retired, the
// owner hears of it once and the descriptor is out of the loop's epoll set.
#include "engine/engine_errno.h"
#include "engine/ua/libre.h"
#include "engine/ua/rtp_retire.h"
#include "support/private_network.h"

#include <QTest>

#include <dirent.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using velmora::ua::RtpRetirement;
using Socket = RtpRetirement::Socket;

Q_DECLARE_METATYPE(RtpRetirement::Socket)

namespace {

// "rtp 57 retired": what the owner's handler heard.
QString report(Socket socket, int err, bool retired)
{
    return QStringLiteral("%1 %2 %3").arg(socket == Socket::Rtp ? "rtp" : "rtcp").arg(err).arg(retired ? "retired" : "live");
}

// Runs libre's loop for `ms` (the loop of this thread).
void runLoop(uint64_t ms)
{
    struct tmr stop;
    tmr_init(&stop);
    tmr_start(&stop, ms, [](void *) { re_cancel(); }, nullptr);
    (void)re_main(nullptr);
    tmr_cancel(&stop);
}

// What the loop writes to standard output (the user agent's warnings) while it runs for `ms`.
QString runLoopCapturing(uint64_t ms)
{
    std::fflush(stdout);
    FILE *capture = std::tmpfile();
    const int saved = ::dup(STDOUT_FILENO);
    ::dup2(::fileno(capture), STDOUT_FILENO);
    runLoop(ms);
    std::fflush(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    std::rewind(capture);
    QByteArray out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), capture)) > 0)
        out.append(buf, qsizetype(n));
    std::fclose(capture);
    return QString::fromUtf8(out);
}

// True while `fd` (the file behind it now) is in an epoll set of this process.
bool polled(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return false;
    bool found = false;
    DIR *dir = opendir("/proc/self/fd");
    if (!dir)
        return false;
    while (struct dirent *e = readdir(dir)) {
        char path[300], link[300];
        std::snprintf(path, sizeof(path), "/proc/self/fd/%s", e->d_name);
        const ssize_t n = readlink(path, link, sizeof(link) - 1);
        if (n <= 0)
            continue;
        link[n] = '\0';
        if (!std::strstr(link, "eventpoll"))
            continue;
        std::snprintf(path, sizeof(path), "/proc/self/fdinfo/%s", e->d_name);
        FILE *info = std::fopen(path, "r");
        if (!info)
            continue;
        char line[512];
        while (std::fgets(line, sizeof(line), info)) {
            int tfd = -1;
            unsigned long ino = 0;
            const char *inoText = std::strstr(line, "ino:");
            if (std::sscanf(line, "tfd: %d", &tfd) == 1 && inoText && std::sscanf(inoText, "ino:%lx", &ino) == 1 &&
                tfd == fd && ino == static_cast<unsigned long>(st.st_ino))
                found = true;
        }
        std::fclose(info);
    }
    closedir(dir);
    return found;
}

sockaddr_in loopback(uint16_t port = 0)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

// A stream socket whose every read reports ENOTCONN.
int unconnectedStream()
{
    return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

// A connected stream socket whose peer has closed: every read gives 0 bytes, no address.
int closedStream()
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback();
    socklen_t len = sizeof(a);
    if (::bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0 || ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
        ::close(listener);
        return -1;
    }
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(s, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0) {
        ::close(s);
        ::close(listener);
        return -1;
    }
    const int accepted = ::accept(listener, nullptr, nullptr);
    ::close(accepted);
    ::close(listener);
    return s;
}

struct RtpFixture {
    RtpFixture()
    {
        struct sa ip;
        sa_set_str(&ip, "127.0.0.1", 0);
        err = rtp_listen(&rtp, IPPROTO_UDP, &ip, 20000, 40000, true, &RtpFixture::onRtp, &RtpFixture::onRtcp, this);
        if (!err)
            err = RtpRetirement::attach(&guard, rtp, [this](Socket s, int e, bool r) { reports.append(report(s, e, r)); });
    }
    ~RtpFixture()
    {
        guard.reset();
        mem_deref(rtp);
    }

    struct udp_sock *udp(Socket s) const
    {
        return static_cast<struct udp_sock *>(s == Socket::Rtp ? rtp_sock(rtp) : rtcp_sock(rtp));
    }
    int fd(Socket s) const { return udp_sock_fd(udp(s), AF_INET); }
    uint16_t port(Socket s) const { return sa_port(rtp_local(rtp)) + (s == Socket::Rtcp ? 1 : 0); }

    // Puts `replacement` under the socket's descriptor and lets the loop poll it.
    bool replaceSocket(Socket s, int replacement)
    {
        if (replacement < 0)
            return false;
        udp_thread_detach(udp(s));
        const bool ok = ::dup2(replacement, fd(s)) >= 0;
        ::close(replacement);
        return ok && udp_thread_attach(udp(s)) == 0;
    }

    static void onRtp(const struct sa *, const struct rtp_header *, struct mbuf *, void *arg)
    {
        ++static_cast<RtpFixture *>(arg)->rtpPackets;
    }
    static void onRtcp(const struct sa *, struct rtcp_msg *, void *arg) { ++static_cast<RtpFixture *>(arg)->rtcpPackets; }

    int err = 0;
    struct rtp_sock *rtp = nullptr;
    std::unique_ptr<RtpRetirement> guard;
    QStringList reports;
    int rtpPackets = 0;
    int rtcpPackets = 0;
};

// Sends one RTP packet (PCMA, 160 bytes of payload) to the port, from `fromFd` or a socket
// of its own.
void sendRtp(uint16_t port, int fromFd = -1)
{
    uint8_t packet[12 + 160] = {0x80, 8, 0, 1, 0, 0, 0, 160, 1, 2, 3, 4};
    std::memset(packet + 12, 0xd5, 160);
    const int s = fromFd >= 0 ? fromFd : ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_in to = loopback(port);
    QCOMPARE(::sendto(s, packet, sizeof(packet), 0, reinterpret_cast<const sockaddr *>(&to), sizeof(to)),
             ssize_t(sizeof(packet)));
    if (fromFd < 0)
        ::close(s);
}

// An RTCP receiver report with no blocks.
void sendRtcp(uint16_t port)
{
    const uint8_t rr[8] = {0x80, 201, 0, 1, 0x12, 0x34, 0x56, 0x78};
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_in to = loopback(port);
    QCOMPARE(::sendto(s, rr, sizeof(rr), 0, reinterpret_cast<const sockaddr *>(&to), sizeof(to)), ssize_t(sizeof(rr)));
    ::close(s);
}

}  // namespace

class TstRtpRetire : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QCOMPARE(libre_init(), 0); }
    void cleanupTestCase() { libre_close(); }

    void retiresADeadReceivePathOnce_data()
    {
        QTest::addColumn<Socket>("socket");
        QTest::addColumn<bool>("emptyRead");
        QTest::newRow("rtp not connected") << Socket::Rtp << false;
        QTest::newRow("rtp empty read") << Socket::Rtp << true;
        QTest::newRow("rtcp not connected") << Socket::Rtcp << false;
        QTest::newRow("rtcp empty read") << Socket::Rtcp << true;
    }

    void retiresADeadReceivePathOnce()
    {
        QFETCH(Socket, socket);
        QFETCH(bool, emptyRead);
        const Socket other = socket == Socket::Rtp ? Socket::Rtcp : Socket::Rtp;
        RtpFixture f;
        QCOMPARE(f.err, 0);
        QVERIFY(polled(f.fd(socket)));
        QVERIFY(f.replaceSocket(socket, emptyRead ? closedStream() : unconnectedStream()));
        QVERIFY(polled(f.fd(socket)));

        // the descriptor stays ready for reading (or hung up) all the time
        const QString warnings = runLoopCapturing(150);
        QCOMPARE(f.reports, QStringList{report(socket, VELMORA_ENOTCONN, true)});
        QCOMPARE(warnings, QStringLiteral("udp: velmora-udp-receive-retired: %1\n").arg(std::strerror(ENOTCONN)));
        QCOMPARE(f.guard->retiredError(socket), int(VELMORA_ENOTCONN));
        QVERIFY(!polled(f.fd(socket)));
        QVERIFY(f.fd(socket) >= 0);  // open until the socket goes

        // the other socket of the pair is still served
        QCOMPARE(f.guard->retiredError(other), 0);
        QVERIFY(polled(f.fd(other)));
        if (other == Socket::Rtp)
            sendRtp(f.port(other));
        else
            sendRtcp(f.port(other));
        runLoop(50);
        QCOMPARE(other == Socket::Rtp ? f.rtpPackets : f.rtcpPackets, 1);
        QCOMPARE(f.reports.size(), 1);
    }

    // A datagram of 0 bytes has a source: an ordinary packet, nothing retired.
    void emptyDatagramIsAPacket()
    {
        RtpFixture f;
        QCOMPARE(f.err, 0);
        const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const sockaddr_in to = loopback(f.port(Socket::Rtp));
        QCOMPARE(::sendto(s, "", 0, 0, reinterpret_cast<const sockaddr *>(&to), sizeof(to)), ssize_t(0));
        ::close(s);
        runLoop(50);
        QVERIFY(f.reports.isEmpty());
        QCOMPARE(f.guard->retiredError(Socket::Rtp), 0);
        QVERIFY(polled(f.fd(Socket::Rtp)));
        sendRtp(f.port(Socket::Rtp));
        runLoop(50);
        QCOMPARE(f.rtpPackets, 1);
    }

    // A refused send (ICMP port unreachable on the connected socket) reaches the owner but
    // does not retire: the socket keeps receiving.
    void otherErrorsKeepTheSocket()
    {
        RtpFixture f;
        QCOMPARE(f.err, 0);
        // a port nobody listens on, which becomes the peer
        const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in peer = loopback();
        socklen_t len = sizeof(peer);
        QCOMPARE(::bind(probe, reinterpret_cast<sockaddr *>(&peer), sizeof(peer)), 0);
        QCOMPARE(::getsockname(probe, reinterpret_cast<sockaddr *>(&peer), &len), 0);
        ::close(probe);
        struct sa dst;
        sa_set_str(&dst, "127.0.0.1", ntohs(peer.sin_port));
        QCOMPARE(udp_connect(f.udp(Socket::Rtp), &dst), 0);
        struct mbuf *mb = mbuf_alloc(16);
        (void)mbuf_write_str(mb, "ping");
        mb->pos = 0;
        QCOMPARE(udp_send(f.udp(Socket::Rtp), &dst, mb), 0);
        mem_deref(mb);
        runLoop(100);
        QCOMPARE(f.reports, QStringList{report(Socket::Rtp, VELMORA_ECONNREFUSED, false)});
        QCOMPARE(f.guard->retiredError(Socket::Rtp), 0);
        QVERIFY(polled(f.fd(Socket::Rtp)));

        // the peer comes up and sends: received
        const int sender = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        QCOMPARE(::bind(sender, reinterpret_cast<sockaddr *>(&peer), sizeof(peer)), 0);
        sendRtp(f.port(Socket::Rtp), sender);
        ::close(sender);
        runLoop(50);
        QCOMPARE(f.rtpPackets, 1);
    }

    void attachRefusesTwiceAndNothing()
    {
        RtpFixture f;
        QCOMPARE(f.err, 0);
        std::unique_ptr<RtpRetirement> second;
        QCOMPARE(RtpRetirement::attach(&second, f.rtp), int(VELMORA_EALREADY));
        QCOMPARE(RtpRetirement::attach(&second, nullptr), int(VELMORA_EINVAL));
        QVERIFY(!second);
        // once the first guard is gone, the socket can be guarded again
        f.guard.reset();
        QCOMPARE(RtpRetirement::attach(&second, f.rtp), 0);
        second.reset();
    }
};

VELMORA_ISOLATED_NETWORK_TEST_MAIN(TstRtpRetire)
#include "tst_rtp_retire.moc"
