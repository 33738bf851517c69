// AppStore: the application's one state store. It holds the session phase and the signed-in
// context, every list the screens show, the per-section error texts, the call-note and
// caller-context state, the flags that steer the phone's registration and recovery, and the
// bookkeeping of push-token sync and offline mode. Screens bind the published fields (Q_PROPERTY,
// one NOTIFY each, plus the aggregate changed()); C++ reads them through the typed accessors.
//
// Main thread only. Asynchronous operations are QCoro coroutines that run on the main thread
// and never throw to their callers unless said so. Every one captures `generation` when it
// starts and drops its result when it has changed; work the store starts for itself holds the
// store by QPointer and ends when it is gone.
//
// The members are defined in one file per concern: app_store.cpp (construction, the published
// fields, the handlers, activation), store_session.cpp (restore, sign-in, applying a session),
// store_teardown.cpp (the local end of a session), store_push_tokens.cpp, store_views.cpp (what
// QML reads), store_preparation.cpp and store_reconnect.cpp (the phone's account and reconnects),
// store_sections.cpp, store_contacts.cpp, store_presence*.cpp, store_offline.cpp,
// store_push_sync.cpp, store_sign_out.cpp, store_notes.cpp, store_context.cpp, store_transfer.cpp.
#pragma once

#include "api/models/account.h"
#include "api/models/call_note.h"
#include "api/models/caller_context.h"
#include "api/models/contact_name_index.h"
#include "api/models/directory.h"
#include "api/models/history.h"
#include "api/models/presence.h"
#include "network/network_path.h"
#include "platform/cancellation.h"
#include "platform/notification_center.h"
#include "store/path_source.h"
#include "store/registration_recovery_policy.h"
#include "store/store_await.h"
#include "store/store_sleep.h"
#include "telephony/coordinator/signalling_path_source.h"

#include <QCoro/QCoroQmlTask>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUuid>
#include <QVariantList>
#include <QVariantMap>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace velmora {
class MobileDiagnostics;
class UserDefaults;
}  // namespace velmora
namespace velmora::api {
class MobileAPI;
}
namespace velmora::phone {
class NativePhone;
struct NativeCall;
}  // namespace velmora::phone
namespace velmora::push {
class VelmoraDeviceAvailability;
class VelmoraPushManaging;
}  // namespace velmora::push
namespace velmora::realtime {
class IncomingRealtime;
}
namespace velmora::storage {
class CallNoteDraftVault;
}

namespace velmora::store {

// What the store uses besides its arguments; null members take the process's shared ones.
struct AppStoreOptions {
    realtime::IncomingRealtime *realtime = nullptr;     // IncomingRealtime::shared()
    MobileDiagnostics *diagnostics = nullptr;           // MobileDiagnostics::shared()
    UserDefaults *defaults = nullptr;                   // UserDefaults::standard()
    // Made when the store starts following the path (not in test mode); none: the rtnetlink
    // monitor on "velmora.native.network".
    std::function<std::unique_ptr<StorePathSource>()> pathSource;
    StoreSleep sleep;                                   // none: timerSleep
};

class AppStore final : public QObject {
    Q_OBJECT

    Q_PROPERTY(Phase phase READ phase NOTIFY phaseChanged)
    Q_PROPERTY(QVariantMap context READ contextView NOTIFY contextChanged)
    Q_PROPERTY(QVariantList contacts READ contactsView NOTIFY contactsChanged)
    Q_PROPERTY(QVariantList directory READ directoryView NOTIFY directoryChanged)
    Q_PROPERTY(QVariantList history READ historyView NOTIFY historyChanged)
    Q_PROPERTY(QVariantList tags READ tagsView NOTIFY tagsChanged)
    Q_PROPERTY(QVariantMap presence READ presenceView NOTIFY presenceChanged)
    Q_PROPERTY(QString desiredPresence READ desiredPresenceView NOTIFY desiredPresenceChanged)
    Q_PROPERTY(QVariantMap sectionErrors READ sectionErrorsView NOTIFY sectionErrorsChanged)
    Q_PROPERTY(bool refreshing READ refreshing NOTIFY refreshingChanged)
    Q_PROPERTY(bool transferLoading READ transferLoading NOTIFY transferLoadingChanged)
    Q_PROPERTY(QString transferDirectoryError READ transferDirectoryErrorView NOTIFY transferDirectoryErrorChanged)
    Q_PROPERTY(bool working READ working NOTIFY workingChanged)
    Q_PROPERTY(bool online READ online NOTIFY onlineChanged)
    Q_PROPERTY(QString notificationStatus READ notificationStatus NOTIFY notificationStatusChanged)
    Q_PROPERTY(QString error READ errorView NOTIFY errorChanged)
    Q_PROPERTY(QVariantList callNoteDrafts READ callNoteDraftsView NOTIFY callNoteDraftsChanged)
    Q_PROPERTY(QString selectedCallNoteId READ selectedCallNoteIdView NOTIFY selectedCallNoteIdChanged)
    Q_PROPERTY(bool savingCallNote READ savingCallNote NOTIFY savingCallNoteChanged)
    Q_PROPERTY(QString callNoteError READ callNoteErrorView NOTIFY callNoteErrorChanged)
    Q_PROPERTY(QString callNoteNotice READ callNoteNoticeView NOTIFY callNoteNoticeChanged)
    Q_PROPERTY(QVariantMap callContexts READ callContextsView NOTIFY callContextsChanged)
    Q_PROPERTY(QVariantMap callContextErrors READ callContextErrorsView NOTIFY callContextErrorsChanged)
    Q_PROPERTY(QVariantMap savedCallNotes READ savedCallNotesView NOTIFY savedCallNotesChanged)
    Q_PROPERTY(QVariantMap savedCallNoteErrors READ savedCallNoteErrorsView NOTIFY savedCallNoteErrorsChanged)
    Q_PROPERTY(QStringList loadingSavedCallNotes READ loadingSavedCallNotesView NOTIFY loadingSavedCallNotesChanged)
    Q_PROPERTY(int callNoteRevision READ callNoteRevision NOTIFY callNoteRevisionChanged)
    Q_PROPERTY(bool locallyOffline READ locallyOffline NOTIFY locallyOfflineChanged)
    Q_PROPERTY(bool desktopExtensionUnavailable READ desktopExtensionUnavailable NOTIFY desktopExtensionUnavailableChanged)
    // What QML reads besides the published fields (store_qml.cpp).
    Q_PROPERTY(QString phaseName READ phaseName NOTIFY phaseChanged)
    Q_PROPERTY(bool isUITesting READ isUITesting CONSTANT)
    Q_PROPERTY(QString tenantSlug READ tenantSlugView NOTIFY contextChanged)
    Q_PROPERTY(QVariantList mobileExtensions READ mobileExtensionsView NOTIFY contextChanged)
    Q_PROPERTY(QVariantList favoriteContacts READ favoriteContactsView NOTIFY contactsChanged)

public:
    enum class Phase { loading, signedOut, signedIn, restoreFailed };
    Q_ENUM(Phase)

    using Reason = RegistrationRecoveryPolicy::Reason;
    using Options = AppStoreOptions;

    // Known token purposes of the push service.
    static const QSet<QString> &knownPushPurposes();

    // The store over the client, the phone and the push service; both references must outlive
    // it. `isUITesting`: no system services (no path monitor, realtime feed or diagnostics),
    // drafts and offline markers in memory.
    AppStore(api::MobileAPI &api, phone::NativePhone &phone, bool isUITesting,
             std::shared_ptr<push::VelmoraPushManaging> push, std::optional<bool> pushSyncEnabled = std::nullopt,
             push::VelmoraDeviceAvailability *availability = nullptr,
             std::shared_ptr<storage::CallNoteDraftVault> callNoteVault = nullptr, Options options = Options(),
             QObject *parent = nullptr);
    // Cancels the path monitor; the subscriptions end with it.
    ~AppStore() override;

    // ---- Published fields (C++ view)
    Phase phase() const { return phase_; }
    const std::optional<api::MobileContext> &context() const { return context_; }
    const std::vector<api::PersonalContact> &contacts() const { return contacts_; }
    const std::vector<api::DirectoryUser> &directory() const { return directory_; }
    const std::vector<api::CallHistoryItem> &history() const { return history_; }
    const std::vector<api::ContactTag> &tags() const { return tags_; }
    const api::ContactNameIndex &contactNames() const { return contactNames_; }
    const QHash<QString, QString> &extensionNames() const { return extensionNames_; }
    const std::optional<api::AgentPresence> &presence() const { return presence_; }
    const std::optional<QString> &desiredPresence() const { return desiredPresence_; }
    const QMap<QString, QString> &sectionErrors() const { return sectionErrors_; }
    bool refreshing() const { return refreshing_; }
    bool transferLoading() const { return transferLoading_; }
    const std::optional<QString> &transferDirectoryError() const { return transferDirectoryError_; }
    bool working() const { return working_; }
    bool online() const { return online_; }
    const QString &notificationStatus() const { return notificationStatus_; }
    const std::optional<QString> &error() const { return error_; }
    const std::vector<api::CallNoteDraft> &callNoteDrafts() const { return callNoteDrafts_; }
    const std::optional<QUuid> &selectedCallNoteId() const { return selectedCallNoteId_; }
    bool savingCallNote() const { return savingCallNote_; }
    const std::optional<QString> &callNoteError() const { return callNoteError_; }
    const std::optional<QString> &callNoteNotice() const { return callNoteNotice_; }
    const std::map<QString, api::NumberCallContext> &callContexts() const { return callContexts_; }
    const QMap<QString, QString> &callContextErrors() const { return callContextErrors_; }
    const std::map<QString, std::vector<api::NumberCallContext::Note>> &savedCallNotes() const { return savedCallNotes_; }
    const QMap<QString, QString> &savedCallNoteErrors() const { return savedCallNoteErrors_; }
    const QSet<QString> &loadingSavedCallNotes() const { return loadingSavedCallNotes_; }
    int callNoteRevision() const { return callNoteRevision_; }
    bool locallyOffline() const { return locallyOffline_; }
    bool desktopExtensionUnavailable() const { return desktopExtensionUnavailable_; }

    // ---- Published fields (QML view: records as maps, none as an empty map or a null text)
    QVariantMap contextView() const;
    QVariantList contactsView() const;
    QVariantList directoryView() const;
    QVariantList historyView() const;
    QVariantList tagsView() const;
    QVariantMap presenceView() const;
    QString desiredPresenceView() const;
    QVariantMap sectionErrorsView() const;
    QString transferDirectoryErrorView() const;
    QString errorView() const;
    QVariantList callNoteDraftsView() const;
    QString selectedCallNoteIdView() const;
    QString callNoteErrorView() const;
    QString callNoteNoticeView() const;
    QVariantMap callContextsView() const;
    QVariantMap callContextErrorsView() const;
    QVariantMap savedCallNotesView() const;
    QVariantMap savedCallNoteErrorsView() const;
    QStringList loadingSavedCallNotesView() const;

    // ---- Plain state that tests and the shell read
    api::MobileAPI &api() const { return api_; }
    phone::NativePhone &phone() const { return phone_; }
    storage::CallNoteDraftVault &callNoteVault() const { return *callNoteVault_; }
    push::VelmoraDeviceAvailability &availability() const { return *availability_; }
    push::VelmoraPushManaging &push() const { return *push_; }
    bool isUITesting() const { return isUITesting_; }
    bool pushSyncEnabled() const { return pushSyncEnabled_; }
    qint64 generation() const { return generation_; }
    const std::optional<QString> &callNoteScope() const { return callNoteScope_; }
    bool offlineServicesStopped() const { return offlineServicesStopped_; }
    const std::map<QString, std::set<QString>> &serverPushTokenIdsByPurpose() const { return serverPushTokenIdsByPurpose_; }
    const QSet<QString> &syncedPush() const { return syncedPush_; }
    const QSet<QString> &pendingPushInvalidations() const { return pendingPushInvalidations_; }
    const std::optional<telephony::VelmoraSignallingPath> &signallingPath() const { return signallingPath_; }
    std::uint64_t signallingPathRevision() const { return signallingPathRevision_; }
    bool foreground() const { return foreground_; }
    int reconnectAttempt() const { return reconnectAttempt_; }
    const std::optional<QUuid> &reconnectTaskID() const { return reconnectTaskID_; }
    const std::optional<Reason> &pendingRenewalReason() const { return pendingRenewalReason_; }
    int transferDirectoryGeneration() const { return transferDirectoryGeneration_; }
    // Whether the root view has started the launch restore (it runs once per store).
    bool bootstrapped() const { return bootstrapped_; }
    void setBootstrapped(bool value) { bootstrapped_ = value; }

    // ---- Small shared operations

    // The tenant slug of every signed-in request: the device's selected tenant (even an empty
    // slug), else the user's tenant; none without a context or either.
    std::optional<QString> tenantSlug() const;
    // The user's "mobile" extensions with a database id, of the current tenant (or without one).
    std::vector<api::UserExtension> mobileExtensions() const;
    // Sets (or with none removes) a section's error text; nothing is told when it is unchanged.
    void setSectionError(const std::optional<QString> &message, const QString &key);
    // The service's token ids by purpose: "apns" tokens not invalidated, of a known purpose,
    // whose id is a UUID; purposes without tokens are absent.
    static std::map<QString, std::set<QString>> pushTokenIdsByPurpose(
        const std::vector<api::MobilePushTokenMetadata> &tokens);
    // The drafts' key of a context: "<user id>-<selected tenant id | user tenant id | 0>".
    static QString callNoteScopeOf(const api::MobileContext &context);
    // "velmora.native.presence.<user id>.<tenant id>" ("0" for what is missing).
    QString desiredPresenceKey() const;
    static QString desiredPresenceKey(const std::optional<api::MobileContext> &context);
    // The device information of a sign-in: "name", "model", "os_version", "app_version",
    // "locale".
    static QMap<QString, QString> signInDevice();

    // ---- Activation

    // The periodic tick, the path handler (true) and the profile screen (false): renews what a
    // signed-in store keeps running.
    QCoro::Task<void> activate(bool renewRegistration);
    // Every scene-phase change; the feed follows the foreground unless offline.
    Q_INVOKABLE void setForeground(bool active);

    // ---- Session: restore, sign-in, applying a session

    // Restores the stored session and applies it; failures end in `error` and `phase`.
    QCoro::Task<void> restore();
    // Signs in (nothing while `working`); failures end in `error`.
    QCoro::Task<void> signIn(QString email, QString password);
    // Brings the store to the signed-in context; never fails.
    QCoro::Task<void> applySession(api::MobileContext context);
    // Withdraws the device from push delivery (disables push registration, which signs the call
    // coordinator out); throws the push service's error. Returns at once in test mode.
    QCoro::Task<void> stopPhone();
    // The local end of a session: every session-bound field back to its start, the phone
    // stopped, `phase` signedOut. Callers raise `generation` and set `error` themselves.
    void tearDownSession();
    // Ends the transfer sheet's directory: a load still running changes nothing any more.
    Q_INVOKABLE void closeTransferDirectory();

    // ---- Handlers installed by construction (public so that tests can drive them)
    void handleSessionExpired();
    void handleRegistrationChanged(const Notification &notification);
    void handleCallsChanged();
    void handlePathUpdate(const network::Path &path);
    // The network kind of a path: its best-ranked interface (wifi, cellular, ethernet, else
    // "unknown"), or "offline".
    static QString networkKind(const network::Path &path);

    // ---- Phone preparation, registration renewal and reconnect (store_preparation.cpp)
    // Fetches the SIP account, checks its tenant, hands it to the phone and, with `renew`,
    // renews the registration. Never fails; a second call while one runs leaves its reason
    // pending (only with `renew`).
    QCoro::Task<void> prepareNativePhone(bool renew, Reason reason);
    // Starts the back-off reconnect loop when the store may reconnect (at most one loop).
    void scheduleReconnect(bool immediate, bool networkChanged);
    // Ends a preparation: replays the pending renewal when the path changed since `pathRevision`.
    void finishPreparation(qint64 generation, std::uint64_t pathRevision);
    // Forgets the scheduled reconnect when it is still the one named `id`.
    void clearReconnectTask(const QUuid &id);
    // The user's reconnect: the counter back to 0, a renewal at once, then the loop if needed.
    QCoro::Task<void> reconnectPhone();
    // The periodic tick: re-reads the context and prepares again when it or the phone asks.
    QCoro::Task<void> refreshDesktopPhone();
    // The wait before reconnect attempt `attempt` (clamped to 0...4): 1, 2, 5, 10, 30 s.
    static std::chrono::milliseconds reconnectDelay(int attempt);
    // The wait after an attempt before its result is judged.
    static constexpr std::chrono::milliseconds reconnectSettleDelay{8000};
    bool preparing() const { return preparing_; }
    bool refreshingDesktopPhone() const { return refreshingDesktopPhone_; }

    // ---- Sections, presence heartbeat, personal contacts (store_sections.cpp,
    // store_presence_heartbeat.cpp, store_contacts.cpp)

    // Loads the five sections together and applies them in one step, in the order contacts,
    // directory, history, presence, tags: each failure ends in its section's error and keeps
    // the old content. Nothing without a signed-in tenant or while a refresh runs; nothing is
    // applied when the session changed meanwhile. Never fails.
    QCoro::Task<void> refresh();
    // One GET each for the tenant; they answer the section's content and throw the client's
    // failure.
    QCoro::Task<std::vector<api::PersonalContact>> loadContacts(QString tenant);
    QCoro::Task<std::vector<api::DirectoryUser>> loadDirectory(QString tenant);
    QCoro::Task<std::vector<api::CallHistoryItem>> loadHistory(QString tenant);
    QCoro::Task<api::AgentPresence> loadPresence(QString tenant);
    QCoro::Task<std::vector<api::ContactTag>> loadTags(QString tenant);
    // The service's presence becomes `presence`; the desired presence follows its manual state
    // ("offline" while locally offline) and is kept under desiredPresenceKey() (not in test mode).
    void applyPresence(const api::AgentPresence &presence);
    // Tells the service that this device is online (with the preferred extension) and applies
    // the presence it answers; only when signed in with a tenant, online and in the foreground.
    // A failure ends in the "presence" section error; never fails.
    QCoro::Task<void> sendPresenceHeartbeat();
    // Creates (no id) or changes a personal contact from what was typed, then holds it in
    // `contacts` in order. Throws unauthorized without a tenant, the validation message for an
    // empty name or an undialable number (nothing sent), or the request's failure.
    QCoro::Task<void> saveContact(std::optional<qint64> id, QString name, QString number, bool favorite);
    // Deletes a personal contact at the service, then from `contacts`; throws as saveContact.
    QCoro::Task<void> removeContact(api::PersonalContact contact);
    // The contact screen's delete, as a screen action: false when another action runs, when it
    // fails (its text in `error`) or when the session changed meanwhile.
    QCoro::Task<bool> deleteContact(api::PersonalContact contact);
    // The directory name of the internal extension with that number (blanks around it
    // ignored), or none.
    std::optional<QString> displayName(const QString &number) const;
    // The text of the validation failure of saveContact.
    static QString contactValidationText();

    // ---- Call notes, number context, transfer directory (store_notes.cpp, store_context.cpp,
    // store_transfer.cpp). A `cancel` token belongs to the screen that started the operation and
    // is cancelled when that screen goes; a cancelled load stores nothing.

    // The phone's call-ended callback: a draft for a signed-in tenant's call to or from a
    // number (the call's key, selected when none is), and the call's caller context forgotten.
    void handleCallEnded(const phone::NativeCall &call);
    // A draft for a past call of the history (no tenant or number check).
    void openCallNote(const api::CallHistoryItem &item);
    // Adds the draft (selected when none is) and keeps the list in the vault, or selects the
    // draft already there for the same call; signed in only. Clears `callNoteNotice`.
    void addOrSelectCallNoteDraft(api::CallNoteDraft draft);
    // The draft the editor shows, or none.
    std::optional<api::CallNoteDraft> selectedCallNote() const;
    void selectCallNote(const QUuid &id);
    // The draft's text becomes the first callNoteLimit user-perceived characters of `text`;
    // nothing for a frozen draft or during a save.
    void updateCallNote(const QUuid &id, const QString &text);
    // The editor went: a blank, unsubmitted selected draft is discarded; nothing is selected.
    Q_INVOKABLE void closeCallNote();
    // Removes the draft (not during a save).
    void discardCallNote(const QUuid &id);
    // Writes `callNoteDrafts` under the session's scope; false (and `callNoteError`) when
    // there is no scope or the vault fails. The drafts stay in memory either way.
    bool persistCallNoteDrafts();
    // Sends the draft's note (its first submitted text, else the trimmed text) and removes the
    // draft once the service accepts it; a failure leaves it frozen for a retry. Never fails.
    QCoro::Task<void> saveCallNote(QUuid id);
    // The notes the service keeps for a past call, into `savedCallNotes` by the call's key.
    QCoro::Task<void> loadSavedCallNotes(api::CallHistoryItem item, CancellationToken cancel = CancellationToken());
    // The caller's context of a current call, into `callContexts` by the call's id, only
    // while that call is still there with the same number. Never fails.
    QCoro::Task<void> loadNumberContext(phone::NativeCall call, CancellationToken cancel = CancellationToken());
    // Loads the directory and hands it to the phone as transfer targets; true when it did.
    // Only the latest load (or close) counts. Never fails.
    QCoro::Task<bool> loadTransferDirectory(CancellationToken cancel = CancellationToken());
    // The user picked a target: reloads the directory, then starts the consultation of the
    // current call when that is still the same call. Its failures are the phone's to show.
    QCoro::Task<void> startTransfer(QString number, CancellationToken cancel = CancellationToken());

    // User-perceived characters a note keeps.
    static constexpr int callNoteLimit = 5000;
    // The first `count` grapheme clusters of `text` (no surrogate pair or combining sequence
    // is split).
    static QString leadingGraphemes(const QString &text, int count);
    // Whether a text is a dialable number: an optional "+" and 1 to 31 of "0-9", "*", "#".
    static bool isCallNumber(const QString &number);
    // The other party of a call: `from` of an incoming call, else `to`.
    static QString callNumber(const phone::NativeCall &call);
    // The key of a past call's notes: its canonical call id when present, else its id.
    static QString callKey(const api::CallHistoryItem &item);
    // A call of `tenant`: its own tenant id equals it, or it has none and this is test mode.
    bool acceptsCallTenant(const phone::NativeCall &call, const QString &tenant) const;
    // The texts of the call notes.
    static QString callNoteUnscopedText();
    static QString callNoteUnsavedText();
    static QString callNoteKeptSuffix();

    // ---- Offline mode, presence change, push sync, extension change, sign-out (store_offline.cpp,
    // store_presence.cpp, store_push_sync.cpp, store_sign_out.cpp)

    // The device side of going offline: the reconnect loop and the feed stopped, push
    // registration off (once per offline period), the server's push tokens of this device
    // deleted (with push sync on). Single flight: a call while one runs waits for it and
    // returns normally. Throws the failure of the push service, of reading the context or of a
    // delete.
    QCoro::Task<void> stopPhoneForOffline();
    // Ends an offline stop: the flag cleared, the waiters resumed in order.
    void finishOfflineCleanup();
    // Brings the service's push tokens of this device in step with the push service's (only
    // with push sync on, signed in). Single flight; requests meanwhile give one more run.
    // Failures end in the "push" section error; never fails.
    QCoro::Task<void> syncPush();
    // Ends a sync: the flag cleared, the waiters resumed in order, a requested rerun started.
    void finishPushSync();
    // Reads the notification permission into `notificationStatus` ("denied" in test mode).
    QCoro::Task<void> permissions();
    // The push service's registration-changed notification: its invalidated purposes are kept
    // for the next sync, which it runs.
    void handlePushRegistrationChanged(const Notification &notification);
    // Sets the agent's presence: "offline" only on this device (marker, desired presence, the
    // offline stop); any other state at the service, leaving offline when it was. Throws the
    // request's or the offline stop's failure.
    QCoro::Task<void> changePresence(QString state);
    // Moves the device to the extension with that database id at the service and prepares the
    // phone for it. Throws the refusal during a call, or the request's failure.
    QCoro::Task<void> updatePreferredExtension(qint64 extensionId);
    // Signs out: the phone stopped, the local session wiped, the service told with the old
    // token. Nothing while `working`; never fails (the outcome shows in `phase` and `error`).
    QCoro::Task<void> signOut();
    // The screen actions over changePresence and updatePreferredExtension (see runScreenAction).
    QCoro::Task<bool> choosePresence(QString state);
    QCoro::Task<bool> selectExtension(api::UserExtension extension);
    // The refusal of an extension change during a call.
    static QString extensionChangeDuringCallText();
    bool pushSyncing() const { return pushSyncing_; }

    // ---- QML reach (store_qml.cpp): operations a view starts run from the next turn of the
    // event loop and resolve with their result; synchronous reads are plain invokables.

    // The phase as its C++ name ("loading", "signedOut", "signedIn", "restoreFailed").
    QString phaseName() const;
    // tenantSlug(), empty for none.
    QString tenantSlugView() const;
    // The root view's launch restore: once per store (`bootstrapped`); resolves when it ends.
    Q_INVOKABLE QCoro::QmlTask startRestoreOnce();
    Q_INVOKABLE QCoro::QmlTask startRestore();
    Q_INVOKABLE QCoro::QmlTask startSignOut();
    Q_INVOKABLE QCoro::QmlTask startActivate(bool renewRegistration);
    Q_INVOKABLE QCoro::QmlTask startRefresh();
    // The light service tick: refreshDesktopPhone(), sendPresenceHeartbeat(), refresh(), in turn.
    Q_INVOKABLE QCoro::QmlTask startLightTick();
    // The profile screen's operations: the presence choice resolves with whether it succeeded.
    Q_INVOKABLE QCoro::QmlTask startChoosePresence(const QString &state);
    Q_INVOKABLE QCoro::QmlTask startPermissions();
    Q_INVOKABLE QCoro::QmlTask startSyncPush();
    QCoro::Task<void> lightTick();
    // signIn() for the sign-in screen, with the texts as typed; resolves when it ends.
    Q_INVOKABLE QCoro::QmlTask startSignIn(const QString &email, const QString &password);
    // displayName() for QML: the directory name, or an empty text.
    Q_INVOKABLE QString displayName(const QVariant &number) const;
    // The personal contact or tag named for the number: {name, isTag}, or an empty map (as a
    // plain QVariant, so that qmllint lets views read its keys).
    Q_INVOKABLE QVariant contactName(const QString &number) const;
    // loadTransferDirectory() for QML, resolving with its Boolean; when `owner` is given, the
    // load is cancelled once that object is destroyed (a sheet that goes away).
    Q_INVOKABLE QCoro::QmlTask startLoadTransferDirectory(QObject *owner = nullptr);
    // startTransfer() for QML with the target's number.
    Q_INVOKABLE QCoro::QmlTask startTransfer(const QVariant &number);
    // mobileExtensions() for QML: {id, number (empty for none), databaseId (undefined for none)}.
    QVariantList mobileExtensionsView() const;
    // The favourite personal contacts, in the store's order, as `contacts` shows them.
    QVariantList favoriteContactsView() const;
    // selectExtension() with the mobile extension whose `id` this is; false when none has it.
    Q_INVOKABLE QCoro::QmlTask startSelectExtension(const QString &id);
    Q_INVOKABLE QCoro::QmlTask startReconnectPhone();
    // The call-note editor's writes, by the draft's id as text; an id that is not a UUID or names
    // no draft does nothing.
    Q_INVOKABLE void updateCallNote(const QString &id, const QString &text);
    Q_INVOKABLE void discardCallNote(const QString &id);
    // saveCallNote() of that draft; resolves when the save ends.
    Q_INVOKABLE QCoro::QmlTask startSaveCallNote(const QString &id);
    // loadNumberContext() for QML with the phone's listed call of that id (nothing for none).
    Q_INVOKABLE QCoro::QmlTask startLoadNumberContext(const QString &callId);
    // The contact screens' save, as a screen action over saveContact (id -1 for a new
    // contact): resolves true only when it succeeded within the same session.
    Q_INVOKABLE QCoro::QmlTask startSaveContact(qint64 id, const QString &name, const QString &number, bool favorite);
    // deleteContact() with the contact of `contacts` that has this id, resolving its Boolean;
    // false without sending anything when none has it.
    Q_INVOKABLE QCoro::QmlTask startDeleteContact(qint64 id);
    // The first contact of `contacts` with this id, as `contacts` shows it; undefined for none.
    Q_INVOKABLE QVariant contactById(qint64 id) const;
    // selectCallNote() by the draft's id as text; nothing for a text that is no id.
    Q_INVOKABLE void selectCallNote(const QString &id);
    // openCallNote() for the history's call with that id; nothing when there is none.
    Q_INVOKABLE void openCallNote(const QString &historyId);
    bool changingPresence() const { return changingPresence_; }
    int presenceRevision() const { return presenceRevision_; }
    bool offlineCleanupInProgress() const { return offlineCleanupInProgress_; }

signals:
    // Every change of any published field, after its own NOTIFY.
    void changed();

    void phaseChanged();
    void contextChanged();
    void contactsChanged();
    void directoryChanged();
    void historyChanged();
    void tagsChanged();
    void presenceChanged();
    void desiredPresenceChanged();
    void sectionErrorsChanged();
    void refreshingChanged();
    void transferLoadingChanged();
    void transferDirectoryErrorChanged();
    void workingChanged();
    void onlineChanged();
    void notificationStatusChanged();
    void errorChanged();
    void callNoteDraftsChanged();
    void selectedCallNoteIdChanged();
    void savingCallNoteChanged();
    void callNoteErrorChanged();
    void callNoteNoticeChanged();
    void callContextsChanged();
    void callContextErrorsChanged();
    void savedCallNotesChanged();
    void savedCallNoteErrorsChanged();
    void loadingSavedCallNotesChanged();
    void callNoteRevisionChanged();
    void locallyOfflineChanged();
    void desktopExtensionUnavailableChanged();

private:
    // Tests write published fields directly through it.
    friend class AppStoreProbe;

    // Writes a published field when the value differs, then emits its NOTIFY and changed().
    template<typename T>
    bool assign(T &field, T value, void (AppStore::*notify)())
    {
        if (field == value)
            return false;
        field = std::move(value);
        emit(this->*notify)();
        emit changed();
        return true;
    }

    // ---- Published field writers (the derived indexes follow their lists)
    void setPhase(Phase value) { assign(phase_, value, &AppStore::phaseChanged); }
    void setContext(std::optional<api::MobileContext> value) { assign(context_, std::move(value), &AppStore::contextChanged); }
    void setContacts(std::vector<api::PersonalContact> value);
    void setDirectory(std::vector<api::DirectoryUser> value);
    void setHistory(std::vector<api::CallHistoryItem> value) { assign(history_, std::move(value), &AppStore::historyChanged); }
    void setTags(std::vector<api::ContactTag> value);
    void setPresence(std::optional<api::AgentPresence> value) { assign(presence_, std::move(value), &AppStore::presenceChanged); }
    void setDesiredPresence(std::optional<QString> value) { assign(desiredPresence_, std::move(value), &AppStore::desiredPresenceChanged); }
    void setSectionErrors(QMap<QString, QString> value) { assign(sectionErrors_, std::move(value), &AppStore::sectionErrorsChanged); }
    void setRefreshing(bool value) { assign(refreshing_, value, &AppStore::refreshingChanged); }
    void setTransferLoading(bool value) { assign(transferLoading_, value, &AppStore::transferLoadingChanged); }
    void setTransferDirectoryError(std::optional<QString> value) { assign(transferDirectoryError_, std::move(value), &AppStore::transferDirectoryErrorChanged); }
    void setWorking(bool value) { assign(working_, value, &AppStore::workingChanged); }
    void setOnline(bool value) { assign(online_, value, &AppStore::onlineChanged); }
    void setNotificationStatus(QString value) { assign(notificationStatus_, std::move(value), &AppStore::notificationStatusChanged); }
    void setError(std::optional<QString> value) { assign(error_, std::move(value), &AppStore::errorChanged); }
    void setCallNoteDrafts(std::vector<api::CallNoteDraft> value) { assign(callNoteDrafts_, std::move(value), &AppStore::callNoteDraftsChanged); }
    void setSelectedCallNoteId(std::optional<QUuid> value) { assign(selectedCallNoteId_, std::move(value), &AppStore::selectedCallNoteIdChanged); }
    void setSavingCallNote(bool value) { assign(savingCallNote_, value, &AppStore::savingCallNoteChanged); }
    void setCallNoteError(std::optional<QString> value) { assign(callNoteError_, std::move(value), &AppStore::callNoteErrorChanged); }
    void setCallNoteNotice(std::optional<QString> value) { assign(callNoteNotice_, std::move(value), &AppStore::callNoteNoticeChanged); }
    void setCallContexts(std::map<QString, api::NumberCallContext> value) { assign(callContexts_, std::move(value), &AppStore::callContextsChanged); }
    void setCallContextErrors(QMap<QString, QString> value) { assign(callContextErrors_, std::move(value), &AppStore::callContextErrorsChanged); }
    void setSavedCallNotes(std::map<QString, std::vector<api::NumberCallContext::Note>> value) { assign(savedCallNotes_, std::move(value), &AppStore::savedCallNotesChanged); }
    void setSavedCallNoteErrors(QMap<QString, QString> value) { assign(savedCallNoteErrors_, std::move(value), &AppStore::savedCallNoteErrorsChanged); }
    void setLoadingSavedCallNotes(QSet<QString> value) { assign(loadingSavedCallNotes_, std::move(value), &AppStore::loadingSavedCallNotesChanged); }
    void setCallNoteRevision(int value) { assign(callNoteRevision_, value, &AppStore::callNoteRevisionChanged); }
    void setLocallyOffline(bool value) { assign(locallyOffline_, value, &AppStore::locallyOfflineChanged); }
    void setDesktopExtensionUnavailable(bool value) { assign(desktopExtensionUnavailable_, value, &AppStore::desktopExtensionUnavailableChanged); }

    // The services the store talks to (the options' or the process's).
    realtime::IncomingRealtime &realtimeFeed() const;
    MobileDiagnostics &diagnostics() const;
    UserDefaults &defaults() const;
    // Waits through the store's sleeper.
    QCoro::Task<void> sleep(std::chrono::milliseconds duration, CancellationToken cancel) const;
    // Cancels the scheduled reconnect and forgets it.
    void cancelReconnectTask();
    // The tasks the handlers start on the main thread.
    QCoro::Task<void> runSessionExpiry();
    QCoro::Task<void> runRegistrationChange();
    QCoro::Task<void> runCallsChanged();
    QCoro::Task<void> applyPath(telephony::VelmoraSignallingPath path);
    // Starts syncPush() as a task of its own on the next turn of the event loop; nobody waits.
    void startPushSync();

    // ---- Phone preparation ----
    // The reason the finished preparation honours; clears the pending one and moves
    // `pathRevision` to the current revision.
    std::optional<Reason> takeRenewalReason(bool renew, Reason reason, std::uint64_t &pathRevision);
    QCoro::Task<void> failPreparation(std::exception_ptr failure, bool requestFailed, bool renew, Reason reason,
                                      QString expectedTenant, qint64 generation, std::uint64_t pathRevision);
    // Withdraws push delivery (signing the coordinator out), then stops the phone (true) or
    // shows the failure in "sip" (false); false too when the session changed or went offline.
    QCoro::Task<bool> switchPhoneOff(qint64 generation);
    // The reconnect loop: one cycle, holding the store weakly.
    static QCoro::Task<void> runReconnect(QPointer<AppStore> store, QUuid id, int attempt, bool immediate,
                                          qint64 generation, bool networkChanged, CancellationToken cancel);

    // ---- Published fields (in the model's order)
    Phase phase_ = Phase::loading;
    std::optional<api::MobileContext> context_;
    std::vector<api::PersonalContact> contacts_;
    std::vector<api::DirectoryUser> directory_;
    std::vector<api::CallHistoryItem> history_;
    std::vector<api::ContactTag> tags_;
    api::ContactNameIndex contactNames_;           // derived from contacts_ and tags_
    QHash<QString, QString> extensionNames_;        // derived from directory_
    std::optional<api::AgentPresence> presence_;
    std::optional<QString> desiredPresence_;
    QMap<QString, QString> sectionErrors_;
    bool refreshing_ = false;
    bool transferLoading_ = false;
    std::optional<QString> transferDirectoryError_;
    int transferDirectoryGeneration_ = 0;
    bool working_ = false;
    bool online_ = true;
    QString notificationStatus_ = QStringLiteral("prompt");
    std::optional<QString> error_;
    std::vector<api::CallNoteDraft> callNoteDrafts_;
    std::optional<QUuid> selectedCallNoteId_;
    bool savingCallNote_ = false;
    std::optional<QString> callNoteError_;
    std::optional<QString> callNoteNotice_;
    std::map<QString, api::NumberCallContext> callContexts_;
    QMap<QString, QString> callContextErrors_;
    std::map<QString, std::vector<api::NumberCallContext::Note>> savedCallNotes_;
    QMap<QString, QString> savedCallNoteErrors_;
    QSet<QString> loadingSavedCallNotes_;
    int callNoteRevision_ = 0;

    // ---- Plain state
    std::shared_ptr<storage::CallNoteDraftVault> callNoteVault_;
    std::optional<QString> callNoteScope_;
    api::MobileAPI &api_;
    phone::NativePhone &phone_;
    qint64 generation_ = 0;
    int presenceRevision_ = 0;
    bool changingPresence_ = false;
    bool locallyOffline_ = false;                   // published
    bool desktopExtensionUnavailable_ = false;      // published
    push::VelmoraDeviceAvailability *availability_ = nullptr;
    std::unique_ptr<push::VelmoraDeviceAvailability> ownAvailability_;  // test mode without one given
    bool offlineServicesStopped_ = false;
    bool offlineCleanupInProgress_ = false;
    std::vector<StoreWaiter> offlineCleanupWaiters_;
    std::vector<StoreWaiter> pushSyncWaiters_;
    bool bootstrapped_ = false;
    bool preparing_ = false;
    bool refreshingDesktopPhone_ = false;
    std::optional<Reason> pendingRenewalReason_;
    std::optional<CancellationToken> reconnectTask_;  // cancels the scheduled reconnect
    std::optional<QUuid> reconnectTaskID_;
    int reconnectAttempt_ = 0;
    bool pushSyncing_ = false;
    bool pushResyncRequested_ = false;
    QSet<QString> syncedPush_;
    std::map<QString, std::set<QString>> serverPushTokenIdsByPurpose_;
    QSet<QString> pendingPushInvalidations_;
    std::vector<NotificationCenter::Token> observers_;
    std::unique_ptr<StorePathSource> monitor_;
    std::optional<telephony::VelmoraSignallingPath> signallingPath_;
    std::uint64_t signallingPathRevision_ = 0;
    bool foreground_ = true;
    bool isUITesting_ = false;
    std::shared_ptr<push::VelmoraPushManaging> push_;
    bool pushSyncEnabled_ = false;
    Options options_;

    // ---- Screen actions ----
    // A screen action under the one `working` flag: false at once while another runs; else
    // `error` cleared, the operation awaited, and true only when it succeeded within the same
    // session. A failure of the same session shows its text in `error`.
    QCoro::Task<bool> runScreenAction(std::function<QCoro::Task<void>()> operation);

    // ---- Offline, presence change, sign-out ----
    // runScreenAction for an operation that raises `generation` itself `ownBumps` times before
    // its first wait: the session counts as the same one after those.
    QCoro::Task<bool> runScreenAction(std::function<QCoro::Task<void>()> operation, int ownBumps);
    // Deletes service push-token ids in ascending order; false when `generation` is given and
    // the session changed after a delete (nothing more sent). Throws invalidResponse for an id
    // that is not a UUID, or the request's failure.
    QCoro::Task<bool> deletePushTokens(std::set<QString> ids, std::optional<qint64> generation);
};

}  // namespace velmora::store
