// AppStore: restoring the stored session, signing in, applying a session, and withdrawing the
// device from push delivery.
#include "store/app_store.h"

#include "api/client/mobile_api.h"
#include "api/models/device_identity.h"
#include "api/models/device_locale.h"
#include "diagnostics/mobile_diagnostics.h"
#include "platform/log.h"
#include "platform/user_defaults.h"
#include "push/device_availability.h"
#include "push/push_managing.h"
#include "storage/call_note_draft_vault.h"
#include "store/failure_text.h"

#include <QCoreApplication>
#include <QLocale>
#include <QPointer>
#include <QSysInfo>

namespace velmora::store {

namespace {

// Restoring and signing in each obtain a context and pass it to applySession(), which begins a new
// generation, resets what belonged to the former session and then brings up the phone, the
// sections, the presence and push in that order. Work that began earlier and remembers the old
// generation can thereby tell that it is outdated. A failed restore ends in a phase of its own,
// while a failed sign-in only sets the error and lowers the working flag.
constexpr const char *logCategory = "session";
constexpr const char *fallbackAppVersion = "2.0.0";
constexpr const char *draftVaultUnavailableText =
    "Não foi possível abrir os rascunhos seguros. Abre novamente a app para tentar recuperar.";

// The decimal id of the context's tenant: the device's selected one, else the user's, else 0.
QString tenantIdText(const api::MobileContext &context)
{
    // The device's choice comes before the user's own tenant: with 12 selected and 5 on the user,
    // the result is "12".
    if (context.device.selected_tenant)
        return QString::number(context.device.selected_tenant->id);
    if (context.user.tenant)
        return QString::number(context.user.tenant->id);
    return QStringLiteral("0");
}

}  // namespace

// Drafts are kept apart by user and tenant: user 7 in tenant 12 gives "7-12", and without a tenant
// "7-0".
QString AppStore::callNoteScopeOf(const api::MobileContext &context)
{
    return QString::number(context.user.id) + QLatin1Char('-') + tenantIdText(context);
}

// User 7 in tenant 12 gives "velmora.native.presence.7.12"; without a context the key ends in
// "0.0".
QString AppStore::desiredPresenceKey(const std::optional<api::MobileContext> &context)
{
    const QString prefix = QStringLiteral("velmora.native.presence.");
    if (!context)
        return prefix + QStringLiteral("0.0");
    return prefix + QString::number(context->user.id) + QLatin1Char('.') + tenantIdText(*context);
}

QString AppStore::desiredPresenceKey() const
{
    return desiredPresenceKey(context_);
}

QMap<QString, QString> AppStore::signInDevice()
{
    QString version = QCoreApplication::applicationVersion();
    if (version.isEmpty())
        version = QString::fromLatin1(fallbackAppVersion);
    return {
        {QStringLiteral("name"), QString::fromUtf8(api::device::name)},
        {QStringLiteral("model"), QString::fromUtf8(api::device::model)},
        {QStringLiteral("os_version"), QSysInfo::prettyProductName()},
        {QStringLiteral("app_version"), version},
        {QStringLiteral("locale"), api::deviceLocaleIdentifier(QLocale::system())},
    };
}

QCoro::Task<void> AppStore::restore()
{
    const QPointer<AppStore> guard(this);
    setPhase(Phase::loading);
    setError(std::nullopt);
    std::exception_ptr failure;
    try {
        // No stored session is a normal result and not a failure: the phase becomes signedOut and
        // no error is set.
        if (!api_.restore()) {
            setPhase(Phase::signedOut);
            try {
                // The signed-out phase already stands, so a failed withdrawal is dropped here and
                // cannot reach the outer handler, which would report a failed restore.
                co_await stopPhone();
            } catch (...) {
            }
            co_return;
        }
        api::MobileContext context =
            co_await api_.request<api::MobileContext>(QStringLiteral("/api/mobile/v1/auth/me"), QStringLiteral("GET"));
        if (!guard)
            co_return;
        co_await applySession(std::move(context));
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    // A sign-out that happened during the request stands; the failure must not replace it with
    // restoreFailed.
    if (!guard || phase_ == Phase::signedOut)
        co_return;
    setError(failureText(failure));
    setPhase(Phase::restoreFailed);
}

// The service reports its error as a value through the callback; it is rethrown here so that
// callers can handle it with a plain try. UI tests return without touching the service.
QCoro::Task<void> AppStore::stopPhone()
{
    if (isUITesting_)
        co_return;
    Completion<std::exception_ptr> done;
    push_->disableRegistration(done.resolver());
    std::exception_ptr error = co_await done.wait();
    if (error)
        std::rethrow_exception(error);
}

QCoro::Task<void> AppStore::signIn(QString email, QString password)
{
    // A second sign-in during a running one is ignored. The flag stays raised until the session is
    // applied, which also holds back scheduleReconnect().
    if (working_)
        co_return;
    const QPointer<AppStore> guard(this);
    setWorking(true);
    setError(std::nullopt);
    QMap<QString, QString> device = signInDevice();
    std::exception_ptr failure;
    try {
        api::MobileContext context = co_await api_.signIn(std::move(email), std::move(password), std::move(device));
        if (!guard)
            co_return;
        co_await applySession(std::move(context));
        if (!guard)
            co_return;
        setWorking(false);
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!guard)
        co_return;
    setError(failureText(failure));
    setWorking(false);
}

QCoro::Task<void> AppStore::applySession(api::MobileContext context)
{
    const QPointer<AppStore> guard(this);
    // Raised before any state is replaced, so that earlier work finds a different generation when
    // it resumes.
    ++generation_;
    // Must come before the presence lines below, because desiredPresenceKey() builds its key from
    // the stored context.
    setContext(context);
    setPhase(Phase::signedIn);
    setDesktopExtensionUnavailable(false);
    if (!isUITesting_) {
        if (const std::optional<api::MobileSession> &session = api_.session())
            diagnostics().bind(context, *session);
    }

    const QString scope = callNoteScopeOf(context);
    callNoteScope_ = scope;
    // Emptied before the vault is read, so that a failed read cannot leave the drafts of another
    // user or tenant on show.
    setCallNoteDrafts({});
    setSelectedCallNoteId(std::nullopt);
    setCallContexts({});
    setCallContextErrors({});
    setSavedCallNotes({});
    setSavedCallNoteErrors({});
    setLoadingSavedCallNotes({});
    try {
        std::vector<api::CallNoteDraft> drafts = callNoteVault_->load(scope);
        setCallNoteDrafts(std::move(drafts));
        setCallNoteError(std::nullopt);
    } catch (...) {
        log::write(logCategory, QStringLiteral("call-note drafts unreadable: ") + failureText(std::current_exception()));
        // With the drafts unreadable the session goes on without a draft scope; only the error
        // text tells the user.
        callNoteScope_.reset();
        setCallNoteError(QString::fromUtf8(draftVaultUnavailableText));
    }

    offlineServicesStopped_ = false;
    // Replaces the whole map, so ids from the former session are gone even when the context brings
    // no tokens.
    serverPushTokenIdsByPurpose_ =
        pushTokenIdsByPurpose(context.device.push_tokens.value_or(std::vector<api::MobilePushTokenMetadata>()));
    if (!isUITesting_)
        setDesiredPresence(defaults().stringValue(desiredPresenceKey()));

    // Either source is enough: the availability kept for this device, or "offline" as the stored
    // desired presence.
    const bool offline = availability_->isOffline(context.device.id) || desiredPresence_ == QStringLiteral("offline");
    setLocallyOffline(offline);
    if (offline) {
        // Both sources are brought into agreement before the stop is tried, so the offline state
        // holds even if the stop fails.
        availability_->setOffline(true, context.device.id);
        setDesiredPresence(QStringLiteral("offline"));
        // A failure is logged; the next session or push sync stops the services again.
        try {
            co_await stopPhoneForOffline();
        } catch (...) {
            if (guard)
                log::write(logCategory, QStringLiteral("offline stop failed: ") + failureText(std::current_exception()));
        }
        if (!guard)
            co_return;
    }

    co_await prepareNativePhone(false, Reason::manual);
    if (!guard)
        co_return;
    co_await refresh();
    if (!guard)
        co_return;
    co_await sendPresenceHeartbeat();
    if (!guard)
        co_return;
    // Not awaited, so the question for the notification permission does not wait for the token
    // uploads.
    startPushSync();
    co_await permissions();
}

}  // namespace velmora::store
