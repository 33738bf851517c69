// AppStore: preparing the phone (the SIP account from the service, its tenant check, configure
// and the registration renewal), its failure handling, and the desktop refresh of the context.
#include "store/app_store.h"

#include "api/client/mobile_api.h"
#include "api/models/api_error.h"
#include "api/models/sip_credentials.h"
#include "phone/native_phone.h"
#include "platform/log.h"
#include "platform/shared_task.h"
#include "realtime/incoming_realtime.h"
#include "store/failure_text.h"

namespace velmora::store {

namespace {

// Fetches the SIP credentials, checks their tenant, configures the phone and renews the
// registration if a reason asks for it. prepareNativePhone is the main path, failPreparation takes
// over when the request, the tenant check or configure fails, and finishPreparation ends a run and
// may start the next. Calls that arrive during a run only leave a reason in pendingRenewalReason_,
// which takeRenewalReason collects late in the run. refreshDesktopPhone reads the context again
// and decides whether the phone is switched off, prepared again or left alone.
constexpr const char *logCategory = "registration";
const QString sipSection = QStringLiteral("sip");
constexpr const char *otherTenantText = "A conta SIP não pertence à equipa selecionada.";

// A registration still under way counts as good, so a failure elsewhere does not replace the
// phone's state and a nativeFailure renewal is skipped.
bool registeredOrRegistering(const phone::NativePhone &phone)
{
    return phone.registration() == QLatin1String("registered") || phone.registration() == QLatin1String("registering");
}

void logRenewal(const char *line, RegistrationRecoveryPolicy::Reason reason)
{
    log::write(logCategory, QString::fromLatin1(line) + QStringLiteral(" reason=") + RegistrationRecoveryPolicy::text(reason));
}

// Rethrowing is how the type inside the pointer is reached, so the pointer must not be null. Any
// other status or exception type gives false.
bool isNotFound(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const api::APIError &e) {
        return e.kind() == api::APIError::Case::http && e.status() == 404;
    } catch (...) {
    }
    return false;
}

// Both absent, or both present with the same id and number.
bool samePreferredExtension(const api::MobileContext &a, const api::MobileContext &b)
{
    const auto &x = a.device.preferred_extension;
    const auto &y = b.device.preferred_extension;
    if (!x || !y)
        return !x && !y;
    return x->id == y->id && x->number == y->number;
}

// The tenant selected on the device goes before the user's own; with neither there is no slug.
std::optional<QString> tenantSlugOf(const api::MobileContext &context)
{
    if (context.device.selected_tenant)
        return context.device.selected_tenant->slug;
    if (context.user.tenant)
        return context.user.tenant->slug;
    return std::nullopt;
}

}  // namespace

// Merges the run's own reason with the one left by other callers and empties the pending slot.
// With priorities 2 pending and 3 new the new one wins; on a tie the pending one stays. Without
// renew only a pending reason counts. The path revision is taken at the same moment, so
// finishPreparation later sees only path changes this renewal did not cover.
std::optional<AppStore::Reason> AppStore::takeRenewalReason(bool renew, Reason reason, std::uint64_t &pathRevision)
{
    std::optional<Reason> result = pendingRenewalReason_;
    if (renew && (!result || RegistrationRecoveryPolicy::priority(reason) > RegistrationRecoveryPolicy::priority(*result)))
        result = reason;
    pendingRenewalReason_.reset();
    pathRevision = signallingPathRevision_;
    return result;
}

QCoro::Task<void> AppStore::prepareNativePhone(bool renew, Reason reason)
{
    if (phase_ != Phase::signedIn || !online_ || locallyOffline_)
        co_return;
    const std::optional<QString> expected = tenantSlug();
    if (!expected)
        co_return;
    if (preparing_) {
        // Here an equal priority replaces the pending reason, so among equals the latest caller's
        // is kept.
        if (renew && (!pendingRenewalReason_ || RegistrationRecoveryPolicy::priority(reason) >=
                                                    RegistrationRecoveryPolicy::priority(*pendingRenewalReason_)))
            pendingRenewalReason_ = reason;
        co_return;
    }
    // An account is never swapped under a call.
    if (!phone_.calls().isEmpty() && !phone_.origin().isEmpty() && !phone_.tenant().isEmpty())
        co_return;

    const QPointer<AppStore> guard(this);
    // Set before the first wait so that overlapping calls queue their reason. From here on, each
    // exit with a live store has to reach finishPreparation, or no later preparation could start.
    preparing_ = true;
    const qint64 generation = generation_;
    std::uint64_t pathRevision = signallingPathRevision_;

    // A catch handler may not contain co_await, so the failure is carried out of the try block and
    // handled below.
    std::exception_ptr failure;
    api::SIPCredentials credentials;
    try {
        api::SIPResponse response =
            co_await api_.request<api::SIPResponse>(QStringLiteral("/api/mobile/v1/sip/credentials"), QStringLiteral("GET"));
        credentials = std::move(response.credentials);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!guard)
        co_return;
    if (failure) {
        co_await failPreparation(failure, true, renew, reason, *expected, generation, pathRevision);
        co_return;
    }
    // The credentials were asked for in another generation or before going offline; they are
    // dropped without an error.
    if (generation_ != generation || locallyOffline_) {
        finishPreparation(generation, pathRevision);
        co_return;
    }
    // Checked before configure, so an account of another tenant does not reach the phone. Passing
    // false for requestFailed also keeps failPreparation from registering the stored account
    // again.
    if (credentials.tenant != *expected) {
        std::exception_ptr wrongTenant = std::make_exception_ptr(api::APIError::message(QString::fromUtf8(otherTenantText)));
        co_await failPreparation(wrongTenant, false, renew, reason, *expected, generation, pathRevision);
        co_return;
    }
    setDesktopExtensionUnavailable(false);

    if (!isUITesting_) {
        std::exception_ptr refusal;
        try {
            co_await phone_.microphone();
        } catch (...) {
            refusal = std::current_exception();
        }
        if (!guard)
            co_return;
        // A refused microphone ends the run before configure; the text is shown only if the
        // generation still holds and the device is not offline.
        if (refusal) {
            if (generation_ == generation && !locallyOffline_)
                phone_.showPreparationFailure(failureText(refusal));
            finishPreparation(generation, pathRevision);
            co_return;
        }
        if (generation_ != generation || locallyOffline_) {
            finishPreparation(generation, pathRevision);
            co_return;
        }
    }

    bool configureRegistered = false;
    try {
        configureRegistered = co_await phone_.configure(credentials);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!guard)
        co_return;
    if (failure) {
        co_await failPreparation(failure, false, renew, reason, *expected, generation, pathRevision);
        co_return;
    }

    if (!isUITesting_) {
        realtimeFeed().setForegroundScope(expected, credentials.number);
        realtimeFeed().updateDemand();
    }

    // When configure reports true, the renewal is only logged, as a further reconnect would repeat
    // that registration.
    if (const std::optional<Reason> renewal = takeRenewalReason(renew, reason, pathRevision)) {
        if (configureRegistered) {
            logRenewal("sip.renewal.shared-native-registration", *renewal);
        } else {
            // Brings the phone's state up to date before it is judged. Only nativeFailure is
            // dropped for a phone that has recovered; other reasons reconnect a registered phone
            // as well.
            phone_.refresh();
            if (*renewal == Reason::nativeFailure && registeredOrRegistering(phone_)) {
                logRenewal("sip.renewal.not-needed", *renewal);
            } else {
                const bool renewed = co_await phone_.reconnect(true);
                if (!guard)
                    co_return;
                if (renewed)
                    logRenewal("sip.renewal.requested", *renewal);
            }
        }
    }
    setSectionError(std::nullopt, sipSection);
    finishPreparation(generation, pathRevision);
}

// requestFailed is true only when the credentials request itself failed, which opens two paths:
// switching off on a 404 and registering the stored account again. This method also ends the run,
// so its callers return right after it.
QCoro::Task<void> AppStore::failPreparation(std::exception_ptr failure, bool requestFailed, bool renew, Reason reason,
                                            QString expectedTenant, qint64 generation, std::uint64_t pathRevision)
{
    const QPointer<AppStore> guard(this);
    if (generation_ != generation || locallyOffline_) {
        finishPreparation(generation, pathRevision);
        co_return;
    }
    // No SIP account for this device's extension: the phone switches off.
    if (requestFailed && isNotFound(failure)) {
        setDesktopExtensionUnavailable(true);
        if (!isUITesting_)
            realtimeFeed().reset();
        const bool off = co_await switchPhoneOff(generation);
        if (!guard)
            co_return;
        // On false the section is left alone, since switchPhoneOff has either written its own
        // error there or found its generation outdated.
        if (off)
            setSectionError(std::nullopt, sipSection);
        finishPreparation(generation, pathRevision);
        co_return;
    }

    phone_.refresh();
    const QString text = failureText(failure);
    // A working registration keeps its state and the text goes to the section; otherwise the phone
    // itself shows the failure.
    if (registeredOrRegistering(phone_))
        setSectionError(text, sipSection);
    else
        phone_.showPreparationFailure(text);

    const std::optional<Reason> renewal = takeRenewalReason(renew, reason, pathRevision);
    // The stored account is reused only if there is a reason, the credentials request was what
    // failed, and the phone still holds an account of the expected tenant. For nativeFailure the
    // phone must also be unregistered.
    if (!renewal || !requestFailed || desktopExtensionUnavailable_ || phone_.tenant() != expectedTenant ||
        phone_.origin().isEmpty() || (*renewal == Reason::nativeFailure && registeredOrRegistering(phone_))) {
        finishPreparation(generation, pathRevision);
        co_return;
    }
    // The account the phone already holds is registered again.
    const bool renewed = co_await phone_.reconnect(true);
    if (!guard)
        co_return;
    if (renewed)
        logRenewal("sip.renewal.stored-account", *renewal);
    finishPreparation(generation, pathRevision);
}

QCoro::Task<bool> AppStore::switchPhoneOff(qint64 generation)
{
    const QPointer<AppStore> guard(this);
    std::exception_ptr stopFailure;
    try {
        co_await stopPhone();
    } catch (...) {
        stopFailure = std::current_exception();
    }
    // Checked before the stop error, so a failure from an outdated generation is not reported.
    if (!guard || generation_ != generation || locallyOffline_)
        co_return false;
    if (stopFailure) {
        setSectionError(failureText(stopFailure), sipSection);
        co_return false;
    }
    phone_.stop();
    co_return true;
}

void AppStore::finishPreparation(qint64 generation, std::uint64_t pathRevision)
{
    preparing_ = false;
    const std::optional<Reason> pending = std::exchange(pendingRenewalReason_, std::nullopt);
    // A reason left after takeRenewalReason starts another run only if the signalling path has
    // changed since. If revision 4 was taken and it is still 4, the reason is dropped; at 5 a new
    // run begins.
    if (!pending || generation_ != generation || signallingPathRevision_ == pathRevision)
        return;
    const QPointer<AppStore> self(this);
    const Reason reason = *pending;
    startSoon(this, [self, reason]() { return self->prepareNativePhone(true, reason); });
}

QCoro::Task<void> AppStore::refreshDesktopPhone()
{
    if (phase_ != Phase::signedIn || !online_ || locallyOffline_ || !phone_.calls().isEmpty() || preparing_ ||
        refreshingDesktopPhone_)
        co_return;
    const QPointer<AppStore> guard(this);
    refreshingDesktopPhone_ = true;
    const qint64 generation = generation_;

    std::optional<api::MobileContext> fresh;
    std::exception_ptr failure;
    try {
        fresh = co_await api_.request<api::MobileContext>(QStringLiteral("/api/mobile/v1/auth/me"), QStringLiteral("GET"));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!guard)
        co_return;
    if (failure) {
        if (generation_ == generation && !locallyOffline_)
            setSectionError(failureText(failure), sipSection);
        refreshingDesktopPhone_ = false;
        co_return;
    }
    // A call or another preparation may have begun during the request, so the conditions from the
    // start are tested again before the phone is touched.
    if (generation_ != generation || locallyOffline_ || !phone_.calls().isEmpty() || preparing_) {
        refreshingDesktopPhone_ = false;
        co_return;
    }

    const bool sameTenant = tenantSlugOf(*fresh) == tenantSlug();
    // Without a current context the extension counts as changed.
    const bool sameExtension = context_ && samePreferredExtension(*fresh, *context_);
    if (!sameTenant) {
        // The phone of the old tenant is switched off before the new context is set. If that fails
        // the old context stays, so a later refresh can find the difference again.
        const bool off = co_await switchPhoneOff(generation);
        if (!guard)
            co_return;
        if (off) {
            if (!isUITesting_)
                realtimeFeed().reset();
            setContext(std::move(fresh));
            co_await prepareNativePhone(false, Reason::manual);
            if (!guard)
                co_return;
        }
    } else if (!sameExtension || (desktopExtensionUnavailable_ && fresh->device.preferred_extension)) {
        // With the same tenant the phone needs no switching off: a changed extension, or one
        // present after the account was found missing, takes the new context and a new
        // preparation.
        setContext(std::move(fresh));
        co_await prepareNativePhone(false, Reason::manual);
        if (!guard)
            co_return;
    } else if (!desktopExtensionUnavailable_ &&
               (phone_.registration() == QLatin1String("error") || phone_.registration() == QLatin1String("disconnected"))) {
        // Nothing changed but the registration is down, so the phone is prepared with the context
        // already held.
        co_await prepareNativePhone(false, Reason::manual);
        if (!guard)
            co_return;
    }
    refreshingDesktopPhone_ = false;
}

}  // namespace velmora::store
