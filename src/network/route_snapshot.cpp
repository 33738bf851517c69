/*
 * Turns one snapshot of links, addresses and default routes into a path. Each interface named by a
 * default route passes a link check and then an address check in that route's own family before it
 * joins the path. The path is available as soon as one interface got through.
 */
#include "network/route_snapshot.h"

#include "network/interface_kind.h"

#include <linux/if_addr.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>

namespace velmora::network {

static bool linkUsable(const Snapshot::Link &link)
{
    return (link.flags & IFF_UP) && (link.flags & IFF_RUNNING) && !(link.flags & IFF_LOOPBACK);
}

static bool addressUsable(const Snapshot::Address &address)
{
    if (address.family == AF_INET)
        return !(address.bytes[0] == 169 && address.bytes[1] == 254);
    if (address.family == AF_INET6)
        return address.scope == RT_SCOPE_UNIVERSE
            && !(address.flags & (IFA_F_TENTATIVE | IFA_F_DADFAILED));
    return false;
}

static bool hasUsableAddress(const Snapshot &snapshot, int index, int family)
{
    for (const Snapshot::Address &address : snapshot.addresses) {
        if (address.index == index && address.family == family && addressUsable(address))
            return true;
    }
    return false;
}

Path computePath(const Snapshot &snapshot, const QString &sysfsRoot)
{
    Path path;
    for (const Snapshot::DefaultRoute &route : snapshot.defaultRoutes) {
        for (int index : route.interfaces) {
            const auto link = snapshot.links.find(index);
            if (link == snapshot.links.end() || !linkUsable(link->second)
                || !hasUsableAddress(snapshot, index, route.family))
                continue;
            // An interface behind both an IPv4 and an IPv6 default route is inserted once, so its
            // kind is read once.
            if (path.interfaces.insert(link->second.name).second)
                path.kinds[link->second.name] =
                    classifyInterface(sysfsRoot, link->second.name, link->second.hardwareType);
        }
    }
    path.available = !path.interfaces.empty();
    return path;
}

}  // namespace velmora::network
