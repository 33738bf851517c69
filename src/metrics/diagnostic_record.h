// The stored form of one crash or hang: a fixed-layout record, written from a signal handler
// (crash) or the hang watchdog and read back at a later start.
//
// A record file is exactly sizeof(DiagnosticRecord) bytes in the machine's byte order, sealed
// with a 64-bit FNV-1a checksum over the record with the checksum field zero. Frames are kept as
// (module, offset) pairs so that the same code address gives the same record in every run,
// whatever the load addresses were. Every function marked signal-safe does no allocation,
// takes no lock and calls only async-signal-safe system calls.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>

namespace velmora::metrics {

inline constexpr std::size_t recordMaxFrames = 64;
inline constexpr std::size_t recordMaxModules = 64;
inline constexpr std::uint32_t recordNoModule = 0xffffffffu;
inline constexpr std::uint32_t recordVersion = 1;

enum class RecordKind : std::uint32_t { Crash = 1, Hang = 2 };

enum RecordFlag : std::uint32_t {
    recordHasExceptionCode = 1u << 0,
    recordHangFinished = 1u << 1,
};

// One return address: `address` relative to the module's load bias (its link-time address),
// `textOffset` relative to the module's first loaded byte.
struct RecordFrame {
    std::uint64_t address;
    std::uint64_t textOffset;
    std::uint32_t module;  // index into DiagnosticRecord::modules, or recordNoModule
    std::uint32_t reserved;
};

struct RecordModule {
    char name[64];            // file name without folder, NUL-terminated
    std::uint8_t buildID[32];  // GNU build-id note
    std::uint32_t buildIDSize;
    std::uint32_t reserved;
};

struct DiagnosticRecord {
    char magic[8];
    std::uint32_t version;
    std::uint32_t size;
    std::uint64_t checksum;
    std::uint32_t kind;  // RecordKind
    std::uint32_t flags;  // RecordFlag bits
    std::uint8_t runID[16];
    std::int32_t pid;
    std::int32_t signal;
    std::int64_t exceptionCode;
    std::int64_t beginNs;     // wall clock, nanoseconds since 1970
    std::int64_t endNs;       // wall clock
    std::int64_t durationNs;  // hang duration (monotonic clock)
    char applicationVersion[64];
    char applicationBuild[32];
    std::uint32_t frameCount;
    std::uint32_t moduleCount;
    RecordFrame frames[recordMaxFrames];
    RecordModule modules[recordMaxModules];
};

// What every record of this process carries; fixed when the source is installed.
struct RunInfo {
    std::uint8_t runID[16];
    char applicationVersion[64];
    char applicationBuild[32];

    // A fresh random run identifier with the versions cut (at a character boundary) to fit.
    static RunInfo make(const QString &applicationVersion, const QString &applicationBuild);
};

// Clears the record and fills magic, version, size, kind and the run's data. Signal-safe.
void recordInit(DiagnosticRecord &record, RecordKind kind, const RunInfo &run);

// Computes and stores the checksum. Signal-safe.
void recordSeal(DiagnosticRecord &record);

// Checks size, magic, version, checksum and every count and index; nullopt with the reason in
// `problem` when the bytes are not a sound record.
std::optional<DiagnosticRecord> recordDecode(const QByteArray &bytes, QString *problem);

// The file name of a record, "crash-<run>-<pid>-<seq>.diag" or "hang-...", with ".tmp"
// appended for the name it is written under before it is complete. Returns false when `out`
// is too small. Signal-safe.
bool recordFileName(char *out, std::size_t capacity, RecordKind kind, const std::uint8_t runID[16],
                    std::int32_t pid, std::uint32_t sequence, bool temporary);

// True for a name recordFileName() makes for a complete record.
bool recordIsFileName(const QString &name);
// True for a name recordFileName() makes for a record still being written.
bool recordIsTemporaryFileName(const QString &name);

// Writes a complete record into the folder: a temporary file (0600, never an existing one),
// then a rename onto its final name, so a reader sees all of it or nothing. Signal-safe.
bool recordWriteFile(int folderFd, const DiagnosticRecord &record, std::uint32_t sequence);

// Like recordWriteFile(), but keeps the file open and exclusively locked (flock) so that it can
// be rewritten in place and no reader takes it while its writer lives. Returns the descriptor,
// or -1. Not signal-safe.
int recordCreateLocked(int folderFd, const DiagnosticRecord &record, std::uint32_t sequence);
// Overwrites the times, flags and checksum of a record made by recordCreateLocked(); its
// frames and modules stay as first written. Not signal-safe.
bool recordRewrite(int fd, const DiagnosticRecord &record);

// The wall clock in nanoseconds since 1970, and the monotonic clock in nanoseconds. Signal-safe.
std::int64_t recordWallNowNs();
std::int64_t recordMonotonicNowNs();

}  // namespace velmora::metrics
