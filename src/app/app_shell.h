// The application's start, shared by velmora and velmora-storectl: the delegate's launch step,
// the composition of the store, and the Linux sources of the delegate's events:
//   - will terminate: QCoreApplication::aboutToQuit (SIGTERM, SIGINT and SIGHUP quit the loop);
//   - protected data available: the Secret Service's default collection becoming usable;
//   - will enter foreground: windowShownAgain(), called by the window;
//   - remote notifications: nothing delivers them on this system.
#pragma once

#include "app/native_app_delegate.h"

#include <QObject>

#include <functional>
#include <memory>

namespace velmora {
class TerminationSignals;
}
namespace velmora::store {
class AppStore;
}

namespace velmora::app {

class NativeRuntimeInstaller;
class SecretServiceWatcher;

class AppShell final : public QObject {
    Q_OBJECT

public:
    // The signals SIGTERM, SIGINT and SIGHUP, blocked for every thread: make them first in
    // main(), before any thread starts.
    static std::unique_ptr<TerminationSignals> blockTerminationSignals();

    struct Options {
        // Adjusts the shared installer before the launch uses it (test programs: the engine's
        // trust store).
        std::function<void(NativeRuntimeInstaller &)> prepareInstaller;
    };

    // After the application object exists. `terminationSignals` (may be null) quit the event loop.
    explicit AppShell(TerminationSignals *terminationSignals, Options options = {}, QObject *parent = nullptr);
    ~AppShell() override;

    // The delegate's launch step, then the store's composition, then the event sources.
    void launch();
    // The root view's launch restore: once per store.
    void restoreOnce();

    NativeAppDelegate &delegate() { return delegate_; }
    store::AppStore &store();

public slots:
    // The main window was shown again after it had been hidden.
    void windowShownAgain();

private:
    void terminate();

    TerminationSignals *terminationSignals_;
    Options options_;
    NativeAppDelegate delegate_;
    SecretServiceWatcher *secretService_ = nullptr;
    bool terminated_ = false;
};

}  // namespace velmora::app
