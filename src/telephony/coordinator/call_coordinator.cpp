/*
 * Builds the call coordinator, gives its replaceable functions their desktop defaults and connects
 * it to its event sources. Construction prepares the provider and the system call surface but
 * observes nothing; start() then makes the coordinator the provider's delegate and begins watching
 * the realtime notification and the signalling path. Those callbacks hold the coordinator weakly
 * and enter it on the main thread. State that other threads may ask for is read under lock_ and
 * returned by value.
 */
#include "telephony/coordinator/call_coordinator.h"

#include "platform/clock.h"
#include "platform/uuid.h"
#include "telephony/coordinator/background_task.h"
#include "telephony/coordinator/coordinator_support.h"
#include "telephony/coordinator/default_signalling_path_source.h"

#include <chrono>
#include <cmath>

namespace velmora::telephony {

using coordinator::requireMainThread;

namespace {

// Runs the item on the main queue after the given number of seconds.
void runOnMainAfter(double seconds, WorkItem item)
{
    // Rounding up keeps the delay from being shortened: 0.0012 s gives 2 ms. Negative, infinite
    // and NaN delays become 0; converting the last two to an integer would be undefined.
    const double ms = std::isfinite(seconds) ? std::max(0.0, std::ceil(seconds * 1000.0)) : 0.0;
    MainQueue::postAfter(std::chrono::milliseconds(static_cast<std::int64_t>(ms)), [item] { item.perform(); });
}

VelmoraCallCoordinator::BeginBackgroundTask backgroundTaskNamed(const char *name)
{
    // Only the pointer is captured, so the name must outlive the function; the callers pass string
    // literals.
    return [name](std::function<void()> expirationHandler) {
        return background_task::begin(QString::fromLatin1(name), std::move(expirationHandler));
    };
}

callsystem::ProviderConfiguration providerConfiguration()
{
    callsystem::ProviderConfiguration configuration;
    configuration.localizedName = QString();
    configuration.supportsVideo = false;
    // With one call per group and four groups, four separate calls fit. This agrees with
    // callUpdate(), which declares grouping unsupported.
    configuration.maximumCallsPerCallGroup = 1;
    configuration.maximumCallGroups = 4;
    // These are the two handle types callUpdate() can produce.
    configuration.supportedHandleTypes = {CallHandle::Type::PhoneNumber, CallHandle::Type::Generic};
    configuration.includesCallsInRecents = false;
    return configuration;
}

}  // namespace

// The first call creates the coordinator through make() and must therefore come from the main
// thread; later calls only copy the stored pointer.
std::shared_ptr<VelmoraCallCoordinator> VelmoraCallCoordinator::shared()
{
    // Never destroyed: the process's threads may use it until the end.
    static auto *instance = new std::shared_ptr<VelmoraCallCoordinator>(make());
    return *instance;
}

std::shared_ptr<VelmoraCallCoordinator> VelmoraCallCoordinator::make()
{
    return make(Fixed());
}

std::shared_ptr<VelmoraCallCoordinator> VelmoraCallCoordinator::make(Fixed fixed)
{
    requireMainThread("init()");
    // start() needs a shared_ptr that already owns the object, because it calls
    // shared_from_this(); that call would fail inside the constructor.
    return std::shared_ptr<VelmoraCallCoordinator>(new VelmoraCallCoordinator(std::move(fixed)));
}

VelmoraCallCoordinator::VelmoraCallCoordinator(Fixed fixed)
{
    // Maps and sets start empty, optionals absent, no engine, no executor, no applied account.
    commandAdmissionOpen_ = true;
    installIncomingRealtimeDefaults();
    injected.incomingAttemptObserved = [](const VelmoraIncomingCallIdentity &, const QString &,
                                          const VelmoraIncomingAttemptEvidence &) {};
    injected.scheduleIncomingPreflightTimeout = runOnMainAfter;
    injected.receptionAllowed = [] { return true; };
    // submitEngineCommand() runs an operation only while its epoch is the current one, so a fresh
    // value matches no epoch handed out before.
    commandAdmissionEpoch_ = uuid::generate();
    registrationStateValue_ = QStringLiteral("disconnected");
    registrationCause_.reset();
    pendingAudioOutput_.reset();
    callKitAudioActive_ = false;
    hasAppliedAudioOutput_ = false;
    audioActivationGeneration_ = uuid::generate();
    audioActivationRetry_.reset();
    // A supplied store is borrowed, not owned, and has to outlive the coordinator.
    keychain_ = fixed.keychain ? fixed.keychain : &storage::VelmoraKeychainStore::shared();
    accountKey_ = QStringLiteral("sip-account-v1");
    holdActionConfirmationTimeout_ = 5.0;
    answerConfirmationTimeout_ = 10.0;
    audioDevices_ = fixed.audioDevices;  // none: the shared list, made when first needed
    installDefaults();
    callsystem::ProviderConfiguration configuration = providerConfiguration();
    // Runs before the provider is built, so that the adjustments are part of the configuration it
    // receives.
    if (fixed.adjustProviderConfiguration)
        fixed.adjustProviderConfiguration(configuration);
    provider_ = std::make_unique<callsystem::Provider>(configuration);
    systemCallSurface_ =
        fixed.systemCallSurface ? std::move(fixed.systemCallSurface) : std::make_shared<VelmoraCallKitSystemCallSurface>();
}

void VelmoraCallCoordinator::installDefaults()
{
    injected.scheduleAnswerConfirmationTimeout = runOnMainAfter;
    // Uptime is also the scale of a record's signallingDeadline, and setting the wall clock does
    // not move it.
    injected.networkRecoveryNow = clock::uptimeSeconds;
    injected.scheduleOutgoingNetworkTimeout = runOnMainAfter;
    injected.beginRejectionBackgroundTask = backgroundTaskNamed("velmora.app.incoming-rejection");
    injected.endRejectionBackgroundTask = background_task::end;
    injected.beginRingingBackgroundTask = backgroundTaskNamed("velmora.app.incoming-ringing");
    injected.endRingingBackgroundTask = background_task::end;
    injected.ringingNow = clock::uptimeSeconds;
    injected.applicationIsBackground = [] { return false; };
    injected.scheduleRingingTimeout = runOnMainAfter;
    injected.makeSignallingPathSource = defaultSignallingPathSource();
}

// Ends what start() began; both parts may be absent if it never ran. A callback still queued finds
// its weak pointer expired and does nothing.
VelmoraCallCoordinator::~VelmoraCallCoordinator()
{
    if (signallingPathMonitor_)
        signallingPathMonitor_->cancel();
    if (incomingRealtimeObserver_)
        NotificationCenter::defaultCenter().removeObserver(*incomingRealtimeObserver_);
}

// May be called again: the delegate is set anew and followApplicationState() runs again, but an
// existing observer or path monitor is kept.
void VelmoraCallCoordinator::start()
{
    requireMainThread("start()");
    // The coordinator owns the provider, so a strong pointer back would form a cycle and neither
    // would be released.
    provider_->setDelegate(std::weak_ptr<callsystem::ProviderDelegate>(shared_from_this()));

    if (!incomingRealtimeObserver_ && injected.watchIncomingRealtime) {
        const std::weak_ptr<VelmoraCallCoordinator> weak = weak_from_this();
        incomingRealtimeObserver_ = NotificationCenter::defaultCenter().addObserver(
            QString::fromLatin1(incomingRealtimeEndedNotification), nullptr,
            [weak](const Notification &notification) {
                // Locking keeps the coordinator alive until the handler returns.
                if (const auto self = weak.lock())
                    self->incomingRealtimeScopeDidEnd(notification);
            },
            NotificationCenter::Delivery::MainQueue);
    }

    followApplicationState();

    // Leaves early once a monitor exists, so a step that must run on each start() belongs above
    // this line.
    if (signallingPathMonitor_ || !injected.makeSignallingPathSource)
        return;
    // Stored before it is started, so a path reported from within its start() already finds the
    // monitor in place. A null source leaves the member empty, and a later start() tries again.
    signallingPathMonitor_ = injected.makeSignallingPathSource();
    if (!signallingPathMonitor_)
        return;
    const std::weak_ptr<VelmoraCallCoordinator> weak = weak_from_this();
    signallingPathMonitor_->start([weak](const VelmoraSignallingPath &path) {
        // Sources report on the main thread; a report from elsewhere is moved there first.
        auto deliver = [weak, path] {
            // The path was captured by value because the source's reference may be gone when a
            // posted report runs; the coordinator's existence is likewise checked at delivery.
            if (const auto self = weak.lock())
                self->signallingPathDidChange(path);
        };
        if (MainQueue::isMainThread())
            deliver();
        else
            MainQueue::post(std::move(deliver));
    });
}

// Tells whether a copied record still stands for the stored call. The call id alone is not enough,
// since it may be stored again: a copy with generation A is stale once the same id holds
// generation B. The answer can be outdated as soon as the lock is released.
bool VelmoraCallCoordinator::isCurrent(const VelmoraCallRecord &record)
{
    VelmoraCoordinatorLockGuard guard(lock_);
    const auto it = calls_.find(record.callId);
    return it != calls_.end() && it->second.uuid == record.uuid &&
           it->second.lifecycleGeneration == record.lifecycleGeneration;
}

bool VelmoraCallCoordinator::isCommandAdmissionOpen()
{
    VelmoraCoordinatorLockGuard guard(lock_);
    return commandAdmissionOpen_;
}

// Both values are copied under one lock, so the cause belongs to the state returned with it.
std::pair<QString, std::optional<QString>> VelmoraCallCoordinator::registrationState()
{
    VelmoraCoordinatorLockGuard guard(lock_);
    return {registrationStateValue_, registrationCause_};
}

std::optional<VelmoraSignallingPath> VelmoraCallCoordinator::signallingPath()
{
    VelmoraCoordinatorLockGuard guard(lock_);
    return signallingPath_;
}

// The returned pointer keeps the engine alive for the caller even if another is installed
// meanwhile.
std::shared_ptr<SipEngine> VelmoraCallCoordinator::engine() const
{
    VelmoraCoordinatorLockGuard guard(lock_);
    return engine_;
}

std::shared_ptr<VelmoraSipCommandExecutor> VelmoraCallCoordinator::commandExecutor() const
{
    VelmoraCoordinatorLockGuard guard(lock_);
    return commandExecutor_;
}

std::optional<VelmoraSipAccount> VelmoraCallCoordinator::appliedEngineAccount() const
{
    VelmoraCoordinatorLockGuard guard(lock_);
    return appliedEngineAccount_;
}

bool VelmoraCallCoordinator::receptionAllowed()
{
    // An empty function counts as permission. lock_ is not held here, so the function may use the
    // accessors that take it.
    return !injected.receptionAllowed || injected.receptionAllowed();
}

}  // namespace velmora::telephony
