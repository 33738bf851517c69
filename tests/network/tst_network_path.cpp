// The path a routing snapshot gives, and the kind of an interface read from a sysfs tree.
#include "network/interface_kind.h"
#include "network/route_snapshot.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <linux/if_addr.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <sys/socket.h>

using velmora::network::InterfaceKind;
using velmora::network::Path;
using velmora::network::Snapshot;

// Feeds hand-written snapshots to computePath() and a temporary directory laid out like sysfs to
// classifyInterface(), so the results don't depend on the machine's own network. Build gathers
// links, addresses and default routes into a Snapshot. The slots ending in _data fill a table, and
// Qt Test runs the slot of the matching name once for each row. Tables carry a Snapshot as a
// column value, which is why it is declared as a metatype.
Q_DECLARE_METATYPE(Snapshot)

namespace {

// Both flags are needed for a usable link; the "link down" and "up without carrier" rows each
// leave one of them out.
constexpr unsigned upRunning = IFF_UP | IFF_RUNNING;

// A snapshot written as a few builder calls.
struct Build {
    Snapshot snapshot;

    // The index is the key, so a second call with the same index replaces the earlier link.
    // Addresses and routes refer to a link by this number, not by its name.
    Build &link(int index, const char *name, unsigned flags = upRunning,
                unsigned short type = ARPHRD_ETHER)
    {
        snapshot.links[index] = {QString::fromLatin1(name), flags, type};
        return *this;
    }
    Build &address(int index, const char *text, unsigned char scope = RT_SCOPE_UNIVERSE,
                   std::uint32_t flags = IFA_F_PERMANENT)
    {
        Snapshot::Address address;
        address.index = index;
        // A colon occurs in IPv6 text only, so it is enough to tell the families apart.
        address.family = std::strchr(text, ':') ? AF_INET6 : AF_INET;
        inet_pton(address.family, text, address.bytes.data());
        address.scope = scope;
        address.flags = flags;
        snapshot.addresses.push_back(address);
        return *this;
    }
    // One call is one default route. Several indices in a call are next hops of that route, while
    // several calls make separate routes, kept in call order.
    Build &route(int family, std::vector<int> interfaces)
    {
        snapshot.defaultRoutes.push_back({family, std::move(interfaces)});
        return *this;
    }
    // Ends a chain of calls. The rows still spell out Snapshot(...), because QTest's << takes the
    // type it is given and a Build would not match the Snapshot column.
    operator Snapshot() const { return snapshot; }
};

}  // namespace

class TstNetworkPath : public QObject {
    Q_OBJECT
private slots:
    void path_data()
    {
        QTest::addColumn<Snapshot>("snapshot");
        QTest::addColumn<QStringList>("interfaces");  // empty: not available

        const QStringList none;
        QTest::newRow("nothing") << Snapshot(Build()) << none;
        QTest::newRow("ipv4 default") << Snapshot(Build().link(2, "eth0").address(2, "192.0.2.10").route(AF_INET, {2}))
                                      << QStringList {"eth0"};
        QTest::newRow("ipv6 default, global address")
            << Snapshot(Build().link(2, "eth0").address(2, "2001:db8::10").route(AF_INET6, {2}))
            << QStringList {"eth0"};
        QTest::newRow("link down")
            << Snapshot(Build().link(2, "eth0", IFF_RUNNING).address(2, "192.0.2.10").route(AF_INET, {2})) << none;
        QTest::newRow("up without carrier")
            << Snapshot(Build().link(2, "eth0", IFF_UP).address(2, "192.0.2.10").route(AF_INET, {2})) << none;
        // Flags, address and route are all in place here, so the rejection has to come from the
        // link being loopback.
        QTest::newRow("loopback")
            << Snapshot(Build().link(1, "lo", upRunning | IFF_LOOPBACK, ARPHRD_LOOPBACK)
                            .address(1, "127.0.0.1")
                            .route(AF_INET, {1}))
            << none;
        QTest::newRow("no address") << Snapshot(Build().link(2, "eth0").route(AF_INET, {2})) << none;
        // Differs from "ipv4 default" in the address alone, and its scope is universe, so the
        // address bytes must decide.
        QTest::newRow("only link-local ipv4")
            << Snapshot(Build().link(2, "eth0").address(2, "169.254.3.4").route(AF_INET, {2})) << none;
        // 254 and 255 differ only in their lowest bit, so a mask one bit too short would reject
        // this address as well.
        QTest::newRow("address next to 169.254/16 counts")
            << Snapshot(Build().link(2, "eth0").address(2, "169.255.3.4").route(AF_INET, {2}))
            << QStringList {"eth0"};
        QTest::newRow("ipv6 link scope only")
            << Snapshot(Build().link(2, "eth0").address(2, "fe80::1", RT_SCOPE_LINK).route(AF_INET6, {2})) << none;
        // A tentative address is still undergoing duplicate address detection and can't carry
        // traffic yet.
        QTest::newRow("ipv6 tentative")
            << Snapshot(Build().link(2, "eth0").address(2, "2001:db8::10", RT_SCOPE_UNIVERSE, IFA_F_TENTATIVE)
                            .route(AF_INET6, {2}))
            << none;
        QTest::newRow("ipv6 dad failed")
            << Snapshot(Build().link(2, "eth0").address(2, "2001:db8::10", RT_SCOPE_UNIVERSE, IFA_F_DADFAILED)
                            .route(AF_INET6, {2}))
            << none;
        // The address has to be of the route's own family, not merely present on the interface.
        QTest::newRow("ipv4 route, only an ipv6 address")
            << Snapshot(Build().link(2, "eth0").address(2, "2001:db8::10").route(AF_INET, {2})) << none;
        QTest::newRow("address on another interface")
            << Snapshot(Build().link(2, "eth0").link(3, "eth1").address(3, "192.0.2.10").route(AF_INET, {2}))
            << none;
        // Index 7 has no link, so the route gives no name and must not fall back to eth0.
        QTest::newRow("route through an unknown index")
            << Snapshot(Build().link(2, "eth0").address(2, "192.0.2.10").route(AF_INET, {7})) << none;
        // The expected order is not that of the indices: eth0 is 3 and wlan0 is 2.
        QTest::newRow("two default routes")
            << Snapshot(Build()
                            .link(2, "wlan0")
                            .link(3, "eth0")
                            .address(2, "192.0.2.10")
                            .address(3, "198.51.100.2")
                            .route(AF_INET, {3})
                            .route(AF_INET, {2}))
            << QStringList {"eth0", "wlan0"};
        // The unusable first route is skipped without making the whole path unavailable.
        QTest::newRow("one of two default routes usable")
            << Snapshot(Build()
                            .link(2, "eth0", IFF_UP)
                            .link(3, "eth1")
                            .address(2, "192.0.2.10")
                            .address(3, "198.51.100.2")
                            .route(AF_INET, {2})
                            .route(AF_INET, {3}))
            << QStringList {"eth1"};
        QTest::newRow("multipath next hops")
            << Snapshot(Build()
                            .link(2, "eth0")
                            .link(3, "eth1")
                            .address(2, "192.0.2.10")
                            .address(3, "198.51.100.2")
                            .route(AF_INET, {2, 3}))
            << QStringList {"eth0", "eth1"};
        // Both routes lead to eth0, which must be listed once.
        QTest::newRow("ipv4 and ipv6 on one interface")
            << Snapshot(Build()
                            .link(2, "eth0")
                            .address(2, "192.0.2.10")
                            .address(2, "2001:db8::10")
                            .route(AF_INET, {2})
                            .route(AF_INET6, {2}))
            << QStringList {"eth0"};
    }

    void path()
    {
        QFETCH(Snapshot, snapshot);
        QFETCH(QStringList, interfaces);
        // Stays empty, so kinds come from the hardware type alone. That is why even the link named
        // wlan0 counts as ethernet in these rows.
        QTemporaryDir sysfs;
        const Path path = velmora::network::computePath(snapshot, sysfs.path());
        QCOMPARE(path.available, !interfaces.isEmpty());
        QCOMPARE(QStringList(path.interfaces.begin(), path.interfaces.end()), interfaces);
        // With equal sizes, the lookups below also prove that kinds has no entry for an interface
        // outside the path.
        QCOMPARE(path.kinds.size(), path.interfaces.size());
        for (const QString &name : interfaces)
            QCOMPARE(path.kinds.at(name), InterfaceKind::ethernet);
    }

    // The kind of each of the path's interfaces, not only of one.
    void pathKinds()
    {
        QTemporaryDir sysfs;
        // Only wlan0 gets a marker directory; the other two are told apart by their hardware type.
        QVERIFY(QDir(sysfs.path()).mkpath(QStringLiteral("wlan0/wireless")));
        const Snapshot snapshot = Build()
                                      .link(2, "wlan0")
                                      .link(3, "eth0")
                                      .link(4, "ppp0", upRunning | IFF_POINTOPOINT, ARPHRD_PPP)
                                      .address(2, "192.0.2.10")
                                      .address(3, "198.51.100.2")
                                      .address(4, "203.0.113.9")
                                      .route(AF_INET, {2})
                                      .route(AF_INET, {3})
                                      .route(AF_INET, {4});
        const Path path = velmora::network::computePath(snapshot, sysfs.path());
        // An interface of unknown kind still belongs to the path and keeps its entry. Comparing
        // whole maps catches missing and surplus names as well as wrong kinds.
        const std::map<QString, InterfaceKind> expected {{"eth0", InterfaceKind::ethernet},
                                                         {"ppp0", InterfaceKind::unknown},
                                                         {"wlan0", InterfaceKind::wifi}};
        QVERIFY(path.kinds == expected);
    }

    void kind_data()
    {
        QTest::addColumn<QStringList>("entries");  // directories, or "file=content"
        QTest::addColumn<int>("hardwareType");
        QTest::addColumn<QString>("kind");

        QTest::newRow("wireless") << QStringList {"wireless/"} << int(ARPHRD_ETHER) << "wifi";
        QTest::newRow("phy80211") << QStringList {"phy80211/"} << int(ARPHRD_ETHER) << "wifi";
        // DEVTYPE stands on the third line, so the search can't stop at the first.
        QTest::newRow("wwan uevent")
            << QStringList {"uevent=INTERFACE=wwan0\nIFINDEX=5\nDEVTYPE=wwan\n"} << int(ARPHRD_ETHER) << "cellular";
        // ARPHRD_NONE alone gives "unknown" in the "tunnel" row, so here uevent has to outweigh
        // the hardware type.
        QTest::newRow("wwan, raw ip") << QStringList {"uevent=DEVTYPE=wwan\n"} << int(ARPHRD_NONE) << "cellular";
        QTest::newRow("wireless before wwan")
            << QStringList {"wireless/", "uevent=DEVTYPE=wwan\n"} << int(ARPHRD_ETHER) << "wifi";
        QTest::newRow("other devtype") << QStringList {"uevent=DEVTYPE=bridge\n"} << int(ARPHRD_ETHER) << "ethernet";
        // The whole value must match: "wwanx" falls through to the hardware type.
        QTest::newRow("wwan only as a prefix")
            << QStringList {"uevent=DEVTYPE=wwanx\n"} << int(ARPHRD_ETHER) << "ethernet";
        QTest::newRow("plain ethernet") << QStringList {"uevent=INTERFACE=eth0\n"} << int(ARPHRD_ETHER) << "ethernet";
        QTest::newRow("not in sysfs") << QStringList {} << int(ARPHRD_ETHER) << "ethernet";
        QTest::newRow("ppp") << QStringList {"uevent=INTERFACE=ppp0\n"} << int(ARPHRD_PPP) << "unknown";
        QTest::newRow("tunnel") << QStringList {} << int(ARPHRD_NONE) << "unknown";
        QTest::newRow("loopback") << QStringList {} << int(ARPHRD_LOOPBACK) << "unknown";
    }

    void kind()
    {
        QFETCH(QStringList, entries);
        QFETCH(int, hardwareType);
        QFETCH(QString, kind);
        QTemporaryDir sysfs;
        const QString dir = sysfs.path() + QStringLiteral("/if0/");
        // Created even for a row without entries, which then leaves if0 as an empty directory.
        QVERIFY(QDir().mkpath(dir));
        for (const QString &entry : entries) {
            // A trailing slash marks a directory; anything else is split into a file name and its
            // content.
            if (entry.endsWith(u'/')) {
                QVERIFY(QDir().mkpath(dir + entry));
                continue;
            }
            // The file is closed at the end of each pass, which flushes the content before
            // classifyInterface() reads it.
            QFile file(dir + entry.section(u'=', 0, 0));
            QVERIFY(file.open(QIODevice::WriteOnly));
            // Takes everything after the first '=' and keeps later ones: "uevent=DEVTYPE=wwan\n"
            // writes "DEVTYPE=wwan\n" to uevent.
            file.write(entry.section(u'=', 1).toUtf8());
        }
        const InterfaceKind found = velmora::network::classifyInterface(
            sysfs.path(), QStringLiteral("if0"), static_cast<unsigned short>(hardwareType));
        QCOMPARE(velmora::network::kindText(found), kind);
    }
};

QTEST_GUILESS_MAIN(TstNetworkPath)
#include "tst_network_path.moc"
