// Crash and hang reports from real runs: a run that dies of SIGSEGV, or whose main loop stalls
// for 3 s, is reported once by the next start, and never again after that.
#include "diagnostics/journal_file.h"

#include "support/child_process.h"
#include "support/temp_env.h"

#include <QTest>

#include <sys/resource.h>

using namespace velmora;

namespace {

// Runs the helper to its end on the given data folder. A test passes the same folder to several
// runs, which is how a later run comes to find what an earlier one left.
test::ProcessEnd runHelper(const QString &dataFolder, const QString &mode)
{
    return test::runToEnd(QStringLiteral(VELMORA_METRICS_HELPER), {dataFolder, mode}, 30000);
}

// Reads the journal from disk at every call, so a test sees what the helper processes wrote and
// not a state held here. The matches are copied out, since the journal is local.
std::vector<MobileDiagnosticEvent> withCode(const QString &dataFolder, const QString &code)
{
    MobileDiagnosticsJournal journal;
    diagnostics::loadJournalFile(dataFolder + "/Diagnostics/journal-v1.json", journal);
    std::vector<MobileDiagnosticEvent> out;
    for (const MobileDiagnosticEvent &e : journal.events)
        if (e.code == code)
            out.push_back(e);
    return out;
}

}  // namespace

class TstDiagnosticsMetrics : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // Soft and hard limit are both zero, so the crash provoked on purpose leaves no core file.
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);  // the helpers inherit it
    }

    void crashReportedOnceAtNextStart()
    {
        const QString data = test::makeTempDir("diagnostics-crash");
        const test::ProcessEnd crashed = runHelper(data, "crash");
        QVERIFY(crashed.finished);
        QVERIFY2(crashed.output.contains("ready"), crashed.output.constData());
        QVERIFY(crashed.crashed || crashed.code != 5);  // it did not survive the fault
        // The dying run must not have confirmed its own crash; that is left to the next start.
        QVERIFY(withCode(data, "app.crash_confirmed").empty());

        const test::ProcessEnd next = runHelper(data, "start");
        QVERIFY(next.finished && !next.crashed);
        QCOMPARE(next.code, 0);
        std::vector<MobileDiagnosticEvent> crashes = withCode(data, "app.crash_confirmed");
        QCOMPARE(crashes.size(), std::size_t(1));
        const MobileDiagnosticEvent &e = crashes.front();
        // 11 is SIGSEGV on Linux.
        QCOMPARE(e.signal, std::optional<qint64>(11));
        QCOMPARE(e.severity, QStringLiteral("critical"));
        QCOMPARE(e.error_type, std::optional<QString>("metrickit_crash"));
        QCOMPARE(e.app_version, std::optional<QString>("1.4.0"));
        QCOMPARE(e.app_build, std::optional<QString>("812"));
        QVERIFY(e.crash_signature && e.crash_signature->size() == 64);
        QVERIFY(!e.run_id);

        const test::ProcessEnd another = runHelper(data, "start");
        QVERIFY(another.finished && !another.crashed);
        // The journal still holds the first report, so a count of 1 shows that this start added no
        // second one.
        QCOMPARE(withCode(data, "app.crash_confirmed").size(), std::size_t(1));
    }

    void stallReportedOnceAtNextStart()
    {
        const QString data = test::makeTempDir("diagnostics-hang");
        const test::ProcessEnd stalled = runHelper(data, "stall");
        QVERIFY(stalled.finished && !stalled.crashed);
        QCOMPARE(stalled.code, 0);
        QVERIFY(withCode(data, "app.hang_confirmed").empty());  // held back for a later start

        QVERIFY(!runHelper(data, "start").crashed);
        const std::vector<MobileDiagnosticEvent> hangs = withCode(data, "app.hang_confirmed");
        QCOMPARE(hangs.size(), std::size_t(1));
        const MobileDiagnosticEvent &e = hangs.front();
        QCOMPARE(e.error_type, std::optional<QString>("metrickit_hang"));
        // A 3 s stall may be measured up to 100 ms short or stretched to just under 6 s by a slow
        // machine; the failure text shows -1 when there is no duration.
        QVERIFY2(e.duration_ms && *e.duration_ms >= 2900 && *e.duration_ms < 6000,
                 QByteArray::number(e.duration_ms.value_or(-1)).constData());

        QVERIFY(!runHelper(data, "start").crashed);
        QCOMPARE(withCode(data, "app.hang_confirmed").size(), std::size_t(1));
        // A stall must not also count as a crash: the stalled run ended by itself with code 0.
        QVERIFY(withCode(data, "app.crash_confirmed").empty());
    }
};

QTEST_GUILESS_MAIN(TstDiagnosticsMetrics)
#include "tst_diagnostics_metrics.moc"
