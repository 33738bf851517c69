// The path monitor against the kernel: links, addresses and routes made in a private network
// namespace, reports checked as they arrive on the main thread.
#include "network/path_monitor.h"
#include "platform/log.h"
#include "platform/serial_queue.h"

#include "support/child_process.h"
#include "support/private_network.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

using velmora::network::InterfaceKind;
using velmora::network::Path;
using velmora::network::PathMonitor;

namespace {

constexpr int reportWithinMs = 1000;
constexpr int quietCheckMs = 600;  // longer than a burst's longest wait plus a dump

// Links are veth pairs: va<N> is the one the path may use, vb<N> its peer (up: va<N> has carrier).
QString vethPair(int n)
{
    return QStringLiteral("link add va%1 type veth peer name vb%1\nlink set vb%1 up\n").arg(n);
}

const QString firstReady = vethPair(0) + QStringLiteral(
    "addr add 192.0.2.10/24 dev va0\n"
    "link set va0 up\n"
    "route add default via 192.0.2.1\n");
const QString secondUp = vethPair(1) + QStringLiteral(
    "addr add 203.0.113.5/24 dev va1\n"
    "link set va1 up\n");
const QString thirdReady = vethPair(2) + QStringLiteral(
    "addr add 198.51.100.2/24 dev va2\n"
    "link set va2 up\n"
    "route add default via 198.51.100.1 dev va2 metric 100\n");

// Runs `ip -batch` over the lines of `commands` (";" also separates commands).
bool ip(const QString &commands, QByteArray *output)
{
    QString batch = commands;
    batch.replace(u';', u'\n');
    return velmora::test::runCommand(QStringLiteral("ip"), {QStringLiteral("-batch"), QStringLiteral("-")},
                                     output, 10000, QProcessEnvironment::systemEnvironment(),
                                     batch.toUtf8())
        == 0;
}

// Waits until every link that `commands` sets up is running (a veth's carrier comes a moment
// after "up"), so that a monitor started then sees the state the commands made.
bool linksRunning(const QString &commands, int timeoutMs)
{
    static const QRegularExpression up(QStringLiteral("link set (va[0-9]+) up"));
    for (auto it = up.globalMatch(commands); it.hasNext();) {
        const QString name = it.next().captured(1);
        const bool running = velmora::test::waitUntil(
            [&] {
                QByteArray output;
                return velmora::test::runCommand(QStringLiteral("ip"), {QStringLiteral("-o"), QStringLiteral("link"),
                                                                      QStringLiteral("show"), QStringLiteral("dev"), name},
                                                 &output, 2000, QProcessEnvironment::systemEnvironment())
                           == 0
                       && output.contains("state UP");
            },
            timeoutMs);
        if (!running)
            return false;
    }
    return true;
}

// "off", or "on NAME..." with the names sorted.
QString expectation(const Path &path)
{
    if (!path.available)
        return path.interfaces.empty() ? QStringLiteral("off") : QStringLiteral("off with interfaces");
    QStringList words {QStringLiteral("on")};
    words.append(QStringList(path.interfaces.begin(), path.interfaces.end()));
    return words.join(u' ');
}

QStringList threadNames()
{
    QStringList names;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly))
            names << QString::fromUtf8(comm.readAll().trimmed());
    }
    return names;
}

// Waits for `ready` without running the event loop.
bool sleepUntil(const std::function<bool()> &ready, int timeoutMs)
{
    for (int waited = 0; !ready(); waited += 10) {
        if (waited >= timeoutMs)
            return false;
        QTest::qSleep(10);
    }
    return true;
}

int openFileCount()
{
    return static_cast<int>(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::System).size());
}

// Keeps every report with where it ran; the monitor holds the handler weakly.
struct Recorder {
    QList<Path> paths;
    bool allOnMainThread = true;
    std::shared_ptr<PathMonitor::Handler> handler = std::make_shared<PathMonitor::Handler>(
        [this](const Path &path) {
            allOnMainThread = allOnMainThread && velmora::MainQueue::isMainThread();
            paths.append(path);
        });

    bool waitForCount(qsizetype count, int timeoutMs)
    {
        return velmora::test::waitUntil([&] { return paths.size() >= count; }, timeoutMs);
    }
};

}  // namespace

class TstPathMonitor : public QObject {
    Q_OBJECT

    QTemporaryDir sysfs_;  // an empty tree: kinds come from the hardware type alone

    PathMonitor::Options options() const
    {
        PathMonitor::Options options;
        options.sysfsRoot = sysfs_.path();
        return options;
    }

private slots:
    // Back to loopback alone between cases.
    void cleanup()
    {
        QByteArray output;
        velmora::test::runCommand(QStringLiteral("ip"), {QStringLiteral("-o"), QStringLiteral("link"), QStringLiteral("show")},
                                  &output);
        for (const QString &line : QString::fromUtf8(output).split(u'\n')) {
            const QString name = line.section(u':', 1, 1).trimmed().section(u'@', 0, 0);
            if (!name.isEmpty() && name != QLatin1String("lo"))
                velmora::test::runCommand(QStringLiteral("ip"), {QStringLiteral("link"), QStringLiteral("del"), name});
        }
        velmora::test::runCommand(QStringLiteral("ip"), {QStringLiteral("route"), QStringLiteral("flush"),
                                                          QStringLiteral("type"), QStringLiteral("blackhole")});
    }

    void scenarios_data()
    {
        QTest::addColumn<QString>("setup");      // made before the monitor starts
        QTest::addColumn<QString>("first");      // the first report
        QTest::addColumn<QStringList>("steps");  // "commands => reports": "none" or one expectation

        auto churn = [](int count) {
            QStringList lines;
            for (int i = 0; i < count; ++i) {
                const QString address = QStringLiteral("203.0.113.%1/24").arg(100 + i);
                lines << QStringLiteral("addr add %1 dev va1").arg(address)
                      << QStringLiteral("addr del %1 dev va1").arg(address);
            }
            return lines;
        };

        QTest::newRow("loopback only, then an interface with a default route")
            << QString() << "off" << QStringList {firstReady + "=> on va0"};
        QTest::newRow("link down, then up with its route again")
            << firstReady << "on va0"
            << QStringList {"link set va0 down => off", "link set va0 up; route add default via 192.0.2.1 => on va0"};
        QTest::newRow("carrier lost and back")
            << firstReady << "on va0" << QStringList {"link set vb0 down => off", "link set vb0 up => on va0"};
        QTest::newRow("a second interface, then the first one's route deleted")
            << firstReady << "on va0"
            << QStringList {thirdReady + "=> on va0 va2", "route del default via 192.0.2.1 => on va2"};
        QTest::newRow("ipv6 only: default route and a global address")
            << QString() << "off"
            << QStringList {vethPair(0) + "link set va0 up; addr add 2001:db8::10/64 dev va0 nodad; "
                            "route add ::/0 via 2001:db8::1 dev va0 => on va0",
                            "addr del 2001:db8::10/64 dev va0 => off"};
        QTest::newRow("only a link-local ipv4 address")
            << QString() << "off"
            << QStringList {vethPair(0) + "addr add 169.254.10.10/16 dev va0; link set va0 up; "
                            "route add default via 169.254.0.1 => none",
                            "addr add 192.0.2.10/24 dev va0 => on va0"};
        QTest::newRow("a blackhole default route")
            << vethPair(0) + "addr add 192.0.2.10/24 dev va0; link set va0 up" << "off"
            << QStringList {"route add blackhole default => none",
                            "route del blackhole default; route add default via 192.0.2.1 => on va0"};
        QTest::newRow("secondary address churn leaves the path alone")
            << firstReady << "on va0"
            << QStringList {"addr add 192.0.2.11/24 dev va0 => none", "addr del 192.0.2.11/24 dev va0 => none",
                            "link set va0 down => off"};

        // Twenty changes in one go: address adds and deletes, a link flap, then the new state.
        QStringList toNewState = churn(8);
        toNewState << "link set va1 down" << "link set va1 up" << "addr add 203.0.113.99/24 dev va1"
                   << "route add default via 203.0.113.1 dev va1 metric 50";
        QCOMPARE(toNewState.size(), 20);
        QTest::newRow("a burst ending in a new state: one report")
            << firstReady + secondUp << "on va0" << QStringList {toNewState.join(u'\n') + "\n=> on va0 va1"};

        QStringList toStart = churn(8);
        toStart << "link set va0 down" << "link set va0 up" << "route add default via 192.0.2.1"
                << "link set va1 down";
        QCOMPARE(toStart.size(), 20);
        QTest::newRow("a burst ending where it began: no report")
            << firstReady + secondUp << "on va0"
            << QStringList {toStart.join(u'\n') + "\n=> none", "link set va0 down => off"};
    }

    void scenarios()
    {
        QFETCH(QString, setup);
        QFETCH(QString, first);
        QFETCH(QStringList, steps);
        QByteArray output;
        if (!setup.isEmpty()) {
            QVERIFY2(ip(setup, &output), output.constData());
            QVERIFY2(linksRunning(setup, 3000), "the set-up links are not running");
        }

        Recorder recorder;
        PathMonitor monitor("velmora.test.path", options());
        QVERIFY(monitor.start(recorder.handler));
        QVERIFY2(recorder.waitForCount(1, reportWithinMs), "no first report");
        QCOMPARE(expectation(recorder.paths.last()), first);

        for (const QString &step : steps) {
            const QString commands = step.section(QStringLiteral("=>"), 0, 0);
            const QString expected = step.section(QStringLiteral("=>"), 1).trimmed();
            const qsizetype before = recorder.paths.size();
            QVERIFY2(ip(commands, &output), qPrintable(commands + u'\n' + QString::fromUtf8(output)));
            if (expected != QLatin1String("none")) {
                QVERIFY2(recorder.waitForCount(before + 1, reportWithinMs), qPrintable("no report after: " + commands));
                QCOMPARE(expectation(recorder.paths.last()), expected);
            }
            // Nothing more once the change has settled.
            QTest::qWait(quietCheckMs);
            QCOMPARE(recorder.paths.size(), before + (expected == QLatin1String("none") ? 0 : 1));
        }
        QVERIFY(recorder.allOnMainThread);
        for (const Path &path : recorder.paths) {
            QCOMPARE(path.kinds.size(), path.interfaces.size());
            for (const auto &[name, kind] : path.kinds)
                QVERIFY2(kind == InterfaceKind::ethernet, qPrintable(name));  // veth
        }
    }

    // A receive buffer too small for a flood of address changes: the kernel drops events, and
    // the next report is still the true path.
    void overrunGivesTruePath()
    {
        QByteArray output;
        QVERIFY2(ip(firstReady + secondUp, &output), output.constData());
        velmora::log::Capture log;
        Recorder recorder;
        PathMonitor::Options small = options();
        small.receiveBuffer = 1;  // the kernel raises it to its minimum
        // The monitor's thread is held before it reads while the flood goes in, so the
        // kernel's buffer overruns whatever the machine's speed.
        struct Gate {
            std::mutex mutex;
            std::condition_variable opened;
            bool held = false;
        };
        auto gate = std::make_shared<Gate>();
        small.eventsReady = [gate] {
            std::unique_lock lock(gate->mutex);
            gate->opened.wait_for(lock, std::chrono::seconds(20), [&] { return !gate->held; });
        };
        auto open = [gate] {
            {
                std::lock_guard lock(gate->mutex);
                gate->held = false;
            }
            gate->opened.notify_all();
        };
        PathMonitor monitor("velmora.test.path", small);
        QVERIFY(monitor.start(recorder.handler));
        QVERIFY(recorder.waitForCount(1, reportWithinMs));
        QCOMPARE(expectation(recorder.paths.last()), QStringLiteral("on va0"));

        // Longer than a burst's longest wait: a dump runs while the flood goes on, and events
        // pile up meanwhile.
        QStringList flood;
        for (int i = 0; i < 4000; ++i)
            flood << QStringLiteral("addr add 10.77.%1.%2/32 dev va1").arg(i / 200).arg(i % 200 + 1);
        flood << "route add default via 203.0.113.1 dev va1 metric 50";
        {
            std::lock_guard lock(gate->mutex);
            gate->held = true;
        }
        const bool flooded = ip(flood.join(u'\n'), &output);
        open();
        QVERIFY2(flooded, output.constData());
        QVERIFY(recorder.waitForCount(2, reportWithinMs));
        QCOMPARE(expectation(recorder.paths.last()), QStringLiteral("on va0 va1"));
        QTest::qWait(quietCheckMs);
        QCOMPARE(recorder.paths.size(), 2);
        QVERIFY2(!log.linesStartingWith(QStringLiteral("network.path.overrun")).isEmpty(),
                 "the flood did not overrun the receive buffer");
    }

    // Computed on the thread named after the label, delivered on the main thread, and nothing is
    // delivered once cancel() returned, not even a report already posted.
    void threadDeliveryAndCancel()
    {
        velmora::log::Capture log;
        Recorder recorder;
        PathMonitor monitor("velmora.native.signalling-path", options());
        QVERIFY(monitor.start(recorder.handler));
        QVERIFY(recorder.waitForCount(1, reportWithinMs));
        QVERIFY(recorder.allOnMainThread);
        QVERIFY(threadNames().contains(QStringLiteral("velmora.native.")));

        QByteArray output;
        QVERIFY2(ip(firstReady, &output), output.constData());
        // The main thread runs no events meanwhile: the report is computed and posted, not run.
        QVERIFY(sleepUntil([&] {
            return !log.linesStartingWith(QStringLiteral("network.path.changed path=available")).isEmpty();
        }, reportWithinMs));
        monitor.cancel();
        QVERIFY(!monitor.isRunning());
        QVERIFY(!threadNames().contains(QStringLiteral("velmora.native.")));
        QTest::qWait(300);
        QCOMPARE(recorder.paths.size(), 1);
        monitor.cancel();  // harmless twice
    }

    // The handler is held weakly: once its owner drops it nothing is called.
    void droppedHandlerIsNotCalled()
    {
        Recorder recorder;
        PathMonitor monitor("velmora.test.path", options());
        QVERIFY(monitor.start(recorder.handler));
        QVERIFY(recorder.waitForCount(1, reportWithinMs));
        recorder.handler.reset();
        QByteArray output;
        QVERIFY2(ip(firstReady, &output), output.constData());
        QTest::qWait(quietCheckMs);
        QCOMPARE(recorder.paths.size(), 1);
    }

    void startWhileRunningIsRefused()
    {
        Recorder recorder;
        PathMonitor monitor("velmora.test.path", options());
        QVERIFY(monitor.start(recorder.handler));
        QVERIFY(!monitor.start(recorder.handler));
        QVERIFY(recorder.waitForCount(1, reportWithinMs));
        QTest::qWait(quietCheckMs);
        QCOMPARE(recorder.paths.size(), 1);
    }

    // Starting and cancelling leaves no descriptor and no thread behind.
    void startCancelCycles()
    {
        QTest::qWait(50);
        const int files = openFileCount();
        const qsizetype threads = threadNames().size();
        Recorder recorder;
        for (int i = 0; i < 200; ++i) {
            PathMonitor monitor("velmora.test.cycle", options());
            QVERIFY(monitor.start(recorder.handler));
            if (i % 2)
                monitor.cancel();  // else the destructor cancels
        }
        QTest::qWait(100);
        QCOMPARE(openFileCount(), files);
        QCOMPARE(threadNames().size(), threads);
        QVERIFY(!threadNames().contains(QStringLiteral("velmora.test.cyc")));
    }
};

VELMORA_PRIVATE_NETWORK_TEST_MAIN(TstPathMonitor)
#include "tst_path_monitor.moc"
