// A helper process that dies by a fatal signal leaves one crash record, dies by that signal as
// it would have without the handler, and the next start delivers the record once.
#include "metrics/diagnostic_payload.h"

#include "metrics_rig.h"
#include "support/child_process.h"
#include "support/temp_env.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <csignal>
#include <sys/resource.h>

using namespace velmora;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

test::ProcessEnd runChild(const QString &folder, const QString &mode)
{
    return test::runToEnd(QStringLiteral(METRICS_CHILD), {folder, mode}, 20000);
}

// The binary names of the stack, innermost first.
QStringList binaryNames(const QByteArray &tree)
{
    QStringList names;
    const QJsonObject root = QJsonDocument::fromJson(tree).object();
    const QJsonArray stacks = root.value(QStringLiteral("callStacks")).toArray();
    // Text that is not valid JSON also ends here, as an empty object without stacks, so the caller
    // gets an empty list.
    if (stacks.isEmpty())
        return names;
    QJsonArray frames = stacks[0].toObject().value(QStringLiteral("callStackRootFrames")).toArray();
    while (!frames.isEmpty()) {
        const QJsonObject frame = frames[0].toObject();
        names << frame.value(QStringLiteral("binaryName")).toString();
        frames = frame.value(QStringLiteral("subFrames")).toArray();
    }
    return names;
}

}  // namespace

class TstMetricCrash : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // The children crash on purpose; a core size limit of 0 keeps them from leaving core
        // files.
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);  // the children inherit it
    }

    void crashRecordedAndDeliveredOnce_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("signal");
        QTest::addColumn<int>("exceptionCode");  // -1: none
        QTest::addColumn<bool>("sanitizerReports");  // the sanitizer's own handler takes over
        QTest::addColumn<bool>("faultInChild");
        QTest::newRow("segv") << "segv" << SIGSEGV << int(SEGV_MAPERR) << true << true;
        QTest::newRow("segv in two threads at once") << "segv-two-threads" << SIGSEGV << int(SEGV_MAPERR) << true << true;
        // abort sends the signal itself instead of causing a fault, so there is no fault code, and
        // the innermost frames belong to the C library rather than to the helper.
        QTest::newRow("abort") << "abort" << SIGABRT << -1 << false << false;
        QTest::newRow("fpe") << "fpe" << SIGFPE << int(FPE_INTDIV) << true << true;
        QTest::newRow("ill") << "ill" << SIGILL << int(ILL_ILLOPN) << false << true;
        QTest::newRow("bus") << "bus" << SIGBUS << int(BUS_ADRERR) << true << true;
        // -2 asks only that some code is present, without naming it.
        QTest::newRow("stack overflow") << "overflow" << SIGSEGV << -2 << true << true;
        QTest::newRow("thread stack overflow") << "thread-overflow" << SIGSEGV << -2 << true << true;
        // The helper sets its own SIGSEGV handler before the source is installed, in place of the
        // sanitizer's, so this row expects the plain signal in sanitized builds too.
        QTest::newRow("earlier handler") << "chain" << SIGSEGV << int(SEGV_MAPERR) << false << true;
    }

    void crashRecordedAndDeliveredOnce()
    {
        QFETCH(QString, mode);
        QFETCH(int, signal);
        QFETCH(int, exceptionCode);
        QFETCH(bool, sanitizerReports);
        QFETCH(bool, faultInChild);
        // The last folder does not exist yet, so the helper has to create it before it can store a
        // record.
        const QString folder = test::makeTempDir(QStringLiteral("metrics-crash")) + QStringLiteral("/Diagnostics");

        // The two clock readings enclose the helper's whole run, and the time stored in the record
        // has to fall between them, with one millisecond allowed at the start.
        const QDateTime before = QDateTime::currentDateTimeUtc();
        const test::ProcessEnd end = runChild(folder, mode);
        const QDateTime after = QDateTime::currentDateTimeUtc();
        QVERIFY2(end.finished, end.output.constData());
        QVERIFY2(end.output.startsWith("ready\n"), end.output.constData());
        if (sanitized && sanitizerReports) {
            // The sanitizer reports the fault itself, then aborts or exits with its error code.
            QVERIFY2(end.output.contains("AddressSanitizer"), end.output.constData());
            QVERIFY(end.crashed ? end.code == SIGABRT : end.code != 0);
        } else {
            QVERIFY2(end.crashed, end.output.constData());
            // The handler must not hide the crash: the parent still sees death by the original
            // signal, not a normal exit.
            QCOMPARE(end.code, signal);
        }
        if (mode == QLatin1String("chain"))
            QVERIFY2(end.output.contains("earlier handler ran"), end.output.constData());
        // This holds for the row with two threads as well: two faults at once still leave one
        // record. It is counted before delivery, which removes the file.
        QCOMPARE(test::recordFiles(folder).size(), 1);

        const auto payloads = test::deliverOnce(folder);
        QCOMPARE(payloads.size(), 1u);
        QCOMPARE(payloads[0].crashDiagnostics.size(), 1u);
        QVERIFY(payloads[0].hangDiagnostics.empty());
        QVERIFY(payloads[0].timeStampBegin >= before.addMSecs(-1));
        QVERIFY(payloads[0].timeStampEnd <= after);
        const metrics::CrashDiagnostic &crash = payloads[0].crashDiagnostics[0];
        QCOMPARE(crash.signal, std::optional<qint64>(signal));
        // -1 expects no code at all, a value of 0 or more expects exactly that code, and anything
        // else only that there is one.
        if (exceptionCode == -1)
            QCOMPARE(crash.exceptionCode, std::nullopt);
        else if (exceptionCode >= 0)
            QCOMPARE(crash.exceptionCode, std::optional<qint64>(exceptionCode));
        else
            QVERIFY(crash.exceptionCode.has_value());  // SEGV_MAPERR or SEGV_ACCERR by kernel
        QCOMPARE(crash.applicationVersion, QStringLiteral("1.2.3"));
        QCOMPARE(crash.metaData.applicationBuildVersion, QStringLiteral("45"));

        const QStringList names = binaryNames(crash.callStackTree.JSONRepresentation());
        // The helper must appear somewhere in the stack in every row. Only when the fault lies in
        // its own code must it also be the innermost frame.
        QVERIFY2(names.contains(QStringLiteral("metrics_child")), crash.callStackTree.JSONRepresentation());
        if (faultInChild)
            QCOMPARE(names.value(0), QStringLiteral("metrics_child"));

        // The first delivery used the record up, so another start over the same folder gets
        // nothing.
        QVERIFY(test::deliverOnce(folder).empty());
    }

    // The trees are compared byte by byte, so an absolute address, a time or a process ID in the
    // JSON would make two crashes at the same place look different.
    void sameCrashSiteSameTree()
    {
        // Two runs load the program and its libraries at other addresses.
        QByteArray trees[2];
        for (QByteArray &tree : trees) {
            const QString folder = test::makeTempDir(QStringLiteral("metrics-crash"));
            QVERIFY(runChild(folder, QStringLiteral("segv")).finished);
            // The JSON is copied out of the payload, so the trees outlive each round's payloads
            // and can be compared after the loop.
            const auto payloads = test::deliverOnce(folder);
            QCOMPARE(payloads.size(), 1u);
            tree = payloads[0].crashDiagnostics[0].callStackTree.JSONRepresentation();
        }
        QCOMPARE(trees[0], trees[1]);
    }
};

QTEST_GUILESS_MAIN(TstMetricCrash)
#include "tst_metric_crash.moc"
