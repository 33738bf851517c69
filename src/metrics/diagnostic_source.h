// The source of crash and hang reports: the fatal-signal handler and the main-thread watchdog,
// both writing into the diagnostics folder for delivery at a later start.
#pragma once

#include <QByteArray>
#include <QString>

namespace velmora::metrics {

struct SourceOptions {
    // The diagnostics folder (created 0700 when missing), e.g. $XDG_DATA_HOME/Velmora/Diagnostics.
    QString folder;
    // Stamped on every report of this run.
    QString applicationVersion;
    QString applicationBuildVersion;
};

// Installs the crash handler and starts the hang watchdog of the main thread; once per process.
// Call it on the main thread right after the application object exists, before anything
// else starts. Returns false (with a log line) when the folder cannot be used or a handler could
// not be installed; the program runs on without reports then.
bool installSource(const SourceOptions &options);

// The folder and the run identifier (16 bytes) of the installed source; empty before.
QString installedSourceFolder();
QByteArray installedSourceRunID();

}  // namespace velmora::metrics
