// AppStore: changing the device's preferred extension, and signing out.
#include "store/app_store.h"

#include "api/client/mobile_api.h"
#include "api/models/api_error.h"
#include "phone/native_phone.h"
#include "store/failure_text.h"

#include <QPointer>
#include <QUrl>

namespace velmora::store {

namespace {

// Put before the failure text when stopPhone throws during signOut; the session is still in place
// then.
constexpr const char *stopFailedPrefix =
    "Não foi possível terminar a sessão enquanto o telefone ainda tem operações por concluir: ";
// Serves both failures that can follow a completed phone stop: wiping the stored session and the
// logout request.
constexpr const char *revocationPrefix = "Sessão terminada neste Mac. Não foi possível confirmar a revogação no servidor: ";

QString revocationText(const std::exception_ptr &failure)
{
    return QString::fromUtf8(revocationPrefix) + failureText(failure);
}

}  // namespace

// Thrown as the message of an APIError by updatePreferredExtension.
QString AppStore::extensionChangeDuringCallText()
{
    return QStringLiteral("Termina a chamada antes de mudar de extensão.");
}

QCoro::Task<void> AppStore::updatePreferredExtension(qint64 extensionId)
{
    // The device id is read from context_ below, so a missing context has to stop here as well as
    // a call in the list.
    if (!phone_.calls().empty() || !context_)
        throw api::APIError::message(extensionChangeDuringCallText());
    // Both are taken before the first co_await: guard tells whether the store still exists, and
    // generation whether a sign-out began while the request was running.
    const QPointer<AppStore> guard(this);
    const qint64 generation = generation_;
    // The device id is one path segment whatever it holds.
    const QString path = QStringLiteral("/api/mobile/v1/devices/") +
                         QString::fromLatin1(QUrl::toPercentEncoding(context_->device.id));
    const QString method = QStringLiteral("PATCH");
    const std::optional<QJsonObject> body = QJsonObject{{QStringLiteral("preferred_extension_id"), extensionId}};
    api::MobileContext context = co_await api_.request<api::MobileContext>(path, method, body);
    // An answer for a session that has ended changes nothing.
    if (!guard || generation_ != generation)
        co_return;
    setContext(std::move(context));
    co_await prepareNativePhone(false, Reason::manual);
}

QCoro::Task<bool> AppStore::selectExtension(api::UserExtension extension)
{
    std::function<QCoro::Task<void>()> operation = [this, extension]() -> QCoro::Task<void> {
        // This lambda is no coroutine, so its captures are read before it returns the task. The
        // inner one is a coroutine without captures, which lets its closure go at once; its
        // co_return only makes it a coroutine, so the error comes out of the awaited task.
        if (!extension.database_id)
            return []() -> QCoro::Task<void> { throw api::APIError::invalidResponse(); co_return; }();
        return updatePreferredExtension(*extension.database_id);
    };
    const bool done = co_await runScreenAction(std::move(operation));
    co_return done;
}

QCoro::Task<void> AppStore::signOut()
{
    // A sign-out asked for while the store is working does nothing and reports nothing.
    if (working_)
        co_return;
    const QPointer<AppStore> guard(this);
    setWorking(true);
    // From here on, answers to requests begun under the old number are dropped, as in
    // updatePreferredExtension. The number stays raised even if the phone stop fails below.
    ++generation_;

    // The exception is held rather than reported in the handler, because the store may have gone
    // during the wait and guard must be checked first.
    std::exception_ptr failure;
    try {
        co_await stopPhone();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!guard)
        co_return;
    // Nothing has been cleared at this point: the API session and the context stay, and the user
    // can try to sign out again.
    if (failure) {
        setError(QString::fromUtf8(stopFailedPrefix) + failureText(failure));
        setWorking(false);
        startPushSync();
        co_return;
    }

    // The local session goes first; the service is told afterwards with the token taken here,
    // also when wiping the stored session failed.
    const std::optional<api::MobileSession> session = api_.session();
    std::exception_ptr wipeFailure;
    try {
        api_.clearSession();
    } catch (...) {
        wipeFailure = std::current_exception();
    }
    // Without a session there is no token to send, so only the local end is carried out.
    if (!session) {
        setError(wipeFailure ? std::optional<QString>(revocationText(wipeFailure)) : std::nullopt);
        tearDownSession();
        setWorking(false);
        co_return;
    }

    std::exception_ptr logoutFailure;
    try {
        const QString path = QStringLiteral("/api/mobile/v1/auth/logout");
        const QString method = QStringLiteral("POST");
        // Passed explicitly because clearSession has already been called.
        const std::optional<QString> token = session->accessToken;
        co_await api_.send<api::EmptyResponse>(path, method, std::nullopt, token);
    } catch (...) {
        logoutFailure = std::current_exception();
    }
    if (!guard)
        co_return;
    // One message is shown, and the wipe failure wins: if both steps fail, the logout failure is
    // not displayed.
    const std::exception_ptr first = wipeFailure ? wipeFailure : logoutFailure;
    setError(first ? std::optional<QString>(revocationText(first)) : std::nullopt);
    // Runs whether or not the service answered, so a failed logout still ends in the signed-out
    // phase.
    tearDownSession();
    setWorking(false);
}

}  // namespace velmora::store
