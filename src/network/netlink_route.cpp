/*
 * Reads the kernel's link, address and route state over two rtnetlink sockets and turns it into a
 * Snapshot. Messages on the event socket are read and thrown away; the state itself comes from a
 * dump on the second socket. dump() repeats dumpOnce() while the kernel reports an interrupted
 * answer, dumpOnce() sends three requests in turn, and request() hands each reply to the parse
 * function for its type. open() must succeed first. It also sizes buffer_, which the reads of both
 * sockets share, so drainEvents() and dump() must not run at the same time.
 */
#include "network/netlink_route.h"

#include <cerrno>
#include <cstring>

#include <linux/if_addr.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velmora::network {

namespace {

constexpr std::size_t bufferSize = 64 * 1024;
constexpr unsigned groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR
    | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;

QString systemError(const char *what, int code)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(code)));
}

// Returns a bound descriptor the caller must close, or -1 with the error text set. With joinGroups
// 0 the socket joins no multicast group and gets no change events, just the answers to its own
// requests.
int openSocket(unsigned joinGroups, QString *error)
{
    const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd < 0) {
        *error = systemError("socket", errno);
        return -1;
    }
    sockaddr_nl local {};
    local.nl_family = AF_NETLINK;
    local.nl_groups = joinGroups;
    if (bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0) {
        *error = systemError("bind", errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

// Attributes after a fixed header of `headerSize` bytes.
template <typename Visit>
void forEachAttribute(const nlmsghdr *message, std::size_t headerSize, Visit visit)
{
    const std::size_t offset = NLMSG_LENGTH(headerSize);
    if (message->nlmsg_len < offset)
        return;
    int length = static_cast<int>(message->nlmsg_len - NLMSG_ALIGN(offset));
    auto *attribute = reinterpret_cast<const rtattr *>(
        reinterpret_cast<const char *>(message) + NLMSG_ALIGN(offset));
    for (; RTA_OK(attribute, length); attribute = RTA_NEXT(attribute, length))
        visit(attribute);
}

// Copies with memcpy because attribute data is aligned to 4 bytes only. A payload shorter than T
// leaves the value as it was, so callers keep their default.
template <typename T>
bool readValue(const rtattr *attribute, T *value)
{
    if (RTA_PAYLOAD(attribute) < sizeof(T))
        return false;
    std::memcpy(value, RTA_DATA(attribute), sizeof(T));
    return true;
}

void parseLink(const nlmsghdr *message, Snapshot *snapshot)
{
    if (message->nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg)))
        return;
    const auto *info = static_cast<const ifinfomsg *>(NLMSG_DATA(message));
    Snapshot::Link link;
    link.flags = info->ifi_flags;
    link.hardwareType = info->ifi_type;
    forEachAttribute(message, sizeof(ifinfomsg), [&](const rtattr *attribute) {
        if (attribute->rta_type == IFLA_IFNAME) {
            const char *name = static_cast<const char *>(RTA_DATA(attribute));
            link.name = QString::fromUtf8(name, static_cast<qsizetype>(strnlen(name, RTA_PAYLOAD(attribute))));
        }
    });
    if (!link.name.isEmpty())
        snapshot->links[info->ifi_index] = std::move(link);
}

void parseAddress(const nlmsghdr *message, Snapshot *snapshot)
{
    if (message->nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg)))
        return;
    const auto *info = static_cast<const ifaddrmsg *>(NLMSG_DATA(message));
    if (info->ifa_family != AF_INET && info->ifa_family != AF_INET6)
        return;
    const std::size_t size = info->ifa_family == AF_INET ? 4 : 16;
    Snapshot::Address address;
    address.index = static_cast<int>(info->ifa_index);
    address.family = info->ifa_family;
    address.scope = info->ifa_scope;
    address.flags = info->ifa_flags;
    bool haveLocal = false;
    bool haveAny = false;
    forEachAttribute(message, sizeof(ifaddrmsg), [&](const rtattr *attribute) {
        switch (attribute->rta_type) {
        case IFA_LOCAL:  // the interface's own address on point-to-point links
        case IFA_ADDRESS:
            // IFA_LOCAL wins in either order: after IFA_ADDRESS it overwrites the bytes, and once
            // haveLocal is set a later IFA_ADDRESS is skipped. On a point-to-point link
            // IFA_ADDRESS is the peer's address, so it serves only when IFA_LOCAL is absent.
            if (RTA_PAYLOAD(attribute) >= size && (!haveLocal || attribute->rta_type == IFA_LOCAL)) {
                std::memcpy(address.bytes.data(), RTA_DATA(attribute), size);
                haveAny = true;
                haveLocal = haveLocal || attribute->rta_type == IFA_LOCAL;
            }
            break;
        case IFA_FLAGS:
            // IFA_FLAGS carries 32 bits where the header's ifa_flags has only 8, so it replaces
            // the value taken from the header.
            readValue(attribute, &address.flags);
            break;
        default:
            break;
        }
    });
    if (haveAny)
        snapshot->addresses.push_back(address);
}

void parseRoute(const nlmsghdr *message, Snapshot *snapshot)
{
    if (message->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg)))
        return;
    const auto *info = static_cast<const rtmsg *>(NLMSG_DATA(message));
    // A destination prefix length of 0 means a default route. Other route types, such as blackhole
    // or unreachable, carry no traffic out, and cloned entries are cached copies rather than
    // configured routes.
    if ((info->rtm_family != AF_INET && info->rtm_family != AF_INET6) || info->rtm_dst_len != 0
        || info->rtm_type != RTN_UNICAST || (info->rtm_flags & RTM_F_CLONED))
        return;
    // rtm_table has 8 bits, so a larger table number arrives in RTA_TABLE; the table is therefore
    // compared only after the attributes have been read.
    std::uint32_t table = info->rtm_table;
    Snapshot::DefaultRoute route;
    route.family = info->rtm_family;
    forEachAttribute(message, sizeof(rtmsg), [&](const rtattr *attribute) {
        switch (attribute->rta_type) {
        case RTA_TABLE:
            readValue(attribute, &table);
            break;
        case RTA_OIF: {
            int index = 0;
            if (readValue(attribute, &index))
                route.interfaces.push_back(index);
            break;
        }
        case RTA_MULTIPATH: {
            auto *hop = static_cast<const rtnexthop *>(RTA_DATA(attribute));
            int remaining = static_cast<int>(RTA_PAYLOAD(attribute));
            // Each hop's length must cover its own header and fit in what remains; a length of 0
            // would otherwise keep the loop on the same hop. Two hops with an 8-byte gateway
            // attribute take 16 bytes each, so a 32-byte payload yields two interfaces and ends
            // with remaining at 0.
            while (remaining >= static_cast<int>(sizeof(rtnexthop)) && hop->rtnh_len >= sizeof(rtnexthop)
                   && hop->rtnh_len <= remaining) {
                route.interfaces.push_back(hop->rtnh_ifindex);
                remaining -= RTNH_ALIGN(hop->rtnh_len);
                hop = RTNH_NEXT(hop);
            }
            break;
        }
        default:
            break;
        }
    });
    if (table == RT_TABLE_MAIN && !route.interfaces.empty())
        snapshot->defaultRoutes.push_back(std::move(route));
}

}  // namespace

NetlinkRoute::~NetlinkRoute()
{
    close();
}

bool NetlinkRoute::open(int receiveBuffer, QString *error)
{
    // Closing first lets open() be called again on a live object to replace both sockets, as the
    // path monitor does after a read failure.
    close();
    // The event socket joins its groups before any dump is made, so a change during a dump is
    // queued here and can prompt another one.
    events_ = openSocket(groups, error);
    if (events_ < 0)
        return false;
    if (receiveBuffer > 0
        && setsockopt(events_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer) != 0) {
        *error = systemError("SO_RCVBUF", errno);
        close();
        return false;
    }
    dumps_ = openSocket(0, error);
    if (dumps_ < 0) {
        close();
        return false;
    }
    buffer_.resize(bufferSize);
    return true;
}

void NetlinkRoute::close()
{
    if (events_ >= 0)
        ::close(events_);
    if (dumps_ >= 0)
        ::close(dumps_);
    events_ = dumps_ = -1;
}

NetlinkRoute::Events NetlinkRoute::drainEvents()
{
    // Bounded, so that a flood of events cannot keep the caller from its dump.
    constexpr int mostReads = 4096;
    Events result = Events::none;
    for (int read = 0; read < mostReads; ++read) {
        // The content is not looked at, so it does not matter if a message is cut off at the
        // buffer size. When the bound is reached, whatever is left keeps the socket readable for
        // the next poll.
        const ssize_t got = recv(events_, buffer_.data(), buffer_.size(), MSG_DONTWAIT);
        if (got >= 0) {
            if (result == Events::none)
                result = Events::some;
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno == ENOBUFS) {
            result = Events::overrun;
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return result;
        return Events::failed;
    }
    return result;
}

NetlinkRoute::Dump NetlinkRoute::dump(Snapshot *snapshot, int wakeDescriptor,
                                      std::chrono::milliseconds timeout, QString *error)
{
    constexpr int attempts = 5;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        bool interrupted = false;
        const Dump result = dumpOnce(snapshot, wakeDescriptor, timeout, &interrupted, error);
        if (result == Dump::failed) {
            // The kernel may still be answering the abandoned dump: start the next on a fresh socket.
            ::close(dumps_);
            QString ignored;
            dumps_ = openSocket(0, &ignored);
        }
        if (result != Dump::complete || !interrupted)
            return result;
    }
    *error = QStringLiteral("dump interrupted %1 times").arg(attempts);
    return Dump::failed;
}

NetlinkRoute::Dump NetlinkRoute::dumpOnce(Snapshot *snapshot, int wakeDescriptor,
                                          std::chrono::milliseconds timeout, bool *interrupted,
                                          QString *error)
{
    *snapshot = Snapshot();
    // Each attempt starts from an empty snapshot, so entries of an interrupted dump cannot mix
    // with the next. The timeout applies to each of the three requests separately, so with 2000 ms
    // one attempt may take up to about 6 seconds.
    for (std::uint16_t type : {std::uint16_t(RTM_GETLINK), std::uint16_t(RTM_GETADDR),
                               std::uint16_t(RTM_GETROUTE)}) {
        const Dump result = request(type, snapshot, wakeDescriptor, timeout, interrupted, error);
        if (result != Dump::complete)
            return result;
    }
    return Dump::complete;
}

NetlinkRoute::Dump NetlinkRoute::request(std::uint16_t type, Snapshot *snapshot, int wakeDescriptor,
                                         std::chrono::milliseconds timeout, bool *interrupted,
                                         QString *error)
{
    // Any of the three headers: only the family (first byte, AF_UNSPEC) matters for a dump.
    struct {
        nlmsghdr header;
        union {
            ifinfomsg link;
            ifaddrmsg address;
            rtmsg route;
        } body;
    } message {};
    const std::size_t bodySize = type == RTM_GETLINK ? sizeof(ifinfomsg)
        : type == RTM_GETADDR                        ? sizeof(ifaddrmsg)
                                                     : sizeof(rtmsg);
    const std::uint32_t sequence = ++sequence_;
    // The length covers only the body that belongs to the type, not the whole union: 16 + 16 = 32
    // bytes for links, 16 + 8 = 24 for addresses, 16 + 12 = 28 for routes.
    message.header.nlmsg_len = NLMSG_LENGTH(bodySize);
    message.header.nlmsg_type = type;
    message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    message.header.nlmsg_seq = sequence;
    sockaddr_nl kernel {};
    kernel.nl_family = AF_NETLINK;
    for (;;) {
        if (sendto(dumps_, &message, message.header.nlmsg_len, 0, reinterpret_cast<sockaddr *>(&kernel),
                   sizeof kernel) >= 0)
            break;
        if (errno != EINTR) {
            *error = systemError("sendto", errno);
            return Dump::failed;
        }
    }

    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            *error = QStringLiteral("no dump answer within %1 ms").arg(timeout.count());
            return Dump::failed;
        }
        pollfd fds[2] = {{dumps_, POLLIN, 0}, {wakeDescriptor, POLLIN, 0}};
        // The remaining time was rounded down to whole milliseconds, so one is added to sleep past
        // the deadline rather than wake just short of it.
        const int ready = poll(fds, 2, static_cast<int>(left.count()) + 1);
        if (ready < 0 && errno != EINTR) {
            *error = systemError("poll", errno);
            return Dump::failed;
        }
        // The wake descriptor is tested before the answer, so a cancellation wins even when dump
        // data is ready. After EINTR both revents are still 0 and the loop polls again.
        if (fds[1].revents)
            return Dump::cancelled;
        if (ready <= 0 || !(fds[0].revents & POLLIN))
            continue;

        sockaddr_nl from {};
        iovec vector {buffer_.data(), buffer_.size()};
        msghdr header {};
        header.msg_name = &from;
        header.msg_namelen = sizeof from;
        header.msg_iov = &vector;
        header.msg_iovlen = 1;
        const ssize_t got = recvmsg(dumps_, &header, MSG_DONTWAIT);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
            *error = systemError("recvmsg", errno);
            return Dump::failed;
        }
        // A cut datagram would silently lose entries, so it fails the dump instead of giving a
        // partial snapshot.
        if (header.msg_flags & MSG_TRUNC) {
            *error = QStringLiteral("dump message larger than %1 bytes").arg(buffer_.size());
            return Dump::failed;
        }
        if (header.msg_namelen != sizeof from || from.nl_pid != 0)
            continue;  // only the kernel answers a dump

        int length = static_cast<int>(got);
        // One datagram can hold many messages and one dump many datagrams. NLMSG_NEXT lowers
        // length as it advances, and the outer loop reads on until NLMSG_DONE or an error returns.
        for (auto *reply = reinterpret_cast<const nlmsghdr *>(buffer_.data()); NLMSG_OK(reply, length);
             reply = NLMSG_NEXT(reply, length)) {
            if (reply->nlmsg_seq != sequence)
                continue;  // an answer to an earlier, abandoned request
            // The flag is only noted and reading goes on to NLMSG_DONE, which leaves no remains of
            // this answer in the socket when dump() repeats on it.
            if (reply->nlmsg_flags & NLM_F_DUMP_INTR)
                *interrupted = true;
            switch (reply->nlmsg_type) {
            case NLMSG_DONE: {
                int code = 0;
                if (reply->nlmsg_len >= NLMSG_LENGTH(sizeof(int)))
                    std::memcpy(&code, NLMSG_DATA(reply), sizeof code);
                if (code < 0) {
                    *error = systemError("dump", -code);
                    return Dump::failed;
                }
                return Dump::complete;
            }
            case NLMSG_ERROR: {
                // A reply too short for nlmsgerr, or one with error 0, is reported as EPROTO: the
                // request asked for no acknowledgement, so a 0 here is not an expected answer.
                int code = -EPROTO;
                if (reply->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr)))
                    code = static_cast<const nlmsgerr *>(NLMSG_DATA(reply))->error;
                *error = systemError("dump", code < 0 ? -code : EPROTO);
                return Dump::failed;
            }
            case RTM_NEWLINK:
                parseLink(reply, snapshot);
                break;
            case RTM_NEWADDR:
                parseAddress(reply, snapshot);
                break;
            case RTM_NEWROUTE:
                parseRoute(reply, snapshot);
                break;
            default:
                break;
            }
        }
    }
}

}  // namespace velmora::network
