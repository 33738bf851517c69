// Classifies a network interface from sysfs and its hardware type.
#pragma once

#include "network/network_path.h"

#include <QString>

namespace velmora::network {

// The default sysfs directory of network interfaces.
inline constexpr const char *defaultSysfsNetRoot = "/sys/class/net";

// "wifi" when <root>/<name>/wireless or /phy80211 exists, "cellular" when <root>/<name>/uevent
// says DEVTYPE=wwan, "ethernet" for the hardware type ARPHRD_ETHER, else "unknown".
InterfaceKind classifyInterface(const QString &sysfsRoot, const QString &name,
                                unsigned short hardwareType);

}  // namespace velmora::network
