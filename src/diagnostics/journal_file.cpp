#include "diagnostics/journal_file.h"

#include "api/models/json.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>
#include <QStandardPaths>

#include <sys/stat.h>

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
    QFileInfo info(path);
    if (info.exists() && info.size() > maxJournalFileBytes) {
        journal.persistenceFailed = true;
        return;
    }
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        // Reads at most one byte past the limit, in case the file grew since the size was taken.
        const QByteArray data = file.read(maxJournalFileBytes + 1);
        if (data.size() <= maxJournalFileBytes && file.error() == QFileDevice::NoError) {
            try {
                journal = json::decode<MobileDiagnosticsJournal>(data);
                return;
            } catch (const json::DecodeError &) {
            }
        }
    }
    journal.persistenceFailed = QFileInfo::exists(path);
}

void saveJournalFile(const QString &path, MobileDiagnosticsJournal &journal)
{
    if (path.isEmpty() || !preparePrivateFolder(QFileInfo(path).absolutePath())) {
        journal.persistenceFailed = true;
        return;
    }
    const QByteArray data = json::encode(journal);
    QSaveFile file(path);
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(privateFile) ||
        file.write(data) != data.size() || !file.commit()) {
        file.cancelWriting();
        journal.persistenceFailed = true;
    }
}

}  // namespace velmora::diagnostics
