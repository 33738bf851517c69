// AppStore: construction, the published-field writers, the handlers of the notifications, the
// phone's callbacks and the network path, activation and the small shared operations.
#include "store/app_store.h"

#include "api/client/mobile_api.h"
#include "api/models/api_error.h"
#include "diagnostics/mobile_diagnostics.h"
#include "phone/native_phone.h"
#include "platform/shared_task.h"
#include "platform/user_defaults.h"
#include "platform/uuid.h"
#include "push/device_availability.h"
#include "push/push_managing.h"
#include "push/push_service.h"
#include "realtime/incoming_realtime.h"
#include "storage/call_note_draft_vault.h"
#include "storage/keychain_store.h"
#include "telephony/coordinator/network_path_source.h"

#include <QCoreApplication>
#include <QPointer>

namespace velmora::store {

namespace {

constexpr const char *registrationChangedName = "velmora.app.registrationChanged";

}  // namespace

// Built once on first use; the returned reference stays valid until the program ends.
const QSet<QString> &AppStore::knownPushPurposes()
{
    static const QSet<QString> purposes{QStringLiteral("notifications"), QStringLiteral("voip")};
    return purposes;
}

// Explicit arguments win over the UI-test defaults, which in turn replace the shared services. The
// path monitor starts last, when the fields and services its callback reads are already set.
AppStore::AppStore(api::MobileAPI &api, phone::NativePhone &phone, bool isUITesting,
                   std::shared_ptr<push::VelmoraPushManaging> push, std::optional<bool> pushSyncEnabled,
                   push::VelmoraDeviceAvailability *availability,
                   std::shared_ptr<storage::CallNoteDraftVault> callNoteVault, Options options, QObject *parent)
    : QObject(parent), api_(api), phone_(phone), options_(std::move(options))
{
    // The draft vault: the given one, else in memory for UI tests, else the keychain.
    if (callNoteVault)
        callNoteVault_ = std::move(callNoteVault);
    else if (isUITesting)
        callNoteVault_ = std::make_shared<storage::MemoryCallNoteDraftVault>();
    else
        callNoteVault_ = std::make_shared<storage::SecureCallNoteDraftVault>();

    isUITesting_ = isUITesting;

    // The offline markers: the given ones, else in memory for UI tests, else the user defaults.
    if (availability) {
        // Borrowed: the caller's object must outlive the store.
        availability_ = availability;
    } else if (isUITesting) {
        // ownAvailability_ holds the object; availability_ only points at it, so other code need
        // not know who owns it.
        ownAvailability_ = std::make_unique<push::VelmoraDeviceAvailability>(
            nullptr, storage::VelmoraKeychainStore::shared());
        availability_ = ownAvailability_.get();
    } else {
        availability_ = &push::VelmoraDeviceAvailability::shared();
    }

    push_ = std::move(push);
    // A missing choice counts as push sync disabled.
    pushSyncEnabled_ = pushSyncEnabled.value_or(false);

    NotificationCenter &center = NotificationCenter::defaultCenter();
    // Captured by the callbacks below. It turns null when the store is destroyed, so a callback
    // that arrives later does nothing.
    const QPointer<AppStore> self(this);
    // The tokens are kept because the destructor needs them to remove these observers.
    observers_.push_back(center.addObserver(
        QString::fromLatin1(api::MobileAPI::sessionExpiredNotification), nullptr,
        [self](const Notification &) {
            if (self)
                self->handleSessionExpired();
        },
        NotificationCenter::Delivery::MainQueue));
    observers_.push_back(center.addObserver(
        QString::fromLatin1(push::VelmoraPushService::registrationChangedName), nullptr,
        [self](const Notification &notification) {
            if (self)
                self->handlePushRegistrationChanged(notification);
        },
        NotificationCenter::Delivery::MainQueue));
    observers_.push_back(center.addObserver(
        QString::fromLatin1(registrationChangedName), nullptr,
        [self](const Notification &notification) {
            if (self)
                self->handleRegistrationChanged(notification);
        },
        NotificationCenter::Delivery::MainQueue));

    phone_.onCallEnded = [self](const phone::NativeCall &call) {
        if (self)
            self->handleCallEnded(call);
    };
    phone_.onCallsChanged = [self]() {
        if (self)
            self->handleCallsChanged();
    };

    // Once the event loop is over no wait of the reconnect loop ends by time: the loop ends
    // as cancelled instead of staying suspended.
    if (const QCoreApplication *application = QCoreApplication::instance())
        connect(application, &QCoreApplication::aboutToQuit, this, [this]() { cancelReconnectTask(); });

    // UI tests get no monitor, so no path updates reach handlePathUpdate from here and monitor_
    // stays null.
    if (!isUITesting_) {
        monitor_ = options_.pathSource ? options_.pathSource() : std::make_unique<MonitorPathSource>();
        monitor_->start([self](const network::Path &path) {
            if (self)
                self->handlePathUpdate(path);
        });
    }
}

// Stops the sources that could still call in: the monitor, the observers, then the reconnect task.
// The phone's callbacks stay set and rely on their QPointer.
AppStore::~AppStore()
{
    if (monitor_)
        monitor_->cancel();
    for (NotificationCenter::Token token : observers_)
        NotificationCenter::defaultCenter().removeObserver(token);
    if (reconnectTask_)
        reconnectTask_->cancel();
}

// ---- Services

realtime::IncomingRealtime &AppStore::realtimeFeed() const
{
    // An object passed in the options replaces the shared one and must outlive the store;
    // diagnostics() and defaults() choose the same way.
    return options_.realtime ? *options_.realtime : realtime::IncomingRealtime::shared();
}

MobileDiagnostics &AppStore::diagnostics() const
{
    return options_.diagnostics ? *options_.diagnostics : MobileDiagnostics::shared();
}

UserDefaults &AppStore::defaults() const
{
    return options_.defaults ? *options_.defaults : UserDefaults::standard();
}

// Not a coroutine itself: it hands on the task of the replacement or of timerSleep, so the caller
// awaits that one directly.
QCoro::Task<void> AppStore::sleep(std::chrono::milliseconds duration, CancellationToken cancel) const
{
    if (options_.sleep)
        return options_.sleep(duration, std::move(cancel));
    return timerSleep(duration, std::move(cancel));
}

// ---- Published fields with derived indexes

void AppStore::setContacts(std::vector<api::PersonalContact> value)
{
    // An equal value neither rebuilds the index nor emits, so a refresh that brings the same data
    // causes no updates.
    if (contacts_ == value)
        return;
    contacts_ = std::move(value);
    // The index depends on contacts and tags, so both setters rebuild it. It is ready before the
    // signals go out, so a directly connected slot never sees old names with new contacts.
    contactNames_ = api::ContactNameIndex(contacts_, tags_);
    emit contactsChanged();
    emit changed();
}

void AppStore::setDirectory(std::vector<api::DirectoryUser> value)
{
    if (directory_ == value)
        return;
    directory_ = std::move(value);
    // Derived from the directory alone, and likewise rebuilt before the signals.
    extensionNames_ = api::DirectoryUser::extensionNameMap(directory_);
    emit directoryChanged();
    emit changed();
}

void AppStore::setTags(std::vector<api::ContactTag> value)
{
    if (tags_ == value)
        return;
    tags_ = std::move(value);
    contactNames_ = api::ContactNameIndex(contacts_, tags_);
    emit tagsChanged();
    emit changed();
}

// ---- Small shared operations

std::optional<QString> AppStore::tenantSlug() const
{
    // The tenant selected on the device wins over the user's own: with "b" selected and "a" on the
    // user the result is "b". Without a context or either tenant there is none.
    if (!context_)
        return std::nullopt;
    if (context_->device.selected_tenant)
        return context_->device.selected_tenant->slug;
    if (context_->user.tenant)
        return context_->user.tenant->slug;
    return std::nullopt;
}

std::vector<api::UserExtension> AppStore::mobileExtensions() const
{
    std::vector<api::UserExtension> result;
    if (!context_ || !context_->user.extensions)
        return result;
    const std::optional<QString> tenant = tenantSlug();
    for (const api::UserExtension &extension : *context_->user.extensions) {
        if (extension.kind != QStringLiteral("mobile") || !extension.database_id)
            continue;
        // An extension without a tenant fits every tenant. With current tenant "a", one naming "b"
        // is dropped; with no current tenant, each one that names a tenant is dropped.
        if (extension.tenant && extension.tenant != tenant)
            continue;
        result.push_back(extension);
    }
    return result;
}

// No message means clear the entry. Setting the text already there, or clearing a missing key,
// returns early without calling setSectionErrors.
void AppStore::setSectionError(const std::optional<QString> &message, const QString &key)
{
    const auto it = sectionErrors_.constFind(key);
    if (message) {
        if (it != sectionErrors_.constEnd() && *it == *message)
            return;
    } else if (it == sectionErrors_.constEnd()) {
        return;
    }
    // The change is made on a copy, so setSectionErrors still finds the previous map in the field.
    QMap<QString, QString> errors = sectionErrors_;
    if (message)
        errors.insert(key, *message);
    else
        errors.remove(key);
    setSectionErrors(std::move(errors));
}

// ---- Handlers

void AppStore::handleSessionExpired()
{
    const QPointer<AppStore> self(this);
    startSoon(this, [self]() { return self->runSessionExpiry(); });
}

QCoro::Task<void> AppStore::runSessionExpiry()
{
    const QPointer<AppStore> guard(this);
    // The generation and phase change before the first suspension, so code that runs while the
    // phone stops already sees signedOut; activate and applyPath then return early.
    ++generation_;
    setPhase(Phase::signedOut);
    try {
        // A phone that fails to stop must not keep the session alive, so the exception is dropped
        // and the teardown goes on.
        co_await stopPhone();
    } catch (...) {
    }
    // The store may be destroyed during the wait; members must not be touched before this check.
    if (!guard)
        co_return;
    tearDownSession();
    // Set after the teardown, so this message remains whatever the teardown resets.
    setError(api::APIError::unauthorized().localizedDescription());
}

void AppStore::handleRegistrationChanged(const Notification &)
{
    const QPointer<AppStore> self(this);
    startSoon(this, [self]() { return self->runRegistrationChange(); });
}

QCoro::Task<void> AppStore::runRegistrationChange()
{
    // Refreshed first, so the decision below rests on the current state rather than on the
    // notification. "registered" resets the attempt count and ends the loop, "registering" is left
    // to finish, and any other state schedules a reconnect. The heartbeat follows in all three
    // cases.
    phone_.refresh();
    const QString registration = phone_.registration();
    if (registration == QStringLiteral("registered")) {
        reconnectAttempt_ = 0;
        cancelReconnectTask();
    } else if (registration != QStringLiteral("registering")) {
        scheduleReconnect(false, false);
    }
    co_await sendPresenceHeartbeat();
}

void AppStore::handleCallsChanged()
{
    const QPointer<AppStore> self(this);
    startSoon(this, [self]() { return self->runCallsChanged(); });
}

QCoro::Task<void> AppStore::runCallsChanged()
{
    const QPointer<AppStore> guard(this);
    co_await sendPresenceHeartbeat();
    // Runs on each change but goes on only when no call is left: when one of two calls ends, just
    // the heartbeat is sent; when the last ends, reconnecting and the refresh follow.
    if (!guard || !phone_.calls().empty())
        co_return;
    scheduleReconnect(false, false);
    co_await refresh();
}

QString AppStore::networkKind(const network::Path &path)
{
    if (!path.available)
        return QStringLiteral("offline");
    // The ranking is the outer loop, so it beats the order of the interfaces: a path listing
    // ethernet before wifi still reports wifi. Names without a known kind are skipped.
    static const network::InterfaceKind ranked[] = {network::InterfaceKind::wifi, network::InterfaceKind::cellular,
                                                    network::InterfaceKind::ethernet};
    for (network::InterfaceKind kind : ranked) {
        for (const QString &name : path.interfaces) {
            const auto it = path.kinds.find(name);
            if (it != path.kinds.end() && it->second == kind)
                return network::kindText(kind);
        }
    }
    return QStringLiteral("unknown");
}

void AppStore::handlePathUpdate(const network::Path &path)
{
    telephony::VelmoraSignallingPath value = telephony::signallingPath(path);
    if (!isUITesting_) {
        MobileDiagnostics &d = diagnostics();
        // The kind is worked out now and captured as text, so the closure keeps no reference to
        // `path`, which is only borrowed for this call.
        d.record([&d, kind = networkKind(path)] { d.recordNetwork(kind); });
    }
    const QPointer<AppStore> self(this);
    startSoon(this, [self, value]() { return self->applyPath(value); });
}

// The path is taken by value because a coroutine does not keep a referenced argument alive across
// a suspension.
QCoro::Task<void> AppStore::applyPath(telephony::VelmoraSignallingPath path)
{
    const std::optional<telephony::VelmoraSignallingPath> old = signallingPath_;
    signallingPath_ = path;
    const bool interfacesDiffer = old && old->interfaces != path.interfaces;
    // The first path, a change of availability and a change of interfaces each raise the revision;
    // a repeated identical path does not.
    if (!old || old->available != path.available || interfacesDiffer)
        ++signallingPathRevision_;
    setOnline(path.available);
    // Nothing to reconnect when the path is down, or when it was already up on the same
    // interfaces. The state above is recorded either way.
    if (!path.available || (old && old->available && !interfacesDiffer))
        co_return;
    // In the background or signed out, the new path is remembered but starts no work.
    if (!foreground_ || phase_ != Phase::signedIn)
        co_return;
    // The first known path schedules a reconnect, a return from offline runs the full activation,
    // and a switch between interfaces while online, such as wifi to ethernet, schedules one with
    // the second argument true.
    if (!old)
        scheduleReconnect(true, false);
    else if (!old->available)
        co_await activate(true);
    else
        scheduleReconnect(true, true);
}

// ---- Activation

QCoro::Task<void> AppStore::activate(bool renewRegistration)
{
    if (phase_ != Phase::signedIn)
        co_return;
    // Checked after each wait that is followed by more work, since the store may be gone by then.
    const QPointer<AppStore> guard(this);
    if (!isUITesting_) {
        diagnostics().refreshPolicy(true);
        if (!locallyOffline_) {
            // Dropped before the demand is worked out again, so the feed does not carry on over
            // its old connection. A locally offline device leaves the feed alone.
            realtimeFeed().disconnect();
            realtimeFeed().updateDemand();
        }
    }
    co_await prepareNativePhone(renewRegistration, Reason::networkReturned);
    if (!guard)
        co_return;
    co_await refresh();
    if (!guard)
        co_return;
    co_await sendPresenceHeartbeat();
    if (!guard)
        co_return;
    co_await permissions();
    if (!guard)
        co_return;
    // These last two only start work; activate returns without waiting for the push sync.
    scheduleReconnect(false, false);
    startPushSync();
}

void AppStore::setForeground(bool active)
{
    // Set first because applyPath reads it. Coming to the foreground does not itself schedule a
    // reconnect here; leaving it cancels a running one.
    foreground_ = active;
    if (!isUITesting_) {
        // For the feed, a locally offline app counts as in the background even while it is on
        // screen.
        realtimeFeed().setForeground(active && !locallyOffline_);
        realtimeFeed().updateDemand();
    }
    if (!active)
        cancelReconnectTask();
}

void AppStore::cancelReconnectTask()
{
    // Cancelled before the handle is dropped, since without the handle the loop could no longer be
    // reached from here. With no task running the call is harmless.
    if (reconnectTask_)
        reconnectTask_->cancel();
    reconnectTask_.reset();
    reconnectTaskID_.reset();
}

// Returns at once; syncPush runs as its own task on this object, so its outcome does not reach the
// caller.
void AppStore::startPushSync()
{
    const QPointer<AppStore> self(this);
    startSoon(this, [self]() { return self->syncPush(); });
}

}  // namespace velmora::store
