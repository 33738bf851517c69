#include "diagnostics/journal_file.h"

#include "api/models/json.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTemporaryFile>
#include <QStandardPaths>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

namespace velmora::diagnostics {

namespace {

constexpr QFileDevice::Permissions privateFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr QFileDevice::Permissions privateFolder =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

// Creates the journal's folder (and missing parents) and makes it private to the user.
bool preparePrivateFolder(const QString &folder)
{
    QFileInfo info(folder);
    if (!info.exists()) {
        QDir parent = info.absoluteDir();
        if (!parent.exists() && !QDir().mkpath(parent.absolutePath()))
            return false;
        if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && !QFileInfo(folder).isDir())
            return false;
    } else if (!info.isDir()) {
        return false;
    }
    return QFile::setPermissions(folder, privateFolder);
}

// Closes a descriptor when it goes out of scope.
struct Descriptor {
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// The bytes of the regular file at `path`; nothing when there is no regular file there, it
// cannot be read or it is larger than the limit. Links are not followed and nothing blocks: a FIFO,
// a device or a socket at the path counts as unreadable.
std::optional<QByteArray> readRegularFile(const QString &path)
{
    Descriptor file{::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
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

// Writes a complete new file beside `path` and renames it over the path. The rename replaces
// whatever is at the path (a link itself, not its target).
bool replaceFile(const QString &path, const QByteArray &data)
{
    QTemporaryFile file(path + QStringLiteral(".XXXXXX"));
    if (!file.open() || !file.setPermissions(privateFile) || file.write(data) != data.size() || !file.flush() ||
        ::fsync(file.handle()) != 0)
        return false;
    file.close();
    if (::rename(QFile::encodeName(file.fileName()).constData(), QFile::encodeName(path).constData()) != 0)
        return false;
    file.setAutoRemove(false);
    return true;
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
    if (const std::optional<QByteArray> data = readRegularFile(path)) {
        try {
            journal = json::decode<MobileDiagnosticsJournal>(*data);
            return;
        } catch (const json::DecodeError &) {
        }
    }
    journal.persistenceFailed = somethingAt(path);
}

void saveJournalFile(const QString &path, MobileDiagnosticsJournal &journal)
{
    if (path.isEmpty() || !preparePrivateFolder(QFileInfo(path).absolutePath())) {
        journal.persistenceFailed = true;
        return;
    }
    if (!replaceFile(path, json::encode(journal)))
        journal.persistenceFailed = true;
}

}  // namespace velmora::diagnostics
