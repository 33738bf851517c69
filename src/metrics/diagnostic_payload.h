// The crash and hang reports of earlier runs, as the diagnostics intake reads them.
//
// One payload covers one reporting window and carries the diagnostics seen in it. Every
// diagnostic has a call-stack tree (JSON), the application version and the build version of
// the run that produced it. CPU-exception diagnostics exist for the intake's sake; nothing on
// Linux produces them.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

namespace velmora::metrics {

// A call-stack tree; JSONRepresentation() gives the same bytes for the same stack.
class CallStackTree {
public:
    CallStackTree() = default;
    explicit CallStackTree(QByteArray json) : json_(std::move(json)) {}

    // The tree as compact JSON: {"callStackPerThread":..,"callStacks":[{"callStackRootFrames":
    // [frame], "threadAttributed":..}]}, each frame {"address","binaryName","binaryUUID",
    // "offsetIntoBinaryTextSegment","sampleCount","subFrames":[caller]}. "address" is the
    // link-time address in the binary (what addr2line takes), "offsetIntoBinaryTextSegment"
    // the offset from the binary's first loaded byte, "binaryUUID" its GNU build-id in hex
    // (left out when it has none); a frame in no known binary has "binaryName" "???" and zeros.
    const QByteArray &JSONRepresentation() const { return json_; }

private:
    QByteArray json_;
};

// Data of the run that produced a diagnostic.
struct DiagnosticMetaData {
    QString applicationBuildVersion;
};

// A process killed by a fatal signal.
struct CrashDiagnostic {
    // The signal number (SIGSEGV 11, SIGBUS 7, SIGILL 4, SIGFPE 8, SIGABRT 6).
    std::optional<qint64> signal;
    // The kernel's fault code (si_code) when the kernel raised the signal; absent for signals
    // sent by a process, abort() among them.
    std::optional<qint64> exceptionCode;
    CallStackTree callStackTree;
    QString applicationVersion;
    DiagnosticMetaData metaData;
};

// A main thread whose event loop did not turn for two seconds or more.
struct HangDiagnostic {
    // Seconds the loop was blocked; for a run that ended during the hang, until it was last seen.
    double hangDuration = 0;
    CallStackTree callStackTree;
    QString applicationVersion;
    DiagnosticMetaData metaData;
};

// A thread that used too much CPU time (not produced on Linux).
struct CPUExceptionDiagnostic {
    // CPU time in seconds.
    double totalCPUTime = 0;
    CallStackTree callStackTree;
    QString applicationVersion;
    DiagnosticMetaData metaData;
};

// The diagnostics of one reporting window.
struct DiagnosticPayload {
    QDateTime timeStampBegin;
    QDateTime timeStampEnd;
    std::vector<CrashDiagnostic> crashDiagnostics;
    std::vector<HangDiagnostic> hangDiagnostics;
    std::vector<CPUExceptionDiagnostic> cpuExceptionDiagnostics;
};

// Periodic usage metrics (not produced on Linux).
struct MetricPayload {
    QDateTime timeStampBegin;
    QDateTime timeStampEnd;
};

}  // namespace velmora::metrics

namespace velmora::metrics {

struct DiagnosticRecord;

// The call-stack tree of a record: one thread, frames nested from the innermost one outwards.
// Depends only on the record's frames and modules, so the same stack gives the same bytes.
QByteArray callStackTreeJSON(const DiagnosticRecord &record);

// The payload of one record: its window runs from the crash (or the start of the hang) to the
// crash (or the end of the hang, or the last moment the hang was seen), so the same record
// always gives the same window.
DiagnosticPayload payloadFromRecord(const DiagnosticRecord &record);

}  // namespace velmora::metrics
