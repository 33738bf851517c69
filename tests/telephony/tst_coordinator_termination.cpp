// Process termination through the helper program: a signal quits its loop, the coordinator's
// termination runs at aboutToQuit, and the process exits cleanly even behind a busy queue.
#include "support/child_process.h"

#include <QTest>

#include <csignal>

using namespace velmora;

namespace {

int elapsedOf(const QByteArray &output)
{
    const QByteArray marker("elapsed_ms=");
    const qsizetype at = output.indexOf(marker);
    return at < 0 ? -1 : output.mid(at + marker.size()).split('\n').first().trimmed().toInt();
}

}  // namespace

class TstCoordinatorTermination : public QObject {
    Q_OBJECT
private slots:
    void termination_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("signal");
        QTest::addColumn<QString>("result");
        QTest::addColumn<int>("calls");
        QTest::addColumn<QString>("engine");  // what the engine ran, "-" for nothing
        QTest::newRow("no calls, SIGTERM") << "idle" << int(SIGTERM) << "submitted" << 0 << "-";
        QTest::newRow("no calls, SIGINT") << "idle" << int(SIGINT) << "submitted" << 0 << "-";
        QTest::newRow("busy queue, exit at once") << "gated" << int(SIGTERM) << "timedOut" << 1 << "-";
        QTest::newRow("busy queue, cleanup never runs")
            << "gated-wait" << int(SIGTERM) << "timedOut" << 1 << "reregister";
    }
    void termination()
    {
        QFETCH(QString, mode);
        QFETCH(int, signal);
        QFETCH(QString, result);
        QFETCH(int, calls);
        QFETCH(QString, engine);

        test::ChildProcess child;
        QVERIFY(child.start(QStringLiteral(TERMINATION_CHILD), {mode}));
        QByteArray output;
        QVERIFY(test::waitUntil(
            [&] {
                output += child.readOutput();
                return output.contains("ready");
            },
            10000));
        QVERIFY2(output.contains("ready signalfd"), output.constData());
        QVERIFY(::kill(static_cast<pid_t>(child.pid()), signal) == 0);
        QVERIFY(child.process()->waitForFinished(15000));
        output += child.readOutput();

        QCOMPARE(child.process()->exitStatus(), QProcess::NormalExit);
        QVERIFY2(child.process()->exitCode() == 0, output.constData());
        QVERIFY2(output.contains(QStringLiteral("sip.process-termination result=%1 calls=%2")
                                     .arg(result)
                                     .arg(calls)
                                     .toUtf8()),
                 output.constData());
        QVERIFY2(output.contains(("terminated " + result).toUtf8()), output.constData());
        QVERIFY2(output.contains(("engine " + engine + "\n").toUtf8()), output.constData());
        QVERIFY2(output.contains("admission closed"), output.constData());
        // The main thread waits at most the drain's second.
        const int elapsed = elapsedOf(output);
        QVERIFY2(elapsed >= 0 && elapsed <= 1500, output.constData());
        if (result == QLatin1String("timedOut"))
            QVERIFY2(elapsed >= 900, output.constData());
        QVERIFY2(!output.contains("Sanitizer") && !output.contains("runtime error"), output.constData());
    }
};

QTEST_GUILESS_MAIN(TstCoordinatorTermination)
#include "tst_coordinator_termination.moc"
