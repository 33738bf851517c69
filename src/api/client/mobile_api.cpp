// MobileAPI: the shared instance, the session operations and the path builder.
#include "api/client/mobile_api.h"

#include "api/client/production_transport.h"
#include "api/models/api_error.h"
#include "api/models/device_identity.h"
#include "api/models/server_date.h"
#include "platform/notification_center.h"
#include "platform/user_defaults.h"
#include "storage/secure_bytes.h"
#include "storage/session_vault.h"

#include <QDateTime>
#include <QTimer>

#include <chrono>
#include <utility>

namespace velmora::api {

namespace {

const QString loginPath = QStringLiteral("/api/mobile/v1/auth/login");
const QString refreshPath = QStringLiteral("/api/mobile/v1/auth/refresh");
const QString logoutPath = QStringLiteral("/api/mobile/v1/auth/logout");
const QString forgotPasswordPath = QStringLiteral("/api/mobile/v1/auth/password/forgot");
const QString resetPasswordPath = QStringLiteral("/api/mobile/v1/auth/password/reset");

// An access token is renewed once it has this much time left, or less.
constexpr qint64 refreshMarginSeconds = 60;

MobileAPI *sharedInstance = nullptr;

// Overwrites our own copy of a secret text when it goes out of scope (a copy that the caller
// still shares is the caller's to wipe).
struct WipeText {
    QString &text;
    ~WipeText() { storage::wipeText(text); }
};

// Whether a failed refresh means the service has ended the session.
bool isRejection(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const APIError &e) {
        if (e.kind() == APIError::Case::unauthorized)
            return true;
        if (e.kind() == APIError::Case::http) {
            const int s = e.status();
            return s == 400 || s == 401 || s == 403 || s == 422;
        }
    } catch (...) {
    }
    return false;
}

// Whether the components of a URL with nothing but this path could be written out: without a
// scheme the first segment may not hold ":", and without a host the path may not begin "//".
bool formsRelativeURL(const QString &path)
{
    if (path.startsWith(QStringLiteral("//")))
        return false;
    const QString firstSegment = path.section(QLatin1Char('/'), 0, 0);
    return !firstSegment.contains(QLatin1Char(':'));
}

}  // namespace

namespace {
std::optional<ServiceEndpoint> &sharedEndpointOverride()
{
    static std::optional<ServiceEndpoint> endpoint;
    return endpoint;
}
}  // namespace

void MobileAPI::setSharedEndpoint(ServiceEndpoint endpoint)
{
    sharedEndpointOverride() = std::move(endpoint);
}

MobileAPI &MobileAPI::shared()
{
    static MobileAPI *instance = [] {
        const ServiceEndpoint endpoint = sharedEndpointOverride().value_or(ServiceEndpoint::fromBuildSettings());
        MobileAPIOptions options;
        options.endpoint = endpoint;
        auto *api = new MobileAPI(std::make_shared<storage::KeychainSessionVault>(),
                                  std::make_shared<ProductionTransport>(endpoint.extraCaFile), options);
        sharedInstance = api;
        return api;
    }();
    return *instance;
}

const QUrl &MobileAPI::baseURL()
{
    static const QUrl url = ServiceEndpoint::fromBuildSettings().baseURL;
    return url;
}

MobileAPI::MobileAPI(std::shared_ptr<storage::SessionVault> vault, std::shared_ptr<HTTPTransport> transport,
                     MobileAPIOptions options, QObject *parent)
    : QObject(parent), vault_(std::move(vault)), transport_(std::move(transport)), options_(std::move(options))
{
    if (!options_.defaults)
        options_.defaults = &UserDefaults::standard();
    if (!options_.diagnostics)
        options_.diagnostics = APIDiagnostics::shared();
}

struct MobileAPI::NextTurn {
    MobileAPI *api;

    bool await_ready() const noexcept { return api->ending_; }
    void await_suspend(std::coroutine_handle<> waiter)
    {
        api->turns_.push_back(waiter);
        QTimer::singleShot(0, api, [api = api, waiter]() {
            if (std::erase(api->turns_, waiter))
                waiter.resume();
        });
    }
    void await_resume() const noexcept {}
};

MobileAPI::~MobileAPI()
{
    ending_ = true;
    // A refresh resumed here fails at its request, as every request does from now on.
    for (std::coroutine_handle<> waiter : std::exchange(turns_, {}))
        waiter.resume();
    transport_->end();
}

bool MobileAPI::restore()
{
    session_ = vault_->load();
    if (!session_)
        return false;
    const std::optional<QDateTime> refreshExpiry = parseServerDate(session_->refreshExpiresAt);
    if (refreshExpiry && *refreshExpiry > QDateTime::currentDateTimeUtc())
        return true;
    clearSession();
    return false;
}

QCoro::Task<MobileContext> MobileAPI::signIn(QString email, QString password, QMap<QString, QString> device)
{
    WipeText wipePassword{password};
    const qint64 startGeneration = generation_;
    const QString installationId = vault_->installationID();
    device.insert(QStringLiteral("installation_id"), installationId);
    device.insert(QStringLiteral("platform"), QString::fromLatin1(device::platform));
    QJsonObject deviceObject;
    for (auto it = device.cbegin(); it != device.cend(); ++it)
        deviceObject.insert(it.key(), it.value());
    QJsonObject fields;
    fields.insert(QStringLiteral("email"), email.trimmed());
    fields.insert(QStringLiteral("password"), password);
    fields.insert(QStringLiteral("device"), deviceObject);
    std::optional<QJsonObject> body(std::move(fields));

    AuthResponse response = co_await send<AuthResponse>(loginPath, QStringLiteral("POST"), std::move(body));
    if (generation_ != startGeneration)
        throw APIError::staleSession();
    const MobileSession fresh(response);
    adopt(fresh);
    MobileContext context;
    context.user = response.user;
    context.device = response.device;
    co_return context;
}

void MobileAPI::clearSession()
{
    if (this == sharedInstance)
        options_.diagnostics->unbind();
    ++generation_;
    if (refreshTask_) {
        refreshTask_->cancel.cancel();
        refreshTask_.reset();
    }
    std::optional<QString> signedOut;
    if (session_)
        signedOut = session_->sessionId;
    session_.reset();
    // The wipe runs even when the flag did not reach the disk (it is raised in memory), so
    // that the secrets go now; the failure is reported once the keychain has had its say. The
    // flag names the session, so a later sign-in's session outlives a flag that stays behind.
    const bool flagWritten = storage::KeychainSessionVault::raisePendingLogout(*options_.defaults, signedOut);
    if (auto *keychainVault = dynamic_cast<storage::KeychainSessionVault *>(vault_.get()))
        keychainVault->ensureStorageAvailable();
    vault_->completePendingLogout();
    if (!flagWritten)
        throw APIError::message(storage::KeychainSessionVault::settingsUnwritableText());
}

QCoro::Task<MobileSession> MobileAPI::validSession(bool forceRefresh)
{
    if (!session_)
        throw APIError::unauthorized();
    const MobileSession current = *session_;
    if (!forceRefresh) {
        const std::optional<QDateTime> expiry = parseServerDate(current.accessExpiresAt);
        const QDateTime renewAfter = QDateTime::currentDateTimeUtc().addSecs(refreshMarginSeconds);
        if (expiry && *expiry > renewAfter)
            co_return current;
    }
    if (refreshTask_) {
        const SharedTask<MobileSession> running = refreshTask_->task;
        co_return co_await running.result();
    }

    const qint64 startGeneration = generation_;
    RefreshTask started;
    started.serial = ++refreshSerial_;
    const CancellationToken cancel = started.cancel;
    started.task = SharedTask<MobileSession>::start(
        [this, current, startGeneration, cancel]() { return refresh(current, startGeneration, cancel); });
    const quint64 serial = started.serial;
    const SharedTask<MobileSession> task = started.task;
    refreshTask_ = std::move(started);

    std::optional<MobileSession> renewed;
    std::exception_ptr failure;
    try {
        renewed = co_await task.result();
    } catch (...) {
        failure = std::current_exception();
    }
    // Only this task is dropped: a sign-out has already dropped it, and a task made after the
    // sign-out is left alone.
    if (refreshTask_ && refreshTask_->serial == serial)
        refreshTask_.reset();
    if (failure)
        std::rethrow_exception(failure);
    co_return *renewed;
}

QCoro::Task<MobileSession> MobileAPI::refresh(MobileSession old, qint64 startGeneration, CancellationToken cancel)
{
    // The refresh runs as a task of its own: it starts once its creator has stored it.
    co_await NextTurn{this};

    std::exception_ptr failure;
    try {
        QJsonObject fields;
        fields.insert(QStringLiteral("refresh_token"), old.refreshToken);
        std::optional<QJsonObject> body(std::move(fields));
        AuthResponse response = co_await send<AuthResponse>(refreshPath, QStringLiteral("POST"), std::move(body));
        cancel.throwIfCancelled();
        if (generation_ != startGeneration || !session_ || session_->sessionId != old.sessionId ||
            session_->refreshToken != old.refreshToken)
            throw APIError::staleSession();
        const MobileSession fresh(response);
        if (fresh.sessionId != old.sessionId)
            throw APIError::invalidResponse();
        adopt(fresh);
        co_return fresh;
    } catch (...) {
        failure = std::current_exception();
    }
    if (generation_ == startGeneration && isRejection(failure)) {
        clearSession();
        postSessionExpired();
    }
    std::rethrow_exception(failure);
}

QCoro::Task<void> MobileAPI::logout()
{
    const std::optional<MobileSession> old = session_;
    clearSession();
    if (!old)
        co_return;
    std::optional<QString> token(old->accessToken);
    co_await send<EmptyResponse>(logoutPath, QStringLiteral("POST"), std::nullopt, std::move(token));
}

QCoro::Task<APIMessage> MobileAPI::publicRequest(QString path, QJsonObject body)
{
    if (path != forgotPasswordPath && path != resetPasswordPath)
        throw APIError::invalidResponse();
    std::optional<QJsonObject> payload(std::move(body));
    co_return co_await send<APIMessage>(std::move(path), QStringLiteral("POST"), std::move(payload));
}

void MobileAPI::adopt(const MobileSession &session)
{
    try {
        vault_->save(session);
    } catch (...) {
        // The service has issued (or rotated) these tokens already: dropping them would lose the
        // session, so it is kept for this run and the storage failure is reported.
        session_ = session;
        throw;
    }
    session_ = session;
}

void MobileAPI::postSessionExpired()
{
    NotificationCenter::defaultCenter().post(QString::fromLatin1(sessionExpiredNotification));
}

QString MobileAPI::path(const QString &path, const QMap<QString, QString> &query)
{
    if (query.isEmpty() || !formsRelativeURL(path))
        return path;
    // Characters a path may hold as they are; everything else is percent-encoded.
    static const QByteArray pathKeeps = QByteArrayLiteral("/:@!$&'()*+,;=");
    // In query names and values "&", "=", "+", "#" and "%" are encoded too.
    static const QByteArray queryKeeps = QByteArrayLiteral("/:@!$'()*,;?");
    QString text = QString::fromLatin1(QUrl::toPercentEncoding(path, pathKeeps));
    QChar separator = QLatin1Char('?');
    for (auto it = query.cbegin(); it != query.cend(); ++it) {
        text += separator;
        text += QString::fromLatin1(QUrl::toPercentEncoding(it.key(), queryKeeps));
        text += QLatin1Char('=');
        text += QString::fromLatin1(QUrl::toPercentEncoding(it.value(), queryKeeps));
        separator = QLatin1Char('&');
    }
    return text;
}

}  // namespace velmora::api
