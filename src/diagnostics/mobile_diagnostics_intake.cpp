// Crash, hang and CPU-exception reports of earlier runs turned into events, each one once.
#include "diagnostics/mobile_diagnostics.h"

#include "diagnostics/event_environment.h"
#include "diagnostics/metric_signature.h"

#include <algorithm>
#include <cmath>

namespace velmora {

namespace {

constexpr int versionLimit = 64;
constexpr int buildLimit = 32;

// Milliseconds of a duration in seconds, cut to whole milliseconds within 0 ... 24 hours;
// nothing for a value that is not finite when `absentUnlessFinite`, else 0 for NaN.
std::optional<qint64> boundedMilliseconds(double seconds, bool absentUnlessFinite)
{
    if (absentUnlessFinite && !std::isfinite(seconds))
        return std::nullopt;
    // Fractions are cut, not rounded: 1.2345 s becomes 1234 ms. Negative durations become 0.
    const double ms = seconds * 1000.0;
    if (std::isnan(ms) || ms < 0)
        return 0;
    // The bound is tested on the double, before the cast, because converting a double beyond the
    // range of qint64 is undefined. Positive infinity also ends here when the caller accepts
    // values that are not finite.
    if (ms >= static_cast<double>(diagnostics::maxDurationMs))
        return diagnostics::maxDurationMs;
    return static_cast<qint64>(ms);
}

bool contains(const std::vector<QString> &signatures, const QString &signature)
{
    return std::find(signatures.begin(), signatures.end(), signature) != signatures.end();
}

// What tells a crash report from a hang report.
struct ReportKind {
    const char *signaturePrefix;
    const char *code;
    const char *severity;
    const char *errorType;
};

// The prefix is the only argument of the signature that differs between a crash and a hang with
// the same window and stack, so it has to stay distinct for each kind.
constexpr ReportKind crashReport{"", "app.crash_confirmed", "critical", "metrickit_crash"};
constexpr ReportKind hangReport{"hang:", "app.hang_confirmed", "error", "metrickit_hang"};

// The event of a crash or hang not recorded before, its signature kept in the journal; nothing
// for a repeat. Dated at the end of the payload's window and belonging to no run of ours.
template<typename Diagnostic>
std::optional<MobileDiagnosticEvent> firstReport(const MobileDiagnostics &service, MobileDiagnosticsJournal &journal,
                                                 const ReportKind &kind, const Diagnostic &diagnostic,
                                                 const metrics::DiagnosticPayload &payload)
{
    // The digest serves twice: as part of the signature that finds repeats, and as the event's
    // `crash_signature`.
    const QString digest = diagnostics::callStackDigest(diagnostic.callStackTree.JSONRepresentation());
    const QString signature = diagnostics::metricSignature(QString::fromLatin1(kind.signaturePrefix),
                                                           payload.timeStampBegin, payload.timeStampEnd, digest);
    if (contains(journal.metricSignatures, signature))
        return std::nullopt;
    // Recorded before the caller appends the event, so a second equal diagnostic within the same
    // delivery is already a repeat.
    journal.metricSignatures.push_back(signature);
    MobileDiagnosticEvent event = service.makeEvent("app", kind.code, kind.severity, payload.timeStampEnd);
    event.run_id.reset();
    event.crash_signature = digest;
    event.error_type = QString::fromLatin1(kind.errorType);
    event.app_version = diagnostics::firstCharacters(diagnostic.applicationVersion, versionLimit);
    event.app_build = diagnostics::firstCharacters(diagnostic.metaData.applicationBuildVersion, buildLimit);
    return event;
}

}  // namespace

// Metric payloads produce no events; only diagnostic payloads are read.
void MobileDiagnostics::didReceiveMetricPayloads(const std::vector<metrics::MetricPayload> &) {}

void MobileDiagnostics::didReceiveDiagnosticPayloads(const std::vector<metrics::DiagnosticPayload> &payloads)
{
    // The payloads are copied into the closure, since the caller's reference need not outlive this
    // call, and the journal is touched only once the work runs on the queue.
    queue_.async([this, payloads] { handleDiagnosticPayloads(payloads); });
}

void MobileDiagnostics::handleDiagnosticPayloads(const std::vector<metrics::DiagnosticPayload> &payloads)
{
    MobileDiagnosticsJournal &journal = state_.journal;
    // Both early returns come before any signature is recorded, so a payload turned away here is
    // not remembered as seen.
    if (!state_.started || journal.blockedUntilBind || !journal.scopeStartedAt)
        return;
    if (!journal.policyAllowsCapture(currentTime()))
        return;

    for (const metrics::DiagnosticPayload &payload : payloads) {
        // The start of the window decides, not its end: with a scope started at 10:00, a payload
        // covering 09:00 to 11:00 is skipped whole, because its reports could belong to the time
        // before the scope.
        if (payload.timeStampBegin < *journal.scopeStartedAt)
            continue;
        for (const metrics::CrashDiagnostic &crash : payload.crashDiagnostics) {
            std::optional<MobileDiagnosticEvent> event = firstReport(*this, journal, crashReport, crash, payload);
            if (!event)
                continue;
            // A signal outside 0 ... 255 is left out, while the crash itself is still reported.
            if (crash.signal && *crash.signal >= 0 && *crash.signal <= 255)
                event->signal = crash.signal;
            // The number goes through the identifier rules as text. A negative code passes, since
            // '-' is allowed; one longer than the limit leaves the field empty.
            if (crash.exceptionCode)
                event->exception_code =
                    sanitizedIdentifier(QString::number(*crash.exceptionCode), diagnostics::exceptionCodeLimit);
            // Two times are in play: the event is dated at the end of the payload's window, while
            // the journal gets the present time.
            journal.append(*event, currentTime());
        }

        for (const metrics::HangDiagnostic &hang : payload.hangDiagnostics) {
            std::optional<MobileDiagnosticEvent> event = firstReport(*this, journal, hangReport, hang, payload);
            if (!event)
                continue;
            // A hang event carries a duration in every case: NaN becomes 0 and infinity the upper
            // bound.
            event->duration_ms = boundedMilliseconds(hang.hangDuration, false);
            journal.append(*event, currentTime());
        }

        for (const metrics::CPUExceptionDiagnostic &cpu : payload.cpuExceptionDiagnostics) {
            MobileCPUExceptionReport report;
            report.begin = payload.timeStampBegin;
            report.end = payload.timeStampEnd;
            report.stackHash = diagnostics::callStackDigest(cpu.callStackTree.JSONRepresentation());
            // Here a value that is not finite leaves the CPU time absent, so it can't be taken for
            // a measured 0.
            report.cpuTimeMS = boundedMilliseconds(cpu.totalCPUTime, true);
            report.appVersion = diagnostics::firstCharacters(cpu.applicationVersion, versionLimit);
            report.appBuild = diagnostics::firstCharacters(cpu.metaData.applicationBuildVersion, buildLimit);
            // CPU exceptions skip `firstReport` and its signatures: the journal gets the report
            // together with a template event and decides what to record.
            const MobileDiagnosticEvent templateEvent =
                makeEvent("app", "app.cpu_exception_confirmed", "error", payload.timeStampEnd);
            journal.recordCPUException(report, templateEvent, currentTime());
        }
    }

    // One save covers all payloads, and it comes before synchronizing so that new signatures and
    // events are stored before an upload can start. The unforced call still respects the poll and
    // upload times.
    saveJournal();
    synchronize(false);
}

}  // namespace velmora
