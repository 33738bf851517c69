/*
 * Sets up crash and hang recording for the process and remembers what was installed. installSource
 * opens the folder, hands the descriptor to the crash handler and then to the watchdog, so after
 * success it stays open for both. The two getters read the shared state under the same mutex and
 * give empty values until an install succeeds.
 */
#include "metrics/diagnostic_source.h"

#include "metrics/crash_handler.h"
#include "metrics/diagnostic_record.h"
#include "metrics/hang_watchdog.h"
#include "metrics/record_folder.h"
#include "platform/log.h"

#include <QCoreApplication>

#include <memory>
#include <mutex>
#include <unistd.h>

namespace velmora::metrics {

namespace {

struct SourceState {
    std::mutex mutex;
    bool installed = false;
    QString folder;
    QByteArray runID;
    HangWatchdog *watchdog = nullptr;  // lives until exit, like the handler
};

SourceState &sourceState()
{
    // Allocated once and not destroyed, so the mutex stays usable while other statics are torn
    // down at exit.
    static SourceState *state = new SourceState();
    return *state;
}

}  // namespace

bool installSource(const SourceOptions &options)
{
    SourceState &state = sourceState();
    std::lock_guard guard(state.mutex);
    if (state.installed)
        return true;
    const int folderFd = recordFolderOpenForWriting(options.folder);
    if (folderFd < 0) {
        log::write("diagnostics", "diagnostics.source.folder_unusable", log::Level::Error);
        return false;
    }
    const RunInfo run = RunInfo::make(options.applicationVersion, options.applicationBuildVersion);
    if (!crash::install(folderFd, run)) {
        log::write("diagnostics", "diagnostics.source.handler_failed", log::Level::Error);
        close(folderFd);
        return false;
    }
    // Set before the watchdog starts: a watchdog failure is only logged, the crash handler stays
    // in place, and a later call returns true without another try.
    state.installed = true;
    state.folder = options.folder;
    // The length is passed because the identifier is raw bytes and may contain zeros.
    state.runID = QByteArray(reinterpret_cast<const char *>(run.runID), sizeof run.runID);
    state.watchdog = new HangWatchdog(folderFd, run);
    if (!state.watchdog->start())
        log::write("diagnostics", "diagnostics.source.watchdog_not_started", log::Level::Error);
    return true;
}

QString installedSourceFolder()
{
    SourceState &state = sourceState();
    std::lock_guard guard(state.mutex);
    return state.folder;
}

QByteArray installedSourceRunID()
{
    SourceState &state = sourceState();
    std::lock_guard guard(state.mutex);
    return state.runID;
}

}  // namespace velmora::metrics
