#include "telephony/resource_bundle.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace velmora::telephony {

namespace {

const char *const kDataFolder = "share/velmora";

QString executableFolder()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
}

// True when `path` is `folder` or lies below it (both canonical).
bool inside(const QString &path, const QString &folder)
{
    return !folder.isEmpty() && (path == folder || path.startsWith(folder + QLatin1Char('/')));
}

}  // namespace

ResourceBundle ResourceBundle::main()
{
    const QString exeFolder = QFileInfo(executableFolder()).canonicalFilePath();
    QStringList folders{QDir::cleanPath(exeFolder + QStringLiteral("/../") + QLatin1String(kDataFolder))};
    // A program run from the build tree uses the data folder the build fills; an installed one
    // never looks there.
    const QString buildTree = QFileInfo(QStringLiteral(VELMORA_BUILD_TREE)).canonicalFilePath();
    if (inside(exeFolder, buildTree))
        folders.append(buildTree + QLatin1Char('/') + QLatin1String(kDataFolder));
    return ResourceBundle(folders);
}

ResourceBundle::ResourceBundle(QStringList folders) : folders_(std::move(folders)) {}

std::optional<QString> ResourceBundle::path(const QString &name, const QString &type) const
{
    const QString file = name + QLatin1Char('.') + type;
    for (const QString &folder : folders_) {
        const QFileInfo info(QDir(folder).filePath(file));
        if (info.isFile())
            return info.absoluteFilePath();
    }
    return std::nullopt;
}

}  // namespace velmora::telephony
