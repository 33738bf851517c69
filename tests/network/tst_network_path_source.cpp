// The coordinator's signalling path source over the path monitor, in a private network namespace.
#include "telephony/coordinator/network_path_source.h"

#include "support/child_process.h"
#include "support/private_network.h"

#include <QDir>
#include <QFile>
#include <QTest>

using velmora::telephony::NetworkPathSource;
using velmora::telephony::VelmoraSignallingPath;

namespace {

bool monitorThreadRuns()
{
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "velmora.native.")
            return true;
    }
    return false;
}

}  // namespace

class TstNetworkPathSource : public QObject {
    Q_OBJECT
private slots:
    void reportsUntilCancelled()
    {
        const std::unique_ptr<velmora::telephony::VelmoraSignallingPathSource> source =
            velmora::telephony::makeNetworkPathSource();
        QVERIFY(dynamic_cast<NetworkPathSource *>(source.get()));
        QList<VelmoraSignallingPath> paths;
        source->start([&](const VelmoraSignallingPath &path) { paths.append(path); });
        QVERIFY(velmora::test::waitUntil([&] { return !paths.isEmpty(); }, 1000));
        QCOMPARE(paths.last(), VelmoraSignallingPath {});
        QVERIFY(monitorThreadRuns());

        QByteArray output;
        const QByteArray batch = "link add va0 type veth peer name vb0\n"
                                 "link set vb0 up\n"
                                 "addr add 192.0.2.10/24 dev va0\n"
                                 "link set va0 up\n"
                                 "route add default via 192.0.2.1\n";
        QCOMPARE(velmora::test::runCommand(QStringLiteral("ip"), {QStringLiteral("-batch"), QStringLiteral("-")},
                                           &output, 10000, QProcessEnvironment::systemEnvironment(), batch),
                 0);
        QVERIFY(velmora::test::waitUntil([&] { return paths.size() == 2; }, 1000));
        const VelmoraSignallingPath up {true, {QStringLiteral("va0")}};
        QCOMPARE(paths.last(), up);

        source->cancel();
        QVERIFY(!monitorThreadRuns());
        QCOMPARE(velmora::test::runCommand(QStringLiteral("ip"), {QStringLiteral("link"), QStringLiteral("del"),
                                                                   QStringLiteral("va0")}),
                 0);
        QTest::qWait(500);
        QCOMPARE(paths.size(), 2);
        source->cancel();  // harmless twice
    }

    void unavailablePathHasNoInterfaces()
    {
        velmora::network::Path path;
        path.interfaces = {QStringLiteral("eth0")};
        QCOMPARE(velmora::telephony::signallingPath(path), VelmoraSignallingPath {});
        path.available = true;
        const VelmoraSignallingPath expected {true, {QStringLiteral("eth0")}};
        QCOMPARE(velmora::telephony::signallingPath(path), expected);
    }
};

VELMORA_PRIVATE_NETWORK_TEST_MAIN(TstNetworkPathSource)
#include "tst_network_path_source.moc"
