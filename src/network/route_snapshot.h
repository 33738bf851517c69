// What one dump of the kernel's routing state holds, and the path it gives.
#pragma once

#include "network/network_path.h"

#include <QString>

#include <array>
#include <cstdint>
#include <map>
#include <vector>

namespace velmora::network {

struct Snapshot {
    struct Link {
        QString name;
        unsigned flags = 0;              // IFF_* of the interface
        unsigned short hardwareType = 0; // ARPHRD_*
    };
    struct Address {
        int index = 0;
        int family = 0;  // AF_INET or AF_INET6
        std::array<std::uint8_t, 16> bytes {};
        unsigned char scope = 0;  // RT_SCOPE_*
        std::uint32_t flags = 0;  // IFA_F_*
    };
    // A default route of the main table (0.0.0.0/0 or ::/0, unicast).
    struct DefaultRoute {
        int family = 0;
        std::vector<int> interfaces;  // the output interface, or each next hop's
    };

    std::map<int, Link> links;  // by interface index
    std::vector<Address> addresses;
    std::vector<DefaultRoute> defaultRoutes;
};

// The path of a snapshot: every default route whose output interface is up and running, is not
// loopback and has a usable address of the route's family (IPv4 outside 169.254.0.0/16, IPv6 of
// global scope that is not tentative) contributes that interface. The kind of each interface
// comes from `sysfsRoot`.
Path computePath(const Snapshot &snapshot, const QString &sysfsRoot);

}  // namespace velmora::network
