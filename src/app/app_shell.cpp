/*
 * Starts the application and feeds system events to the delegate. launch() runs the delegate's
 * launch step, composes the store and then connects the quit and keychain events, while
 * restoreOnce() begins the session restore separately. On quit, terminate() hands over to the
 * delegate and then flushes diagnostics.
 */
#include "app/app_shell.h"

#include "app/native_runtime_installer.h"
#include "app/secret_service_watcher.h"
#include "app/velmora_native_app.h"
#include "diagnostics/mobile_diagnostics.h"
#include "platform/shared_task.h"
#include "platform/termination_signals.h"
#include "store/app_store.h"

#include <QCoreApplication>

#include <csignal>

namespace velmora::app {

std::unique_ptr<TerminationSignals> AppShell::blockTerminationSignals()
{
    // The caller owns the result; the shell keeps only a plain pointer, so the object must outlive
    // the shell's use of it.
    return std::make_unique<TerminationSignals>(std::initializer_list<int>{SIGTERM, SIGINT, SIGHUP});
}

AppShell::AppShell(TerminationSignals *terminationSignals, Options options, QObject *parent)
    : QObject(parent), terminationSignals_(terminationSignals), options_(std::move(options))
{
}

AppShell::~AppShell() = default;

void AppShell::launch()
{
    // Runs before didFinishLaunching(), which may already install the runtime through this
    // installer.
    if (options_.prepareInstaller)
        options_.prepareInstaller(NativeRuntimeInstaller::shared());
    // The first-run reset and the pending logout run before anything reads the keychain.
    delegate_.didFinishLaunching();
    VelmoraNativeApp::makeStore();

    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &AppShell::terminate);
    if (terminationSignals_)
        terminationSignals_->watch();
    secretService_ = new SecretServiceWatcher(QDBusConnection::sessionBus(), this);
    connect(secretService_, &SecretServiceWatcher::protectedDataAvailable, this,
            [this] { delegate_.protectedDataDidBecomeAvailable(); });
}

void AppShell::restoreOnce()
{
    store::AppStore &s = store();
    if (s.bootstrapped())
        return;
    // Set before the restore is scheduled, so a second call returns early even if the first
    // restore has not run yet.
    s.setBootstrapped(true);
    startSoon(this, [&s] { return s.restore(); });
}

store::AppStore &AppShell::store()
{
    return VelmoraNativeApp::makeStore();
}

void AppShell::windowShownAgain()
{
    delegate_.willEnterForeground();
}

void AppShell::terminate()
{
    if (terminated_)
        return;
    // Set before the work starts, so a repeated quit notification does not run the delegate's
    // termination again.
    terminated_ = true;
    delegate_.willTerminate();
    // The journal reaches its file before the process ends.
    MobileDiagnostics::shared().drain(std::chrono::seconds(2));
}

}  // namespace velmora::app
