// NativeAppDelegate: turns the process's events (launch, protected data available, remote
// notifications, foreground, termination) into calls on the shared services. Main thread only.
// The shell connects the events' Linux sources (app_shell.h); tests call the methods directly.
#pragma once

#include "app/process_activity.h"

#include <QByteArray>
#include <QObject>
#include <QVariantMap>

#include <exception>
#include <functional>
#include <memory>

namespace velmora {
class MobileDiagnostics;
class UserDefaults;
}  // namespace velmora
namespace velmora::push {
class PushApplication;
class VelmoraPushService;
}  // namespace velmora::push
namespace velmora::realtime {
class IncomingRealtime;
}
namespace velmora::storage {
class VelmoraKeychainStore;
}
namespace velmora::telephony {
class VelmoraCallCoordinator;
}

namespace velmora::app {

class NativeRuntimeInstaller;

// The services the delegate acts on; a null member is the process's shared one, made when the
// delegate first needs it.
struct NativeAppEnvironment {
    storage::VelmoraKeychainStore *keychain = nullptr;
    UserDefaults *defaults = nullptr;
    MobileDiagnostics *diagnostics = nullptr;
    std::shared_ptr<telephony::VelmoraCallCoordinator> coordinator;
    realtime::IncomingRealtime *realtime = nullptr;
    std::shared_ptr<push::VelmoraPushService> push;
    NativeRuntimeInstaller *installer = nullptr;
    // Whether the process environment holds a variable; none: the real environment.
    std::function<bool(const char *name)> environmentHas;
};

class NativeAppDelegate final : public QObject {
    Q_OBJECT

public:
    // Diagnostics do not start when the process environment holds this variable.
    static constexpr const char *testConfigurationVariable = "XCTestConfigurationFilePath";

    explicit NativeAppDelegate(NativeAppEnvironment environment = {}, QObject *parent = nullptr);
    ~NativeAppDelegate() override;

    // The activity begun at launch; released, not ended, with the delegate.
    std::shared_ptr<ProcessActivityToken> desktopActivity;

    // Launch: the activity, the keychain's first-run reset and pending logout (either failing
    // ends the step), diagnostics, the coordinator, the realtime demand, the push service's
    // application, the engine. Always true.
    bool didFinishLaunching();
    // The keychain became readable: the launch's keychain, diagnostics, push and engine steps
    // again; after a launch that ended early, also the coordinator and realtime steps, once.
    void protectedDataDidBecomeAvailable();
    void didRegisterForRemoteNotifications(const QByteArray &deviceToken);
    // Records "push.registration_failed" with the failure's error type, then resolves the
    // waiting registrations.
    void didFailToRegisterForRemoteNotifications(const std::exception_ptr &error);
    void didReceiveRemoteNotification(const QVariantMap &payload, std::function<void(int fetchResult)> completion);
    // Records "terminated", drains the SIP commands (at most 1 s), ends the activity.
    void willTerminate();
    // Records "foreground", the realtime feed in the foreground, stale ringing calls expired.
    void willEnterForeground();
    void didEnterBackground() {}
    void willResignActive() {}

    // Whether the coordinator and realtime steps of the launch have run.
    bool launchServicesStarted() const { return launchServicesStarted_; }

private:
    storage::VelmoraKeychainStore &keychain() const;
    UserDefaults &defaults() const;
    MobileDiagnostics &diagnostics() const;
    telephony::VelmoraCallCoordinator &coordinator() const;
    realtime::IncomingRealtime &realtimeFeed() const;
    push::VelmoraPushService &pushService() const;
    NativeRuntimeInstaller &installer() const;
    bool environmentHas(const char *name) const;

    // Steps 2 and 3: false when the launch (or protected-data) step ends there.
    bool prepareKeychain();
    void startDiagnostics();
    void startLaunchServices();
    void attachPushService();

    NativeAppEnvironment environment_;
    std::shared_ptr<push::PushApplication> application_;
    bool launched_ = false;
    bool launchServicesStarted_ = false;
};

}  // namespace velmora::app
