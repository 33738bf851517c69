// The two NETLINK_ROUTE sockets of a path monitor: one joined to the link, address and route
// groups (events only wake the monitor), one for full dumps answered by the kernel.
#pragma once

#include "network/route_snapshot.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <vector>

namespace velmora::network {

class NetlinkRoute {
public:
    NetlinkRoute() = default;
    ~NetlinkRoute();
    NetlinkRoute(const NetlinkRoute &) = delete;
    NetlinkRoute &operator=(const NetlinkRoute &) = delete;

    // Opens both sockets; a positive `receiveBuffer` sets the event socket's buffer (bytes).
    bool open(int receiveBuffer, QString *error);
    void close();

    // The event socket, to poll for input.
    int eventDescriptor() const { return events_; }

    enum class Events { none, some, overrun, failed };
    // Reads the queued events (up to a bound) without waiting. `overrun` when the kernel dropped
    // some (ENOBUFS).
    Events drainEvents();

    enum class Dump { complete, cancelled, failed };
    // Dumps links, addresses and routes into `snapshot`. Waits for the kernel at most `timeout`
    // per dump and gives up at once when `wakeDescriptor` becomes readable. A dump the kernel
    // marks interrupted is made again.
    Dump dump(Snapshot *snapshot, int wakeDescriptor, std::chrono::milliseconds timeout,
              QString *error);

private:
    Dump dumpOnce(Snapshot *snapshot, int wakeDescriptor, std::chrono::milliseconds timeout,
                  bool *interrupted, QString *error);
    Dump request(std::uint16_t type, Snapshot *snapshot, int wakeDescriptor,
                 std::chrono::milliseconds timeout, bool *interrupted, QString *error);

    int events_ = -1;
    int dumps_ = -1;
    std::uint32_t sequence_ = 0;
    std::vector<char> buffer_;
};

}  // namespace velmora::network
