/*
 * Works out where the tray plug-in's file is, loads it, keeps its object and starts the update
 * checker. The parameterless start() guards against a second run and passes the process's own
 * seams to the overload, which does the work. The object sits in one static that the overload
 * fills and instance() reads.
 */
#include "desktop/velmora_tray_startup.h"

#include "desktop/mac_updates.h"
#include "platform/log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QPluginLoader>

namespace velmora::desktop {

namespace {

const QString pluginFile = QStringLiteral("lib/velmora/plugins/libvelmora-tray.so");
const QString principalClass = QStringLiteral("VelmoraTray");

QObject *&kept()
{
    static QObject *object = nullptr;
    return object;
}

// True when `path` is `folder` or lies below it (both canonical).
bool inside(const QString &path, const QString &folder)
{
    // The added slash keeps siblings out: "/a/build/bin" is inside "/a/build", "/a/build2" is not.
    // An empty folder, which canonicalFilePath() gives for a missing path, contains nothing.
    return !folder.isEmpty() && (path == folder || path.startsWith(folder + QLatin1Char('/')));
}

// The plug-in's object, or null when the file is missing or is not the tray plug-in.
QObject *load(const QString &path)
{
    if (!QFileInfo(path).isFile())
        return nullptr;
    // Never unloaded: the object lives as long as the process.
    auto *loader = new QPluginLoader(path);
    // The metadata is readable without loading the library, so another plug-in is turned away
    // before its code runs.
    if (loader->metaData().value(QStringLiteral("className")).toString() != principalClass) {
        delete loader;
        return nullptr;
    }
    return loader->instance();
}

}  // namespace

VelmoraTrayStartup::Seams VelmoraTrayStartup::processSeams()
{
    Seams seams;
    seams.environment = QProcessEnvironment::systemEnvironment();
    seams.arguments = QCoreApplication::arguments();
#ifdef VELMORA_CALLKIT_ADMISSION_PROBE
    seams.admissionProbe = true;
#endif
    seams.pluginPath = pluginPath();
    seams.startChecker = [] { MacUpdates::shared().start(); };
    seams.writeLog = [](const QString &line) { log::write("tray", line, log::Level::Error); };
    return seams;
}

QString VelmoraTrayStartup::pluginPath()
{
    const QString exeFolder = QFileInfo(QCoreApplication::applicationDirPath()).canonicalFilePath();
    const QString installed = QDir::cleanPath(exeFolder + QStringLiteral("/../") + pluginFile);
    const QString buildTree = QFileInfo(QStringLiteral(VELMORA_BUILD_TREE)).canonicalFilePath();
    // An installed file wins even for a program run from the build tree.
    if (!QFileInfo(installed).isFile() && inside(exeFolder, buildTree))
        return buildTree + QLatin1Char('/') + pluginFile;
    return installed;
}

void VelmoraTrayStartup::start()
{
    static bool started = false;
    if (started)
        return;
    // Set before the work, so a call made during the start returns at once.
    started = true;
    start(processSeams());
}

QObject *VelmoraTrayStartup::start(const Seams &seams)
{
    if (seams.environment.contains(QStringLiteral("XCTestConfigurationFilePath")))
        return nullptr;
    if (seams.arguments.contains(QStringLiteral("--ui-testing")))
        return nullptr;
    if (seams.admissionProbe)
        return nullptr;
    QObject *object = load(seams.pluginPath);
    if (object)
        kept() = object;
    // Runs even when the plug-in could not be loaded; a missing tray does not hold back the
    // checker.
    if (seams.startChecker)
        seams.startChecker();
    if (!object && seams.writeLog)
        seams.writeLog(unavailableLine);
    return object;
}

QObject *VelmoraTrayStartup::instance()
{
    return kept();
}

}  // namespace velmora::desktop
