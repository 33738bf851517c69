// The coordinator's signalling path source over the path monitor, in a private network namespace.
#include "storage/memory_keychain_backend.h"
#include "telephony/coordinator/call_coordinator.h"
#include "telephony/coordinator/network_path_source.h"

#include "support/child_process.h"
#include "support/private_network.h"

#include <QDir>
#include <QFile>
#include <QTest>

using velmora::telephony::NetworkPathSource;
using velmora::telephony::VelmoraSignallingPath;

namespace {

// Drives the path source with real link changes made through the ip command, first directly and
// then through a call coordinator. Each of those tests waits for the initial unavailable path,
// brings up a veth pair with a default route, and expects va0 to be reported. Both then stop the
// source and look for its monitor thread among the process's tasks. The last test checks the
// conversion from the monitor's path type without any network.
const QByteArray vethReady = "link add va0 type veth peer name vb0\n"
                             "link set vb0 up\n"
                             "addr add 192.0.2.10/24 dev va0\n"
                             "link set va0 up\n"
                             "route add default via 192.0.2.1\n";

int ip(const QStringList &args, const QByteArray &input = QByteArray())
{
    QByteArray output;
    return velmora::test::runCommand(QStringLiteral("ip"), args, &output, 10000,
                                     QProcessEnvironment::systemEnvironment(), input);
}

// Looks through the names of this process's own threads, so it needs no access to the source's
// internals.
bool monitorThreadRuns()
{
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        // The kernel keeps 15 characters of a thread name, exactly the length of this text, and
        // comm ends with a newline that trimmed() removes.
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "velmora.native.")
            return true;
    }
    return false;
}

}  // namespace

class TstNetworkPathSource : public QObject {
    Q_OBJECT
private slots:
    // Runs after each test, even a failed one. The result is ignored because va0 may already be
    // gone or never have existed; deleting it removes its peer vb0 too.
    void cleanup() { ip({QStringLiteral("link"), QStringLiteral("del"), QStringLiteral("va0")}); }

    void reportsUntilCancelled()
    {
        const std::unique_ptr<velmora::telephony::VelmoraSignallingPathSource> source =
            velmora::telephony::makeNetworkPathSource();
        QVERIFY(dynamic_cast<NetworkPathSource *>(source.get()));
        QList<VelmoraSignallingPath> paths;
        source->start([&](const VelmoraSignallingPath &path) { paths.append(path); });
        // The first report comes without any change to the network.
        QVERIFY(velmora::test::waitUntil([&] { return !paths.isEmpty(); }, 1000));
        QCOMPARE(paths.last(), VelmoraSignallingPath {});
        QVERIFY(monitorThreadRuns());

        QCOMPARE(ip({QStringLiteral("-batch"), QStringLiteral("-")}, vethReady), 0);
        // Five commands must add just one report, so the steps in between, still without a usable
        // path, stay silent.
        QVERIFY(velmora::test::waitUntil([&] { return paths.size() == 2; }, 1000));
        const VelmoraSignallingPath up {true, {QStringLiteral("va0")}};
        QCOMPARE(paths.last(), up);

        source->cancel();
        // Checked without waiting, so cancel() has to end the thread before it returns.
        QVERIFY(!monitorThreadRuns());
        // Removing va0 would change the path, which makes a report after cancel() visible during
        // the wait below.
        QCOMPARE(ip({QStringLiteral("link"), QStringLiteral("del"), QStringLiteral("va0")}), 0);
        QTest::qWait(500);
        QCOMPARE(paths.size(), 2);
        source->cancel();  // harmless twice
    }

    // A coordinator left with its default source follows the kernel's path from start() on, and
    // its destruction stops the monitor.
    void coordinatorDefault()
    {
        velmora::storage::VelmoraKeychainStore keychain(QStringLiteral("velmora.test.path-source"),
                                                        std::make_shared<velmora::storage::MemoryKeychainBackend>());
        velmora::telephony::VelmoraCallCoordinator::Fixed fixed;
        fixed.keychain = &keychain;
        auto coordinator = velmora::telephony::VelmoraCallCoordinator::make(fixed);
        coordinator->start();
        QVERIFY(coordinator->hasSignallingPathSource());
        // The optional stays empty until the first report, which tells "not known yet" from
        // "unavailable".
        QVERIFY(velmora::test::waitUntil([&] { return coordinator->signallingPath().has_value(); }, 1000));
        QCOMPARE(*coordinator->signallingPath(), VelmoraSignallingPath {});

        QCOMPARE(ip({QStringLiteral("-batch"), QStringLiteral("-")}, vethReady), 0);
        const VelmoraSignallingPath up {true, {QStringLiteral("va0")}};
        QVERIFY(velmora::test::waitUntil([&] { return coordinator->signallingPath() == up; }, 1000));

        // No cancel() here: destroying the coordinator has to stop the thread by itself.
        coordinator.reset();
        QVERIFY(!monitorThreadRuns());
    }

    void unavailablePathHasNoInterfaces()
    {
        velmora::network::Path path;
        // Names an interface while available is still false; the conversion must drop it, and keep
        // it once the flag is set.
        path.interfaces = {QStringLiteral("eth0")};
        QCOMPARE(velmora::telephony::signallingPath(path), VelmoraSignallingPath {});
        path.available = true;
        const VelmoraSignallingPath expected {true, {QStringLiteral("eth0")}};
        QCOMPARE(velmora::telephony::signallingPath(path), expected);
    }
};

VELMORA_PRIVATE_NETWORK_TEST_MAIN(TstNetworkPathSource)
#include "tst_network_path_source.moc"
