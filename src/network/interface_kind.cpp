/*
 * Tells wifi, cellular and ethernet apart by probing an interface's sysfs directory first and
 * falling back on the hardware type its caller passes in.
 */
#include "network/interface_kind.h"

#include <QFile>
#include <QFileInfo>

#include <net/if_arp.h>

namespace velmora::network {

static bool ueventSaysWwan(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = file.read(64 * 1024);
    for (const QByteArray &line : text.split('\n')) {
        if (line.trimmed() == "DEVTYPE=wwan")
            return true;
    }
    return false;
}

InterfaceKind classifyInterface(const QString &sysfsRoot, const QString &name,
                                unsigned short hardwareType)
{
    const QString dir = sysfsRoot + u'/' + name;
    // Both sysfs probes come before the ARPHRD_ETHER test because wifi and many WWAN interfaces
    // report that type too, and would otherwise be classed as ethernet.
    if (QFileInfo::exists(dir + QStringLiteral("/wireless"))
        || QFileInfo::exists(dir + QStringLiteral("/phy80211")))
        return InterfaceKind::wifi;
    if (ueventSaysWwan(dir + QStringLiteral("/uevent")))
        return InterfaceKind::cellular;
    if (hardwareType == ARPHRD_ETHER)
        return InterfaceKind::ethernet;
    return InterfaceKind::unknown;
}

}  // namespace velmora::network
