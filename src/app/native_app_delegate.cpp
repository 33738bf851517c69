/*
 * Turns application events into calls on the keychain, diagnostics, call coordinator, realtime
 * feed, push service and runtime installer. Each service comes from a getter that prefers the
 * instance in environment_ and otherwise takes the shared one. Launch and the event for a usable
 * keychain go through the same steps, and both stop early when prepareKeychain() fails. The flags
 * launched_ and launchServicesStarted_ let the later event finish a launch that stopped there.
 */
#include "app/native_app_delegate.h"

#include "app/native_runtime_installer.h"
#include "diagnostics/mobile_diagnostics.h"
#include "platform/user_defaults.h"
#include "push/push_platform.h"
#include "push/push_service.h"
#include "realtime/incoming_realtime.h"
#include "storage/keychain_store.h"
#include "storage/session_vault.h"
#include "telephony/coordinator/background_task.h"
#include "telephony/coordinator/call_coordinator.h"

#include <chrono>

namespace velmora::app {

namespace {

// The running application as the push service sees it. Nothing on this desktop delivers remote
// notifications, so registering for them does nothing; background tasks are reserved
// identifiers (the desktop never suspends a running program).
class DesktopPushApplication final : public push::PushApplication {
public:
    void registerForRemoteNotifications() override {}
    void unregisterForRemoteNotifications() override {}
    push::BackgroundTaskIdentifier beginBackgroundTask(const QString &name, std::function<void()> expiration) override
    {
        // Wraps the telephony layer's task id in the push service's type; endBackgroundTask()
        // converts it back, so both sides name the same task.
        return push::BackgroundTaskIdentifier(telephony::background_task::begin(name, std::move(expiration)));
    }
    void endBackgroundTask(push::BackgroundTaskIdentifier identifier) override
    {
        telephony::background_task::end(telephony::VelmoraBackgroundTaskId(identifier));
    }
};

}  // namespace

NativeAppDelegate::NativeAppDelegate(NativeAppEnvironment environment, QObject *parent)
    : QObject(parent), environment_(std::move(environment)), application_(std::make_shared<DesktopPushApplication>())
{
}

NativeAppDelegate::~NativeAppDelegate() = default;

// ---- Services

storage::VelmoraKeychainStore &NativeAppDelegate::keychain() const
{
    // The choice is made on each call and not cached; an instance set in the environment is
    // borrowed through a pointer.
    return environment_.keychain ? *environment_.keychain : storage::VelmoraKeychainStore::shared();
}

UserDefaults &NativeAppDelegate::defaults() const
{
    return environment_.defaults ? *environment_.defaults : UserDefaults::standard();
}

MobileDiagnostics &NativeAppDelegate::diagnostics() const
{
    return environment_.diagnostics ? *environment_.diagnostics : MobileDiagnostics::shared();
}

telephony::VelmoraCallCoordinator &NativeAppDelegate::coordinator() const
{
    return environment_.coordinator ? *environment_.coordinator : *telephony::VelmoraCallCoordinator::shared();
}

realtime::IncomingRealtime &NativeAppDelegate::realtimeFeed() const
{
    return environment_.realtime ? *environment_.realtime : realtime::IncomingRealtime::shared();
}

push::VelmoraPushService &NativeAppDelegate::pushService() const
{
    return environment_.push ? *environment_.push : *push::VelmoraPushService::shared();
}

NativeRuntimeInstaller &NativeAppDelegate::installer() const
{
    return environment_.installer ? *environment_.installer : NativeRuntimeInstaller::shared();
}

bool NativeAppDelegate::environmentHas(const char *name) const
{
    // A supplied lookup replaces the process environment completely; there is no fallback for a
    // name it does not report.
    if (environment_.environmentHas)
        return environment_.environmentHas(name);
    return qEnvironmentVariableIsSet(name);
}

// ---- Steps

bool NativeAppDelegate::prepareKeychain()
{
    // The reset comes first, and a pending logout is completed only if it succeeded. False tells
    // the caller to start nothing that follows.
    if (!keychain().resetOnFirstRun())
        return false;
    try {
        storage::KeychainSessionVault(keychain(), defaults()).completePendingLogout();
    } catch (...) {
        // Any exception becomes a plain failure, so it can't escape into the launch; the logout is
        // tried again when the keychain is next reported usable.
        return false;
    }
    return true;
}

void NativeAppDelegate::startDiagnostics()
{
    // With the test variable set, only start() is skipped; other methods still call the
    // diagnostics object.
    if (!environmentHas(testConfigurationVariable))
        diagnostics().start();
}

void NativeAppDelegate::startLaunchServices()
{
    // Marks the coordinator and feed as started, so a later keychain event does not start them a
    // second time.
    launchServicesStarted_ = true;
    coordinator().start();
    realtime::IncomingRealtime &feed = realtimeFeed();
    // The foreground state is set before updateDemand(), so the demand is worked out with the new
    // state.
    feed.setForeground(true);
    feed.updateDemand();
}

void NativeAppDelegate::attachPushService()
{
    // The push service is the notification delegate by construction on this system.
    pushService().application = application_;
}

// ---- Events

bool NativeAppDelegate::didFinishLaunching()
{
    // Set before the keychain is tried, so that protectedDataDidBecomeAvailable() can tell a
    // launch that stopped early from one that never began.
    launched_ = true;
    // The activity begins even if the keychain fails below, and it lasts until willTerminate().
    desktopActivity = process_activity::begin(process_activity::receiveCallsOptions,
                                              QString::fromUtf8(process_activity::receiveCallsReason));
    // A failed keychain still reports a finished launch; the remaining steps wait for
    // protectedDataDidBecomeAvailable().
    if (!prepareKeychain())
        return true;
    startDiagnostics();
    startLaunchServices();
    attachPushService();
    // Comes last, after the coordinator it is given was started.
    installer().install(coordinator());
    return true;
}

void NativeAppDelegate::protectedDataDidBecomeAvailable()
{
    if (!prepareKeychain())
        return;
    startDiagnostics();
    // A launch that ended early left the coordinator and the realtime feed unstarted.
    if (launched_ && !launchServicesStarted_)
        startLaunchServices();
    // Unlike the launch services, these last two steps run on every such event, including after a
    // complete launch.
    attachPushService();
    installer().install(coordinator());
}

void NativeAppDelegate::didRegisterForRemoteNotifications(const QByteArray &deviceToken)
{
    pushService().didRegisterForRemoteNotifications(deviceToken);
}

void NativeAppDelegate::didFailToRegisterForRemoteNotifications(const std::exception_ptr &error)
{
    MobileDiagnostics &d = diagnostics();
    // The type is taken out as text first, so the recorded closure holds a copy of it and not the
    // exception. The closure refers to the diagnostics object, which must outlive it.
    const QString errorType = MobileDiagnostics::errorType(error);
    d.record([&d, errorType] {
        MobileDiagnosticEventFields fields;
        fields.errorType = errorType;
        d.appendEvent(QStringLiteral("push"), QStringLiteral("push.registration_failed"), QStringLiteral("error"), fields);
    });
    // Waiters are released on failure too; otherwise code waiting for the registration result
    // would not hear of this outcome.
    pushService().resolveRegistrationWaiters();
}

void NativeAppDelegate::didReceiveRemoteNotification(const QVariantMap &payload,
                                                     std::function<void(int fetchResult)> completion)
{
    pushService().didReceiveRemoteNotification(payload, std::move(completion));
}

void NativeAppDelegate::willTerminate()
{
    MobileDiagnostics &d = diagnostics();
    // The entry is handed over before the coordinator shuts down, and the drain at the end gives
    // it up to a second to be written.
    d.record([&d] { d.recordLifecycle(QStringLiteral("terminated")); });
    coordinator().prepareForProcessTermination(1.0);
    // The activity ends only after the coordinator has prepared for termination, so it still
    // covers that work.
    if (desktopActivity)
        process_activity::end(desktopActivity);
    // The clean end reaches the journal before the process goes.
    d.drain(std::chrono::seconds(1));
}

void NativeAppDelegate::willEnterForeground()
{
    MobileDiagnostics &d = diagnostics();
    d.record([&d] { d.recordLifecycle(QStringLiteral("foreground")); });
    realtime::IncomingRealtime &feed = realtimeFeed();
    // Follows the same order as the launch: state first, then demand.
    feed.setForeground(true);
    feed.updateDemand();
    // Calls that were ringing while the window was hidden may be out of date, so they are checked
    // on each return.
    coordinator().expireStaleRingingCalls();
}

}  // namespace velmora::app
