/*
 * Builds, seals, stores and checks the fixed-size records of crashes and hangs. A writer starts
 * with recordInit(), fills in its data, calls recordSeal() and passes the record to
 * recordWriteFile() or recordCreateLocked(); both write under a temporary name and then rename. A
 * hang record can later be updated through its descriptor with recordRewrite(), after being sealed
 * again. recordDecode() is the way back and accepts bytes only when the layout, the checksum and
 * the counts, indices and texts hold.
 */
#include "metrics/diagnostic_record.h"

#include <QRandomGenerator>
#include <QRegularExpression>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <type_traits>
#include <unistd.h>

namespace velmora::metrics {

static_assert(std::is_trivially_copyable_v<DiagnosticRecord>);
static_assert(sizeof(DiagnosticRecord) % 8 == 0);
// The part before frameCount is what recordRewrite() overwrites; with the present fields that is
// 184 bytes.
static_assert(offsetof(DiagnosticRecord, frameCount) <= 512);

namespace {

constexpr char recordMagic[8] = {'V', 'L', 'M', 'D', 'I', 'A', 'G', 0};
constexpr char hexDigits[] = "0123456789abcdef";

// The checksum field counts as eight zero bytes, so the result is the same before and after the
// sum is stored in it, and recordDecode() can compare without clearing the field.
std::uint64_t checksumOf(const DiagnosticRecord &record)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(&record);
    const std::size_t skipBegin = offsetof(DiagnosticRecord, checksum);
    const std::size_t skipEnd = skipBegin + sizeof(record.checksum);
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (std::size_t i = 0; i < sizeof(record); ++i) {
        const unsigned char byte = (i >= skipBegin && i < skipEnd) ? 0 : bytes[i];
        hash = (hash ^ byte) * 0x100000001b3ull;
    }
    return hash;
}

// Copies UTF-8 text into a fixed field, cut at a character boundary, NUL-terminated.
template <std::size_t N>
void copyText(char (&field)[N], const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    // At most N - 1 bytes are kept. If the first byte cut off is a continuation byte, the cut
    // moves back to the start of that character: with N = 4, "abé" takes 4 bytes, the cut at 3
    // falls inside the é, and "ab" is stored.
    std::size_t length = std::min<std::size_t>(static_cast<std::size_t>(utf8.size()), N - 1);
    while (length > 0 && length < static_cast<std::size_t>(utf8.size())
           && (static_cast<unsigned char>(utf8[static_cast<qsizetype>(length)]) & 0xc0) == 0x80)
        --length;
    std::memset(field, 0, N);
    std::memcpy(field, utf8.constData(), length);
}

template <std::size_t N>
bool terminated(const char (&field)[N])
{
    return std::memchr(field, 0, N) != nullptr;
}

// Appends text to a fixed buffer; false when it does not fit.
bool append(char *out, std::size_t capacity, std::size_t &used, const char *text)
{
    for (; *text; ++text) {
        // One place is kept for the NUL: an empty buffer of 4 takes "abc" but not "abcd".
        if (used + 1 >= capacity)
            return false;
        out[used++] = *text;
    }
    out[used] = 0;
    return true;
}

bool appendUnsigned(char *out, std::size_t capacity, std::size_t &used, std::uint64_t value)
{
    char digits[24];
    std::size_t n = 0;
    // Digits come out lowest first, so 407 is stored as 7, 0, 4 and reversed below. The loop runs
    // once even for 0, which gives "0".
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    char text[24];
    for (std::size_t i = 0; i < n; ++i)
        text[i] = digits[n - 1 - i];
    text[n] = 0;
    return append(out, capacity, used, text);
}

// Writes everything at `offset`, or with plain write() at the file position when `offset` is
// negative (the signal handler's path).
bool writeAll(int fd, const void *data, std::size_t size, off_t offset)
{
    const auto *bytes = static_cast<const char *>(data);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = offset < 0
            ? write(fd, bytes + done, size - done)
            : pwrite(fd, bytes + done, size - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes counts as failure, or the loop could spin without progress.
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

struct RecordNames {
    char temporary[128];
    char final[128];
};

// The two names differ only in their ending. The longest possible one has 69 characters, so 128
// bytes are enough.
bool namesFor(RecordNames &names, const DiagnosticRecord &record, std::uint32_t sequence)
{
    const auto kind = static_cast<RecordKind>(record.kind);
    return recordFileName(names.temporary, sizeof names.temporary, kind, record.runID, record.pid,
                          sequence, true)
        && recordFileName(names.final, sizeof names.final, kind, record.runID, record.pid,
                          sequence, false);
}

int createTemporary(int folderFd, const RecordNames &names)
{
    int fd;
    do {
        // O_EXCL makes this fail when the name exists, so a writer never shares or overwrites
        // another's unfinished file.
        fd = openat(folderFd, names.temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                    0600);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace

RunInfo RunInfo::make(const QString &applicationVersion, const QString &applicationBuild)
{
    RunInfo run{};
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(run.runID),
                                          sizeof run.runID / sizeof(quint32));
    copyText(run.applicationVersion, applicationVersion);
    copyText(run.applicationBuild, applicationBuild);
    return run;
}

void recordInit(DiagnosticRecord &record, RecordKind kind, const RunInfo &run)
{
    // What is not set below starts at 0, so a new record has no frames, flags or duration.
    std::memset(&record, 0, sizeof record);
    std::memcpy(record.magic, recordMagic, sizeof record.magic);
    record.version = recordVersion;
    record.size = sizeof record;
    record.kind = static_cast<std::uint32_t>(kind);
    std::memcpy(record.runID, run.runID, sizeof record.runID);
    std::memcpy(record.applicationVersion, run.applicationVersion, sizeof record.applicationVersion);
    std::memcpy(record.applicationBuild, run.applicationBuild, sizeof record.applicationBuild);
}

// Call it after the last change: the write functions store the checksum as it stands, and
// recordDecode() rejects an outdated one.
void recordSeal(DiagnosticRecord &record)
{
    record.checksum = checksumOf(record);
}

std::optional<DiagnosticRecord> recordDecode(const QByteArray &bytes, QString *problem)
{
    auto fail = [problem](const char *reason) -> std::optional<DiagnosticRecord> {
        if (problem)
            *problem = QString::fromLatin1(reason);
        return std::nullopt;
    };
    // The size comes first because the copy below reads exactly one record's worth of bytes.
    if (static_cast<std::size_t>(bytes.size()) != sizeof(DiagnosticRecord))
        return fail(bytes.size() < static_cast<qsizetype>(sizeof(DiagnosticRecord)) ? "truncated"
                                                                                   : "oversized");
    DiagnosticRecord record;
    std::memcpy(&record, bytes.constData(), sizeof record);
    if (std::memcmp(record.magic, recordMagic, sizeof record.magic) != 0)
        return fail("magic");
    if (record.version != recordVersion || record.size != sizeof record)
        return fail("version");
    if (record.checksum != checksumOf(record))
        return fail("checksum");
    if (record.kind != static_cast<std::uint32_t>(RecordKind::Crash)
        && record.kind != static_cast<std::uint32_t>(RecordKind::Hang))
        return fail("kind");
    if (record.frameCount > recordMaxFrames || record.moduleCount > recordMaxModules)
        return fail("count");
    for (std::uint32_t i = 0; i < record.frameCount; ++i) {
        const std::uint32_t module = record.frames[i].module;
        // With a moduleCount of 3, indices 0 to 2 pass, as does recordNoModule for a frame in no
        // known module.
        if (module != recordNoModule && module >= record.moduleCount)
            return fail("module_index");
    }
    for (std::uint32_t i = 0; i < record.moduleCount; ++i) {
        // Readers take the name up to its NUL and buildIDSize bytes of the id, so both must end
        // within their arrays.
        if (!terminated(record.modules[i].name) || record.modules[i].buildIDSize > 32)
            return fail("module");
    }
    if (!terminated(record.applicationVersion) || !terminated(record.applicationBuild))
        return fail("version_text");
    if (record.endNs < record.beginNs || record.durationNs < 0)
        return fail("time");
    if (record.kind == static_cast<std::uint32_t>(RecordKind::Crash)
        && (record.signal <= 0 || record.signal >= 65))
        return fail("signal");
    return record;
}

bool recordFileName(char *out, std::size_t capacity, RecordKind kind, const std::uint8_t runID[16],
                    std::int32_t pid, std::uint32_t sequence, bool temporary)
{
    if (capacity == 0)
        return false;
    std::size_t used = 0;
    out[0] = 0;
    char run[33];
    for (int i = 0; i < 16; ++i) {
        // Each byte gives two digits, high half first: 0xa5 becomes "a5".
        run[2 * i] = hexDigits[runID[i] >> 4];
        run[2 * i + 1] = hexDigits[runID[i] & 0xf];
    }
    run[32] = 0;
    // The chain stops at the first part that does not fit. The pid is added as unsigned, so no
    // minus sign can break the pattern of recordIsFileName().
    return append(out, capacity, used, kind == RecordKind::Crash ? "crash-" : "hang-")
        && append(out, capacity, used, run) && append(out, capacity, used, "-")
        && appendUnsigned(out, capacity, used, static_cast<std::uint32_t>(pid))
        && append(out, capacity, used, "-") && appendUnsigned(out, capacity, used, sequence)
        && append(out, capacity, used, temporary ? ".diag.tmp" : ".diag");
}

bool recordIsFileName(const QString &name)
{
    static const QRegularExpression pattern(
        QStringLiteral("^(crash|hang)-[0-9a-f]{32}-[0-9]+-[0-9]+\\.diag$"));
    return pattern.match(name).hasMatch();
}

bool recordIsTemporaryFileName(const QString &name)
{
    // Dropping the four characters of ".tmp" must leave a valid final name.
    return name.endsWith(QLatin1String(".diag.tmp")) && recordIsFileName(name.chopped(4));
}

bool recordWriteFile(int folderFd, const DiagnosticRecord &record, std::uint32_t sequence)
{
    RecordNames names;
    if (!namesFor(names, record, sequence))
        return false;
    const int fd = createTemporary(folderFd, names);
    if (fd < 0)
        return false;
    const bool written = writeAll(fd, &record, sizeof record, -1);
    close(fd);
    if (!written || renameat(folderFd, names.temporary, folderFd, names.final) != 0) {
        unlinkat(folderFd, names.temporary, 0);
        return false;
    }
    return true;
}

int recordCreateLocked(int folderFd, const DiagnosticRecord &record, std::uint32_t sequence)
{
    RecordNames names;
    if (!namesFor(names, record, sequence))
        return -1;
    const int fd = createTemporary(folderFd, names);
    if (fd < 0)
        return -1;
    // Locked before the rename, so the record never appears under its final name unlocked. The
    // caller owns the returned descriptor, and closing it releases the lock.
    if (flock(fd, LOCK_EX) != 0 || !writeAll(fd, &record, sizeof record, 0)
        || renameat(folderFd, names.temporary, folderFd, names.final) != 0) {
        close(fd);
        unlinkat(folderFd, names.temporary, 0);
        return -1;
    }
    return fd;
}

// The checksum lies in the rewritten part but covers the whole record, so the caller must seal it
// first and leave frames and modules as they are in the file.
bool recordRewrite(int fd, const DiagnosticRecord &record)
{
    // Only the leading part changes while a hang lasts; it lies in the first page, so a write
    // cut short by the process being killed cannot tear it.
    return writeAll(fd, &record, offsetof(DiagnosticRecord, frameCount), 0);
}

std::int64_t recordWallNowNs()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The starting point is arbitrary, so only the difference between two readings has a meaning.
std::int64_t recordMonotonicNowNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace velmora::metrics
