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
    const double ms = seconds * 1000.0;
    if (std::isnan(ms) || ms < 0)
        return 0;
    if (ms >= static_cast<double>(diagnostics::maxDurationMs))
        return diagnostics::maxDurationMs;
    return static_cast<qint64>(ms);
}

bool contains(const std::vector<QString> &signatures, const QString &signature)
{
    return std::find(signatures.begin(), signatures.end(), signature) != signatures.end();
}

}  // namespace

void MobileDiagnostics::didReceiveMetricPayloads(const std::vector<metrics::MetricPayload> &) {}

void MobileDiagnostics::didReceiveDiagnosticPayloads(const std::vector<metrics::DiagnosticPayload> &payloads)
{
    queue_.async([this, payloads] { handleDiagnosticPayloads(payloads); });
}

void MobileDiagnostics::handleDiagnosticPayloads(const std::vector<metrics::DiagnosticPayload> &payloads)
{
    MobileDiagnosticsJournal &journal = state_.journal;
    if (!state_.started || journal.blockedUntilBind || !journal.scopeStartedAt)
        return;
    if (!journal.policyAllowsCapture(currentTime()))
        return;

    for (const metrics::DiagnosticPayload &payload : payloads) {
        if (payload.timeStampBegin < *journal.scopeStartedAt)
            continue;
        const QDateTime &begin = payload.timeStampBegin;
        const QDateTime &end = payload.timeStampEnd;

        for (const metrics::CrashDiagnostic &crash : payload.crashDiagnostics) {
            const QString digest = diagnostics::callStackDigest(crash.callStackTree.JSONRepresentation());
            const QString signature = diagnostics::metricSignature(QString(), begin, end, digest);
            if (contains(journal.metricSignatures, signature))
                continue;
            journal.metricSignatures.push_back(signature);
            MobileDiagnosticEvent event = makeEvent("app", "app.crash_confirmed", "critical", end);
            event.run_id.reset();
            event.crash_signature = digest;
            event.error_type = QStringLiteral("metrickit_crash");
            if (crash.signal && *crash.signal >= 0 && *crash.signal <= 255)
                event.signal = crash.signal;
            if (crash.exceptionCode)
                event.exception_code =
                    sanitizedIdentifier(QString::number(*crash.exceptionCode), diagnostics::exceptionCodeLimit);
            event.app_version = diagnostics::firstCharacters(crash.applicationVersion, versionLimit);
            event.app_build = diagnostics::firstCharacters(crash.metaData.applicationBuildVersion, buildLimit);
            journal.append(event, currentTime());
        }

        for (const metrics::HangDiagnostic &hang : payload.hangDiagnostics) {
            const QString digest = diagnostics::callStackDigest(hang.callStackTree.JSONRepresentation());
            const QString signature = diagnostics::metricSignature(QStringLiteral("hang:"), begin, end, digest);
            if (contains(journal.metricSignatures, signature))
                continue;
            journal.metricSignatures.push_back(signature);
            MobileDiagnosticEvent event = makeEvent("app", "app.hang_confirmed", "error", end);
            event.run_id.reset();
            event.crash_signature = digest;
            event.error_type = QStringLiteral("metrickit_hang");
            event.duration_ms = boundedMilliseconds(hang.hangDuration, false);
            event.app_version = diagnostics::firstCharacters(hang.applicationVersion, versionLimit);
            event.app_build = diagnostics::firstCharacters(hang.metaData.applicationBuildVersion, buildLimit);
            journal.append(event, currentTime());
        }

        for (const metrics::CPUExceptionDiagnostic &cpu : payload.cpuExceptionDiagnostics) {
            MobileCPUExceptionReport report;
            report.begin = begin;
            report.end = end;
            report.stackHash = diagnostics::callStackDigest(cpu.callStackTree.JSONRepresentation());
            report.cpuTimeMS = boundedMilliseconds(cpu.totalCPUTime, true);
            report.appVersion = diagnostics::firstCharacters(cpu.applicationVersion, versionLimit);
            report.appBuild = diagnostics::firstCharacters(cpu.metaData.applicationBuildVersion, buildLimit);
            const MobileDiagnosticEvent templateEvent =
                makeEvent("app", "app.cpu_exception_confirmed", "error", end);
            journal.recordCPUException(report, templateEvent, currentTime());
        }
    }

    saveJournal();
    synchronize(false);
}

}  // namespace velmora
