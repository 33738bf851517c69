/*
 * Opens the diagnostics folder for writers and takes finished records out of it for delivery.
 * recordFolderTakePending lists the names, clears old temporary files and passes each record name
 * to take, which opens, locks, decodes and filters the file. An accepted record keeps its
 * descriptor, and with it the lock, until recordFolderRelease closes it, so taken records have to
 * be handed back there. Single files are opened and removed relative to a directory descriptor.
 */
#include "metrics/record_folder.h"

#include "platform/log.h"

#include <QDir>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::metrics {

namespace {

// A temporary file older than this was left by a writer that died while writing.
constexpr time_t staleTemporarySeconds = 60;

void logDropped(const QString &name, const QString &reason)
{
    log::write("diagnostics",
               QStringLiteral("diagnostics.record.dropped file=%1 reason=%2").arg(name, reason),
               log::Level::Error);
}

class Folder {
public:
    explicit Folder(const QString &path)
        : fd_(open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
    }
    ~Folder()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    Folder(const Folder &) = delete;
    Folder &operator=(const Folder &) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

QByteArray readUpTo(int fd, std::size_t limit)
{
    // Sized to the limit first and cut to what was read, so the result is shorter at end of file
    // or after a read error.
    QByteArray bytes(static_cast<qsizetype>(limit), Qt::Uninitialized);
    std::size_t done = 0;
    while (done < limit) {
        const ssize_t n = pread(fd, bytes.data() + done, limit - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    bytes.truncate(static_cast<qsizetype>(done));
    return bytes;
}

void removeStaleTemporary(int dirFd, const QString &name)
{
    const QByteArray file = QFile::encodeName(name);
    struct stat st;
    if (fstatat(dirFd, file.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    // A younger file may still be in the making: one last changed 59 s ago stays, one of 60 s is
    // removed.
    if (time(nullptr) - st.st_mtime < staleTemporarySeconds)
        return;
    if (unlinkat(dirFd, file.constData(), 0) == 0)
        logDropped(name, QStringLiteral("incomplete"));
}

// Opens and locks one record; false when it is not to be taken now.
bool take(int dirFd, const QString &name, const QByteArray &ownRunID, PendingRecord &out)
{
    const QByteArray file = QFile::encodeName(name);
    // O_NOFOLLOW makes a symbolic link fail with ELOOP, and O_NONBLOCK keeps the open of a FIFO
    // from waiting for a writer.
    const int fd = openat(dirFd, file.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ELOOP && unlinkat(dirFd, file.constData(), 0) == 0)
            logDropped(name, QStringLiteral("not_a_file"));
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        unlinkat(dirFd, file.constData(), 0);
        logDropped(name, QStringLiteral("not_a_file"));
        return false;
    }
    // A writer still holds it (a hang in progress), or another reader took it.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 || fstat(fd, &st) != 0 || st.st_nlink == 0) {
        // A link count of 0 means the file was removed between the open and the lock, for instance
        // by a reader that had delivered it.
        close(fd);
        return false;
    }
    QString problem;
    // Asks for one byte more than a record, so an overlong file reaches the decoder with a
    // different length than a whole record.
    const auto record = recordDecode(readUpTo(fd, sizeof(DiagnosticRecord) + 1), &problem);
    if (!record) {
        // Removed while the lock is still held, so no other reader takes the file in between.
        unlinkat(dirFd, file.constData(), 0);
        close(fd);
        logDropped(name, problem);
        return false;
    }
    // An identifier of any other length, such as an empty one, filters nothing. A match is closed
    // but not removed, so the file waits for a later run.
    if (ownRunID.size() == sizeof record->runID
        && std::memcmp(record->runID, ownRunID.constData(), sizeof record->runID) == 0) {
        close(fd);
        return false;
    }
    out.name = name;
    out.fd = fd;
    out.record = *record;
    return true;
}

}  // namespace

int recordFolderOpenForWriting(const QString &path)
{
    if (path.isEmpty() || !QDir().mkpath(path))
        return -1;
    const int fd = open(QFile::encodeName(path).constData(),
                        O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return -1;
    struct stat st;
    // The folder must belong to the effective user. A mode other than 0700, such as 0755 or 01700,
    // is corrected, and if that fails the folder is refused.
    if (fstat(fd, &st) != 0 || st.st_uid != geteuid()
        || ((st.st_mode & 07777) != 0700 && fchmod(fd, 0700) != 0)) {
        close(fd);
        return -1;
    }
    return fd;
}

std::vector<PendingRecord> recordFolderTakePending(const QString &path, const QByteArray &ownRunID)
{
    std::vector<PendingRecord> records;
    const Folder folder(path);
    if (folder.fd() < 0)
        return records;
    // System and Hidden also bring in FIFOs, dangling links and dot files, so take sees those that
    // bear a record's name.
    const QStringList names = QDir(path).entryList(
        QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &name : names) {
        if (recordIsTemporaryFileName(name)) {
            removeStaleTemporary(folder.fd(), name);
            continue;
        }
        if (!recordIsFileName(name))
            continue;
        PendingRecord pending;
        if (take(folder.fd(), name, ownRunID, pending))
            records.push_back(std::move(pending));
    }
    // Being stable, the sort leaves records with the same start time in name order.
    std::stable_sort(records.begin(), records.end(), [](const auto &a, const auto &b) {
        return a.record.beginNs < b.record.beginNs;
    });
    return records;
}

void recordFolderRelease(const QString &path, std::vector<PendingRecord> &records, bool remove)
{
    const Folder folder(path);
    for (PendingRecord &pending : records) {
        // Unlinking comes before the close that gives up the lock, so a reader that gets the lock
        // afterwards sees a link count of 0. If the folder cannot be opened, the files stay but
        // the descriptors are still closed.
        if (remove && folder.fd() >= 0)
            unlinkat(folder.fd(), QFile::encodeName(pending.name).constData(), 0);
        if (pending.fd >= 0)
            close(pending.fd);
        pending.fd = -1;
    }
    records.clear();
}

}  // namespace velmora::metrics
