// The network path: whether traffic can leave the machine, and through which interfaces.
#pragma once

#include <QString>

#include <map>
#include <set>

namespace velmora::network {

// What kind of network an interface attaches to.
enum class InterfaceKind { wifi, cellular, ethernet, unknown };

// The kind's text as the diagnostics and the store name it ("wifi", "cellular", "ethernet",
// "unknown").
QString kindText(InterfaceKind kind);

struct Path {
    bool available = false;            // a default route leaves through a usable interface
    std::set<QString> interfaces;      // names of those interfaces; empty when not available
    std::map<QString, InterfaceKind> kinds;  // the kind of each of `interfaces`

    bool operator==(const Path &) const = default;
};

// "available {dummy0,veth0}" or "unavailable {}", for logs and test output.
QString describe(const Path &path);

}  // namespace velmora::network
