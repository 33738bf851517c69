#include "diagnostics/journal_file.h"

#include "api/models/json.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <utility>

namespace velmora::diagnostics {

namespace {

// Closes a descriptor when it goes out of scope.
struct Descriptor {
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Opens the journal's folder itself, never a link in its place; -1 with errno set otherwise.
int openFolder(const QString &folder)
{
    return ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Creates the journal's folder (and missing parents), opens it and makes it private to the
// user; -1 when it cannot be had (a link at its place is refused).
int preparePrivateFolder(const QString &folder)
{
    QFileInfo info(folder);
    QDir parent = info.absoluteDir();
    if (!parent.exists() && !QDir().mkpath(parent.absolutePath()))
        return -1;
    if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST)
        return -1;
    Descriptor dir{openFolder(folder)};
    if (dir.fd < 0 || ::fchmod(dir.fd, 0700) != 0)
        return -1;
    return std::exchange(dir.fd, -1);
}

// The bytes of the regular file `name` in the folder; nothing when there is no regular file
// there, it cannot be read or it is larger than the limit. Links are not followed and nothing
// blocks: a FIFO, a device or a socket there counts as unreadable.
std::optional<QByteArray> readRegularFile(int dir, const QByteArray &name)
{
    Descriptor file{::openat(dir, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
    if (file.fd < 0)
        return std::nullopt;
    struct stat info {};
    if (::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    if (info.st_size > maxJournalFileBytes)
        return std::nullopt;
    // Reads at most one byte past the limit, in case the file grew since the size was taken.
    QByteArray data(maxJournalFileBytes + 1, Qt::Uninitialized);
    qsizetype filled = 0;
    while (filled < data.size()) {
        const ssize_t n = ::read(file.fd, data.data() + filled, static_cast<size_t>(data.size() - filled));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        filled += n;
    }
    if (filled > maxJournalFileBytes)
        return std::nullopt;
    data.resize(filled);
    return data;
}

bool writeAll(int fd, const QByteArray &data)
{
    qsizetype written = 0;
    while (written < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + written, static_cast<size_t>(data.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        written += n;
    }
    return true;
}

// Writes a complete new file beside `name` in the folder and renames it over `name`. The
// rename replaces whatever is there (a link itself, not its target).
bool replaceFile(int dir, const QByteArray &name, const QByteArray &data)
{
    for (int tries = 0; tries < 8; ++tries) {
        const QByteArray temporary =
            name + '.' + QByteArray::number(QRandomGenerator::global()->generate64(), 36);
        Descriptor file{::openat(dir, temporary.constData(),
                                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
        if (file.fd < 0 && errno == EEXIST)
            continue;
        if (file.fd < 0)
            return false;
        const bool written = ::fchmod(file.fd, 0600) == 0 && writeAll(file.fd, data) && ::fsync(file.fd) == 0;
        if (written && ::renameat(dir, temporary.constData(), dir, name.constData()) == 0)
            return true;
        ::unlinkat(dir, temporary.constData(), 0);
        return false;
    }
    return false;
}

// Whether anything (a dangling link included) is at the path.
bool somethingAt(const QString &path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

}  // namespace

QString defaultJournalPath()
{
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (dataHome.isEmpty())
        return QString();
    return dataHome + QStringLiteral("/Velmora/Diagnostics/journal-v1.json");
}

void loadJournalFile(const QString &path, MobileDiagnosticsJournal &journal)
{
    if (path.isEmpty())
        return;
    const QFileInfo info(path);
    Descriptor dir{openFolder(info.absolutePath())};
    if (dir.fd < 0) {
        // No folder yet is no journal yet; a link (or anything else) in its place is refused.
        journal.persistenceFailed = somethingAt(info.absolutePath());
        return;
    }
    if (const std::optional<QByteArray> data = readRegularFile(dir.fd, QFile::encodeName(info.fileName()))) {
        try {
            journal = json::decode<MobileDiagnosticsJournal>(*data);
            return;
        } catch (const json::DecodeError &) {
        }
    }
    struct stat there {};
    journal.persistenceFailed = ::fstatat(dir.fd, QFile::encodeName(info.fileName()).constData(), &there,
                                          AT_SYMLINK_NOFOLLOW) == 0;
}

void saveJournalFile(const QString &path, MobileDiagnosticsJournal &journal)
{
    const QFileInfo info(path);
    Descriptor dir{path.isEmpty() ? -1 : preparePrivateFolder(info.absolutePath())};
    if (dir.fd < 0) {
        journal.persistenceFailed = true;
        return;
    }
    if (!replaceFile(dir.fd, QFile::encodeName(info.fileName()), json::encode(journal)))
        journal.persistenceFailed = true;
}

}  // namespace velmora::diagnostics
