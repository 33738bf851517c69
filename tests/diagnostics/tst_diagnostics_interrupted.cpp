// A run killed during a ringing call: the next start reports the call as interrupted.
#include "diagnostics/journal_file.h"
#include "diagnostics/mobile_diagnostics.h"

#include "diagnostics_test_support.h"
#include "support/child_process.h"
#include "platform/uuid.h"
#include "support/temp_env.h"

#include <QTest>

#include <csignal>

using namespace velmora;

// Plays two runs over one journal file. A helper process starts a call and is killed with SIGKILL,
// then a MobileDiagnostics in this process starts on the same path and must turn the leftover call
// into an event.
class TstDiagnosticsInterrupted : public QObject {
    Q_OBJECT
private slots:
    void killedDuringRingingCall()
    {
        test::isolateDataHome();
        const QString path = test::makeTempDir("interrupted") + "/Diagnostics/journal-v1.json";

        test::ChildProcess helper;
        QVERIFY(helper.start(QStringLiteral(VELMORA_CALL_HELPER), {path}));
        QByteArray output;
        // The helper prints its run ID as one line. The wait also ends when the helper exits, so
        // an early exit fails at the UUID check below with its output shown, not after the full 10
        // seconds.
        QVERIFY(test::waitUntil([&] {
            output += helper.readOutput();
            return output.contains('\n') || !helper.isRunning();
        }, 10000));
        const QString helperRun = QString::fromUtf8(output).trimmed();
        QVERIFY2(uuid::isStrict(helperRun), output.constData());

        // SIGKILL cannot be caught, so the helper gets no chance to write a last state: what the
        // file holds now was saved while the call was still ringing.
        QCOMPARE(::kill(static_cast<pid_t>(helper.pid()), SIGKILL), 0);
        QVERIFY(helper.process()->waitForFinished(5000));
        QCOMPARE(helper.process()->exitStatus(), QProcess::CrashExit);

        // Read the file before the next run starts, because that run changes it: the pending call
        // must be there and the termination flag false.
        MobileDiagnosticsJournal left;
        diagnostics::loadJournalFile(path, left);
        QVERIFY(!left.persistenceFailed);
        QVERIFY(!left.cleanTermination);
        QVERIFY(left.calls.contains("call-k"));

        const api::MobileSession session = test::makeSession("session-k", "device-k", "token-k", "refresh-k");
        MobileDiagnostics next({.journalPath = path, .loadSession = [session] { return std::optional(session); }});
        next.start();
        // The snapshot is compared only after the queued work has drained, otherwise the event
        // list could still be growing.
        QVERIFY(next.drain(std::chrono::seconds(10)));
        const MobileDiagnosticsJournal j = next.snapshot().journal;
        QVERIFY(j.calls.empty());
        QStringList codes;
        for (const MobileDiagnosticEvent &e : j.events)
            codes << e.code;
        // The first two events were left by the killed run. The new start adds the interruption
        // before its own app.started, so the indexes 2 and 3 below depend on this order.
        QCOMPARE(codes, QStringList({"app.started", "call.state", "call.interrupted_unconfirmed", "app.started"}));
        const MobileDiagnosticEvent &interrupted = j.events.at(2);
        QCOMPARE(interrupted.call_id, std::optional<QString>("call-k"));
        QCOMPARE(interrupted.central_call_id, std::optional<QString>("central-k"));
        // The interruption is booked on the run that owned the call, not on the run that found it.
        QCOMPARE(interrupted.run_id, std::optional<QString>(helperRun));
        QCOMPARE(interrupted.severity, QStringLiteral("warning"));
        QCOMPARE(j.events.at(3).run_id, std::optional<QString>(next.runID()));
    }
};

QTEST_GUILESS_MAIN(TstDiagnosticsInterrupted)
#include "tst_diagnostics_interrupted.moc"
