/*
 * Renders a path as one line of text, with the interface names in the set's sorted order.
 */
#include "network/network_path.h"

#include <QStringList>

namespace velmora::network {

QString kindText(InterfaceKind kind)
{
    switch (kind) {
    case InterfaceKind::wifi:
        return QStringLiteral("wifi");
    case InterfaceKind::cellular:
        return QStringLiteral("cellular");
    case InterfaceKind::ethernet:
        return QStringLiteral("ethernet");
    case InterfaceKind::unknown:
        break;
    }
    return QStringLiteral("unknown");
}

QString describe(const Path &path)
{
    QStringList names;
    for (const QString &name : path.interfaces) {
        const auto kind = path.kinds.find(name);
        // A name without an entry in kinds is printed bare, so eth0 known as ethernet and dummy0
        // without a kind give "available {dummy0,eth0=ethernet}".
        names << (kind == path.kinds.end() ? name : name + u'=' + kindText(kind->second));
    }
    return QStringLiteral("%1 {%2}")
        .arg(path.available ? QStringLiteral("available") : QStringLiteral("unavailable"),
             names.join(u','));
}

}  // namespace velmora::network
