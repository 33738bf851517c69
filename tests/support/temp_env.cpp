/*
 * Makes temporary folders that outlast the call that asked for them and points the XDG variables
 * at them. A static list owns the folders, so they are removed when the process ends normally, not
 * when a test finishes.
 */
#include "support/temp_env.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>
#include <mutex>
#include <vector>

namespace velmora::test {

namespace {
std::mutex g_mutex;
std::vector<std::unique_ptr<QTemporaryDir>> g_dirs;
}  // namespace

QString makeTempDir(const QString &prefix)
{
    auto dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/" + prefix + "-XXXXXX");
    if (!dir->isValid())
        qFatal("cannot create a temporary folder");
    QFile::setPermissions(dir->path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Copied before dir is moved into the list, after which dir is null.
    QString path = dir->path();
    std::lock_guard lock(g_mutex);
    g_dirs.push_back(std::move(dir));
    return path;
}

QString isolateUserDefaults()
{
    QString path = makeTempDir("velmora-config");
    qputenv("XDG_CONFIG_HOME", path.toLocal8Bit());
    return path;
}

QString isolateDataHome()
{
    QString path = makeTempDir("velmora-data");
    qputenv("XDG_DATA_HOME", path.toLocal8Bit());
    return path;
}

QString dataDir()
{
    return QStringLiteral(VELMORA_TEST_DATA_DIR);
}

}  // namespace velmora::test
