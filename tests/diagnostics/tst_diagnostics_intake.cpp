// Crash, hang and CPU-exception reports handed to the diagnostics service: the events they give,
// their signatures, repeats, windows outside the scope, and policies that forbid recording.
#include "diagnostics/metric_signature.h"

#include "diagnostics_service_fixture.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QJsonArray>

#include <cmath>
#include <limits>
#include <thread>

using namespace velmora;
using namespace velmora::test;
using metrics::CallStackTree;
using metrics::CPUExceptionDiagnostic;
using metrics::CrashDiagnostic;
using metrics::DiagnosticPayload;
using metrics::HangDiagnostic;

namespace {

// Feeds made-up crash, hang and CPU reports to the service and checks what reaches the journal.
// The helpers build reports that share one stack, version and build unless told otherwise; a test
// binds a scope, places the report's window relative to the scope's start, delivers it, and reads
// the journal once the service has settled. Each accepted report leaves two traces, an event and a
// signature made of its window and the digest of its stack. The signature outlives the event, and
// that is how a repeated report is recognised after its event was uploaded or dropped.
const QByteArray stackA = R"({"callStackPerThread":true,"callStacks":[{"callStackRootFrames":[{"address":4096}]}]})";
// Differs from stackA in the address alone, which is enough for another digest and so for another
// signature.
const QByteArray stackB = R"({"callStackPerThread":true,"callStacks":[{"callStackRootFrames":[{"address":8192}]}]})";

// Lower-case hex of the raw bytes. The expected signatures use it, so the service has to hash the
// stack exactly as delivered; parsing and rewriting the JSON first could change the digest.
QString sha256(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Two calls with the same arguments give reports that count as the same one, which the repeat
// tests rely on. Passing nullopt leaves the signal or the code out.
CrashDiagnostic crash(std::optional<qint64> signal = 11, std::optional<qint64> code = 1,
                      const QByteArray &stack = stackA)
{
    CrashDiagnostic c;
    c.signal = signal;
    c.exceptionCode = code;
    c.callStackTree = CallStackTree(stack);
    c.applicationVersion = QStringLiteral("1.4.0");
    c.metaData.applicationBuildVersion = QStringLiteral("812");
    return c;
}

// The duration is in seconds, while the event stores whole milliseconds.
HangDiagnostic hang(double seconds, const QByteArray &stack = stackA)
{
    HangDiagnostic h;
    h.hangDuration = seconds;
    h.callStackTree = CallStackTree(stack);
    h.applicationVersion = QStringLiteral("1.4.0");
    h.metaData.applicationBuildVersion = QStringLiteral("812");
    return h;
}

CPUExceptionDiagnostic cpu(double seconds, const QByteArray &stack = stackA)
{
    CPUExceptionDiagnostic c;
    c.totalCPUTime = seconds;
    c.callStackTree = CallStackTree(stack);
    c.applicationVersion = QStringLiteral("1.4.0");
    c.metaData.applicationBuildVersion = QStringLiteral("812");
    return c;
}

// The order of the two times is not checked, so a test can build a window that ends before it
// begins.
DiagnosticPayload window(const QDateTime &begin, const QDateTime &end)
{
    DiagnosticPayload p;
    p.timeStampBegin = begin;
    p.timeStampEnd = end;
    return p;
}

// Events of all three report kinds carry a crash_signature, so this picks them out in journal
// order and keeps other events in the journal from disturbing the counts.
std::vector<MobileDiagnosticEvent> metricEvents(const MobileDiagnosticsJournal &journal)
{
    std::vector<MobileDiagnosticEvent> out;
    for (const MobileDiagnosticEvent &e : journal.events)
        if (e.crash_signature)
            out.push_back(e);
    return out;
}

}  // namespace

// The fixture supplies the service, the fake server and the clock, and init() resets them before
// each test row. scopeStart_ ties them together: boundScope() sets it, or the test does so itself,
// and laterWindow() and setNowAfter() count from it, so it must be set before either is used.
class TstDiagnosticsIntake : public DiagnosticsServiceFixture {
    Q_OBJECT

    QDateTime scopeStart_;

    // Bound at the fixture's time (the scope's start); the payloads below begin after it.
    void boundScope(const QJsonObject &policy = policyJson("errors", "12.4", 300))
    {
        bound(policy);
        scopeStart_ = *state().journal.scopeStartedAt;
        // Exact equality can be asked for because the tests set the time themselves.
        QCOMPARE(scopeStart_, now());
    }

    // Delivers the payloads as the metrics manager does: from a thread of its own.
    void deliver(const std::vector<DiagnosticPayload> &payloads)
    {
        // The lambda holds the payloads by reference; joining before the return keeps that valid.
        // settle() then waits for the service, so a caller may read the journal straight away.
        std::thread manager([&] { d_->didReceiveDiagnosticPayloads(payloads); });
        manager.join();
        QVERIFY(settle());
    }

    DiagnosticPayload laterWindow(qint64 fromSeconds = 10, qint64 toSeconds = 70)
    {
        return window(scopeStart_.addSecs(fromSeconds), scopeStart_.addSecs(toSeconds));
    }

private slots:
    void initTestCase()
    {
        isolateDataHome();
        isolateUserDefaults();
    }

    void init() { resetFixture("diagnostics-intake"); }
    void cleanup() { tearDownFixture(); }

    // Trailing zeros are cut, but one decimal always stays: 250 ms gives .25 and a whole second
    // gives .0. This text becomes part of the stored signature, so with another format a report
    // already recorded would no longer match its stored entry.
    void signatureSeconds_data()
    {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("text");
        QTest::newRow("whole second") << qint64(1'772'366'400'000) << "1772366400.0";
        QTest::newRow("quarter") << qint64(1'772'366'400'250) << "1772366400.25";
        QTest::newRow("one millisecond") << qint64(1'772'366'400'001) << "1772366400.001";
        QTest::newRow("epoch") << qint64(0) << "0.0";
        // -1500 divides into -1 second and -500 ms. The sign must appear once, in front, and the
        // parts must not become -2 and 500.
        QTest::newRow("before the epoch") << qint64(-1500) << "-1.5";
        QTest::newRow("below one second") << qint64(123) << "0.123";
    }
    void signatureSeconds()
    {
        QFETCH(qint64, ms);
        QFETCH(QString, text);
        const QString seconds = diagnostics::signatureSeconds(QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC));
        QCOMPARE(seconds, text);
        // Reading the text back gives the same double as the division, so no precision is lost on
        // the way.
        QCOMPARE(seconds.toDouble(), static_cast<double>(ms) / 1000.0);
    }

    // None is written as -100 because -1 and -6 are real inputs in these rows. A signal is kept
    // from 0 to 255; the exception code has no such range, may be negative, and is stored as text.
    void crashFields_data()
    {
        QTest::addColumn<qint64>("signal");       // -100: none
        QTest::addColumn<qint64>("code");         // -100: none
        QTest::addColumn<qint64>("keptSignal");   // -100: absent
        QTest::addColumn<QString>("keptCode");    // empty: absent
        QTest::newRow("SIGSEGV, code 1") << qint64(11) << qint64(1) << qint64(11) << "1";
        QTest::newRow("signal 0") << qint64(0) << qint64(-100) << qint64(0) << "";
        QTest::newRow("signal 255") << qint64(255) << qint64(-100) << qint64(255) << "";
        QTest::newRow("signal 256") << qint64(256) << qint64(-100) << qint64(-100) << "";
        // An unusable signal is left out alone; the event and its exception code are still
        // recorded.
        QTest::newRow("negative signal") << qint64(-1) << qint64(2) << qint64(-100) << "2";
        QTest::newRow("no signal, negative code") << qint64(-100) << qint64(-6) << qint64(-100) << "-6";
    }
    void crashFields()
    {
        QFETCH(qint64, signal);
        QFETCH(qint64, code);
        QFETCH(qint64, keptSignal);
        QFETCH(QString, keptCode);
        boundScope();
        DiagnosticPayload p = laterWindow();
        p.crashDiagnostics.push_back(crash(signal == -100 ? std::nullopt : std::optional(signal),
                                           code == -100 ? std::nullopt : std::optional(code)));
        deliver({p});

        const std::vector<MobileDiagnosticEvent> events = metricEvents(state().journal);
        QCOMPARE(events.size(), std::size_t(1));
        const MobileDiagnosticEvent &e = events.front();
        QCOMPARE(e.code, QStringLiteral("app.crash_confirmed"));
        QCOMPARE(e.category, QStringLiteral("app"));
        QCOMPARE(e.severity, QStringLiteral("critical"));
        // The event is dated by the end of the window, not by the time of delivery. The clock
        // still stands at the scope's start here, so this date lies 70 seconds ahead of it.
        QCOMPARE(e.occurred_at, diagnostics::formatEventDate(p.timeStampEnd));
        QVERIFY(!e.run_id);
        QCOMPARE(e.error_type, std::optional<QString>("metrickit_crash"));
        QCOMPARE(e.crash_signature, std::optional(sha256(stackA)));
        QCOMPARE(e.signal, keptSignal == -100 ? std::nullopt : std::optional(keptSignal));
        QCOMPARE(e.exception_code, keptCode.isEmpty() ? std::nullopt : std::optional(keptCode));
        QCOMPARE(e.app_version, std::optional<QString>("1.4.0"));
        QCOMPARE(e.app_build, std::optional<QString>("812"));
        QVERIFY(e.os_version && e.device_model);
        // A crash signature has no prefix: begin, end and stack digest joined by colons. Hangs and
        // CPU exceptions put "hang:" or "cpu:" in front.
        const QString signature = diagnostics::signatureSeconds(p.timeStampBegin) + ":" +
                                  diagnostics::signatureSeconds(p.timeStampEnd) + ":" + sha256(stackA);
        QCOMPARE(state().journal.metricSignatures, std::vector<QString>{signature});
        // The signature must already be in the saved file too, not just in memory.
        QCOMPARE(fileJournal().metricSignatures, std::vector<QString>{signature});
    }

    // Crash and CPU reports follow the same limits: 70 characters of version keep 64, and 40 of
    // build keep 32.
    void versionsAreCut()
    {
        boundScope();
        DiagnosticPayload p = laterWindow();
        CrashDiagnostic c = crash();
        c.applicationVersion = QString(70, 'v');
        c.metaData.applicationBuildVersion = QString(40, 'b');
        p.crashDiagnostics.push_back(c);
        CPUExceptionDiagnostic x = cpu(1);
        x.applicationVersion = QString(70, 'v');
        x.metaData.applicationBuildVersion = QString(40, 'b');
        p.cpuExceptionDiagnostics.push_back(x);
        deliver({p});
        const std::vector<MobileDiagnosticEvent> events = metricEvents(state().journal);
        QCOMPARE(events.size(), std::size_t(2));
        for (const MobileDiagnosticEvent &e : events) {
            QCOMPARE(e.app_version, std::optional(QString(64, 'v')));
            QCOMPARE(e.app_build, std::optional(QString(32, 'b')));
        }
    }

    // Seconds become whole milliseconds, cut and not rounded, and are held between 0 and one day,
    // 24 x 3600 x 1000 = 86,400,000.
    void hangDurations_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<qint64>("ms");
        QTest::newRow("2.5 s") << 2.5 << qint64(2500);
        QTest::newRow("fraction cut") << 3.0019 << qint64(3001);
        QTest::newRow("30 hours") << 108000.0 << qint64(86'400'000);
        // 86,399,999.5 ms is cut to 86,399,999; rounding would turn it into a full day.
        QTest::newRow("just below a day") << 86399.9995 << qint64(86'399'999);
        QTest::newRow("negative") << -1.0 << qint64(0);
        // NaN fails every ordered comparison, so a plain clamp can let it through, and converting
        // it to an integer is undefined. It needs a case of its own, which gives 0.
        QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << qint64(0);
        QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << qint64(86'400'000);
    }
    void hangDurations()
    {
        QFETCH(double, seconds);
        QFETCH(qint64, ms);
        boundScope();
        DiagnosticPayload p = laterWindow();
        p.hangDiagnostics.push_back(hang(seconds));
        deliver({p});
        const std::vector<MobileDiagnosticEvent> events = metricEvents(state().journal);
        QCOMPARE(events.size(), std::size_t(1));
        const MobileDiagnosticEvent &e = events.front();
        QCOMPARE(e.code, QStringLiteral("app.hang_confirmed"));
        QCOMPARE(e.severity, QStringLiteral("error"));
        QCOMPARE(e.error_type, std::optional<QString>("metrickit_hang"));
        QCOMPARE(e.duration_ms, std::optional(ms));
        QVERIFY(!e.run_id);
        QVERIFY(!e.signal);
        QCOMPARE(state().journal.metricSignatures.front().left(5), QStringLiteral("hang:"));
    }

    // The cut and the limits match those for hangs, but an infinite or NaN time leaves duration_ms
    // absent here, where a hang gets one day or 0. The event itself is recorded either way.
    void cpuExceptions_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<qint64>("ms");  // -1: absent
        QTest::newRow("12.3456 s") << 12.3456 << qint64(12345);
        QTest::newRow("negative") << -3.0 << qint64(0);
        QTest::newRow("two days") << 172800.0 << qint64(86'400'000);
        QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << qint64(-1);
        QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << qint64(-1);
    }
    void cpuExceptions()
    {
        QFETCH(double, seconds);
        QFETCH(qint64, ms);
        boundScope();
        DiagnosticPayload p = laterWindow();
        p.cpuExceptionDiagnostics.push_back(cpu(seconds));
        deliver({p});
        const std::vector<MobileDiagnosticEvent> events = metricEvents(state().journal);
        QCOMPARE(events.size(), std::size_t(1));
        const MobileDiagnosticEvent &e = events.front();
        QCOMPARE(e.code, QStringLiteral("app.cpu_exception_confirmed"));
        QCOMPARE(e.severity, QStringLiteral("error"));
        QCOMPARE(e.error_type, std::optional<QString>("metrickit_cpu_exception"));
        QCOMPARE(e.occurred_at, diagnostics::formatEventDate(p.timeStampEnd));
        QCOMPARE(e.crash_signature, std::optional(sha256(stackA)));
        // A negative ms in the row means that the field must be absent, not that a negative
        // duration is expected.
        QCOMPARE(e.duration_ms, ms < 0 ? std::nullopt : std::optional(ms));
        QVERIFY(!e.run_id && !e.call_id && !e.central_call_id);
        QCOMPARE(state().journal.metricSignatures.front(),
                 "cpu:" + diagnostics::signatureSeconds(p.timeStampBegin) + ":" +
                     diagnostics::signatureSeconds(p.timeStampEnd) + ":" + sha256(stackA));
    }

    void windows_data()
    {
        QTest::addColumn<qint64>("begin");  // seconds after the scope's start
        QTest::addColumn<qint64>("end");
        QTest::addColumn<int>("events");   // of one crash, one hang and one CPU exception
        QTest::newRow("inside the scope") << qint64(10) << qint64(70) << 3;
        // Begin equals both the scope's start and the end, and all three reports pass, so both
        // comparisons include equality.
        QTest::newRow("beginning with the scope") << qint64(0) << qint64(0) << 3;
        // One second too early is enough to refuse the whole window: what counts is where it
        // begins, even if it ends inside the scope.
        QTest::newRow("begun before the scope, ended in it") << qint64(-1) << qint64(70) << 0;
        // Only CPU exceptions require the window to end after it begins.
        QTest::newRow("ending before it begins") << qint64(70) << qint64(10) << 2;
    }
    void windows()
    {
        QFETCH(qint64, begin);
        QFETCH(qint64, end);
        QFETCH(int, events);
        boundScope();
        DiagnosticPayload p = laterWindow(begin, end);
        p.crashDiagnostics.push_back(crash());
        p.hangDiagnostics.push_back(hang(2.5));
        p.cpuExceptionDiagnostics.push_back(cpu(1.5));
        deliver({p});
        const MobileDiagnosticsJournal j = state().journal;
        QCOMPARE(metricEvents(j).size(), std::size_t(events));
        // A refused report leaves no signature either, so the two counts move together.
        QCOMPARE(j.metricSignatures.size(), std::size_t(events));
    }

    void repeatsRecordedOnce()
    {
        boundScope();
        DiagnosticPayload p = laterWindow();
        // The third crash has another stack and is a report of its own, although signal, code and
        // window are the same.
        p.crashDiagnostics = {crash(), crash(), crash(11, 1, stackB)};
        p.hangDiagnostics = {hang(2.5)};  // same stack and window as the crash
        p.cpuExceptionDiagnostics = {cpu(1), cpu(1)};
        // The six reports of p arrive three times, twice in this call and once in the next, so
        // repeats occur within a payload, between payloads and between deliveries. Of 18 reports,
        // four are distinct: two crashes, one hang and one CPU exception.
        deliver({p, p});
        deliver({p});
        const MobileDiagnosticsJournal j = state().journal;
        QStringList codes;
        for (const MobileDiagnosticEvent &e : metricEvents(j))
            codes << e.code;
        QCOMPARE(codes, QStringList({"app.crash_confirmed", "app.crash_confirmed", "app.hang_confirmed",
                                     "app.cpu_exception_confirmed"}));
        QCOMPARE(j.metricSignatures.size(), std::size_t(4));
        // The crash and the hang share digest and window; the hang's signature is its own.
        QCOMPARE(j.metricSignatures.at(2), "hang:" + j.metricSignatures.at(0));

        // Another window is another report.
        DiagnosticPayload later = laterWindow(80, 90);
        // The stack is the one already recorded, but the window runs from 80 to 90 seconds, so the
        // signature differs and a fifth event appears.
        later.crashDiagnostics = {crash()};
        deliver({later});
        QCOMPARE(metricEvents(state().journal).size(), std::size_t(5));
    }

    void droppedEventKeepsSignature()
    {
        boundScope();
        // Dated too far ahead: the journal's retention drops the event at once.
        DiagnosticPayload p = laterWindow(10, 400);
        p.crashDiagnostics = {crash()};
        deliver({p});
        QVERIFY(metricEvents(state().journal).empty());
        // The event is gone, yet its signature stays.
        QCOMPARE(state().journal.metricSignatures.size(), std::size_t(1));
        // The clock now reaches the event's date, so retention would no longer drop it. Only the
        // kept signature stops the second delivery from recording it.
        setNowAfter(400);
        deliver({p});
        QVERIFY(metricEvents(state().journal).empty());
    }

    void offPolicyRecordsNothing()
    {
        boundScope(policyJson("off", "12.4", 60));
        // Taken after binding, so that saves made while binding do not count as a change.
        const QDateTime saved = QFileInfo(path_).lastModified();
        const int calls = service_->calls();
        advance(60);  // a pass would poll now
        DiagnosticPayload p = laterWindow();
        p.crashDiagnostics = {crash()};
        p.hangDiagnostics = {hang(3)};
        p.cpuExceptionDiagnostics = {cpu(3)};
        QTest::qWait(10);  // a save would change the file's time
        deliver({p});
        const MobileDiagnosticsJournal j = state().journal;
        QVERIFY(j.events.empty());
        QVERIFY(j.metricSignatures.empty());
        QCOMPARE(QFileInfo(path_).lastModified(), saved);
        // The delivery made no request either, although a poll was due: under an off policy the
        // intake does not even start a pass.
        QCOMPARE(service_->calls(), calls);
    }

    void withoutPolicyRecords()
    {
        // The failing reply has to be queued before boundScope(), because binding is what asks for
        // the policy.
        service_->policyReplies.push_back(FakeDiagnosticsRequests::failure());
        boundScope();
        QVERIFY(!state().journal.policy);
        DiagnosticPayload p = laterWindow();
        p.crashDiagnostics = {crash()};
        deliver({p});
        // With no policy known, reports are recorded; it takes a policy that says off to stop
        // them.
        QCOMPARE(metricEvents(state().journal).size(), std::size_t(1));
    }

    void nothingOutsideABoundScope_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::newRow("not started") << "not started";
        QTest::newRow("after unbind") << "unbind";
        QTest::newRow("started, never bound") << "never bound";
    }
    void nothingOutsideABoundScope()
    {
        QFETCH(QString, situation);
        // boundScope() is not used here, so the start that laterWindow() counts from is set by
        // hand.
        scopeStart_ = now();
        MobileDiagnostics &d = fresh();
        if (situation != "not started")
            d.start(sessionA());
        if (situation == "unbind") {
            d.bind(makeContext(42, "device-1", 7, std::nullopt), sessionA());
            // Lets the bind finish first, so that unbind() ends a scope that really existed.
            QVERIFY(settle());
            d.unbind();
        }
        QVERIFY(settle());
        DiagnosticPayload p = laterWindow();
        p.crashDiagnostics = {crash()};
        deliver({p});
        const MobileDiagnosticsJournal j = state().journal;
        QVERIFY(metricEvents(j).empty());
        // Reports that arrive without a bound scope are not marked as seen either.
        QVERIFY(j.metricSignatures.empty());
    }

    void intakeStartsAnUpload()
    {
        boundScope();
        // Binding may have uploaded already, so the test compares with this count instead of
        // assuming zero.
        const std::size_t before = service_->uploads.size();
        advance(30);  // the next upload is due
        DiagnosticPayload p = laterWindow();
        p.crashDiagnostics = {crash()};
        deliver({p});
        QCOMPARE(service_->uploads.size(), before + 1);
        const QJsonArray sent = service_->uploads.back().value("events").toArray();
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.at(0).toObject().value("code").toString(), QStringLiteral("app.crash_confirmed"));
        QCOMPARE(sent.at(0).toObject().value("signal").toInt(), 11);
        QVERIFY(metricEvents(state().journal).empty());  // accepted and removed
        // The upload removed the event but not its signature, so a later delivery of the same
        // report is still recognised as a repeat.
        QCOMPARE(state().journal.metricSignatures.size(), std::size_t(1));
    }

private:
    // Sets the time as a distance from the scope's start, whatever the clock showed before, so
    // repeated calls do not add up.
    void setNowAfter(qint64 seconds) { nowMs_ = scopeStart_.addSecs(seconds).toMSecsSinceEpoch(); }
};

QTEST_GUILESS_MAIN(TstDiagnosticsIntake)
#include "tst_diagnostics_intake.moc"
