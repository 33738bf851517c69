// A helper process whose main loop stalls leaves one hang record per stall of two seconds or
// more, also when it is killed during the stall.
#include "metrics/diagnostic_payload.h"

#include "metrics_rig.h"
#include "support/child_process.h"
#include "support/temp_env.h"

#include <QTest>

#include <csignal>

using namespace velmora;

class TstMetricHang : public QObject {
    Q_OBJECT
private slots:
    // The bounds are in seconds and lie around the real stall: 3 s may be measured as 2.0 to 4.0,
    // and 2.6 s as 2.0 to 3.6. The 1 s stall gives no record, so its bounds are not used.
    void stallsRecorded_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("hangs");
        QTest::addColumn<double>("shortest");
        QTest::addColumn<double>("longest");
        QTest::newRow("3 s") << "stall" << 1 << 2.0 << 4.0;
        QTest::newRow("1 s") << "stall-short" << 0 << 0.0 << 0.0;
        QTest::newRow("two of 2.6 s") << "stall-twice" << 2 << 2.0 << 3.6;
    }

    void stallsRecorded()
    {
        QFETCH(QString, mode);
        QFETCH(int, hangs);
        QFETCH(double, shortest);
        QFETCH(double, longest);
        const QString folder = test::makeTempDir(QStringLiteral("metrics-hang"));
        const test::ProcessEnd end = test::runToEnd(QStringLiteral(METRICS_CHILD), {folder, mode}, 20000);
        // A stall is not a crash: once it is over, the helper's own timer ends the loop and the
        // exit code is 0.
        QVERIFY2(end.finished && !end.crashed && end.code == 0, end.output.constData());
        // Counted before delivery, which removes the files. Each hang has its own file and later
        // its own payload.
        QCOMPARE(test::recordFiles(folder).size(), hangs);

        const auto payloads = test::deliverOnce(folder);
        QCOMPARE(static_cast<int>(payloads.size()), hangs);
        for (const metrics::DiagnosticPayload &payload : payloads) {
            QVERIFY(payload.crashDiagnostics.empty());
            QCOMPARE(payload.hangDiagnostics.size(), 1u);
            const metrics::HangDiagnostic &hang = payload.hangDiagnostics[0];
            QVERIFY2(hang.hangDuration >= shortest && hang.hangDuration <= longest,
                     QByteArray::number(hang.hangDuration).constData());
            // Milliseconds to seconds, so a window of 3000 ms gives 3.0. The payload's time span
            // and the stored duration must agree to within 0.1 s.
            const double window = static_cast<double>(payload.timeStampEnd.toMSecsSinceEpoch()
                                                      - payload.timeStampBegin.toMSecsSinceEpoch())
                / 1000.0;
            QVERIFY2(qAbs(window - hang.hangDuration) < 0.1, QByteArray::number(window).constData());
            QCOMPARE(hang.applicationVersion, QStringLiteral("1.2.3"));
            QCOMPARE(hang.metaData.applicationBuildVersion, QStringLiteral("45"));
            // The main thread was sampled while it stalled in the program's own code.
            QVERIFY2(hang.callStackTree.JSONRepresentation().contains("\"binaryName\":\"metrics_child\""),
                     hang.callStackTree.JSONRepresentation().constData());
        }
        QVERIFY(test::deliverOnce(folder).empty());
    }

    // The helper sleeps for 60 s, so the record has to be written while the main thread is still
    // stuck, not when the stall ends.
    void killedDuringStall()
    {
        const QString folder = test::makeTempDir(QStringLiteral("metrics-hang"));
        test::ChildProcess child;
        QVERIFY(child.start(QStringLiteral(METRICS_CHILD), {folder, QStringLiteral("stall-forever")}));
        // The stall starts about 0.3 s after the loop does and counts as a hang after two seconds,
        // so ten seconds leave ample room on a slow machine.
        QVERIFY(test::waitUntil([&] { return test::recordFiles(folder).size() == 1; }, 10000));
        QTest::qWait(1000);
        // The hang still runs: its record is held by the process and not delivered.
        QVERIFY(test::deliverOnce(folder).empty());
        // Holding the record back must not remove it either, or the hang would be lost.
        QCOMPARE(test::recordFiles(folder).size(), 1);

        ::kill(static_cast<pid_t>(child.pid()), SIGKILL);
        // SIGKILL cannot be caught, so the helper gets no chance to finish or release its record.
        // Waiting for its end makes sure that the hold is gone before the next delivery.
        QVERIFY(child.process()->waitForFinished(5000));
        QCOMPARE(child.process()->exitStatus(), QProcess::CrashExit);
        const auto payloads = test::deliverOnce(folder);
        QCOMPARE(payloads.size(), 1u);
        QCOMPARE(payloads[0].hangDiagnostics.size(), 1u);
        // The stall never ended, yet the record must carry a duration of at least the two seconds
        // that made it a hang.
        QVERIFY2(payloads[0].hangDiagnostics[0].hangDuration >= 2.0,
                 QByteArray::number(payloads[0].hangDiagnostics[0].hangDuration).constData());
        QVERIFY(test::deliverOnce(folder).empty());
    }
};

QTEST_GUILESS_MAIN(TstMetricHang)
#include "tst_metric_hang.moc"
