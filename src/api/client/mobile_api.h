// MobileAPI: the application's one client of the service's REST API. It owns the signed-in
// session (in memory and in the session vault), signs in, refreshes the access token with at
// most one refresh in flight, signs out, and carries every request of the application: the
// authorised pipeline (request) over the HTTPS transport (send).
//
// One thread: every member is called on the thread that made the object (the main thread for
// the shared client). Coroutines suspend only while the network is awaited; at each such point
// other calls may run, and the `generation` counter (raised by every clearSession()) lets an
// operation recognise that the user signed out meanwhile. The client must outlive its calls.
//
//     MobileAPI &api = MobileAPI::shared();
//     MobileContext context = co_await api.signIn(email, password, device);
//     DirectoryResponse d = co_await api.request<DirectoryResponse>(
//         MobileAPI::path("/api/directory", {{"tenant", slug}}), "GET");
#pragma once

#include "api/client/api_diagnostics.h"
#include "api/client/http_transport.h"
#include "api/client/service_endpoint.h"
#include "api/models/account.h"
#include "api/models/call_tasks.h"
#include "api/models/json.h"
#include "api/models/mobile_session.h"
#include "api/models/realtime_ticket.h"
#include "platform/cancellation.h"
#include "platform/shared_task.h"

#include <QByteArray>
#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace velmora {
class UserDefaults;
}

namespace velmora::storage {
class SessionVault;
}

namespace velmora::api {

// What a client is made with besides its vault and transport; the defaults are the shared
// client's.
struct MobileAPIOptions {
    ServiceEndpoint endpoint = ServiceEndpoint::fromBuildSettings();
    // Holds the pending-logout flag; null for UserDefaults::standard().
    UserDefaults *defaults = nullptr;
    // Receives the request events and the unbinding; null for the process's diagnostics.
    std::shared_ptr<APIDiagnostics> diagnostics = nullptr;
};

class MobileAPI : public QObject {
    Q_OBJECT

public:
    using Created = CallTaskCreated;
    using ResultTask = CallTaskResult;

    // Posted on the default notification centre (no object, no user info) when the service has
    // rejected the session; posted on the client's thread.
    static constexpr const char *sessionExpiredNotification = "velmora.native.sessionExpired";
    // Time-out of a request that gives none, in seconds; a given one is at least 0.1 s.
    static constexpr double defaultTimeout = 60.0;
    static constexpr double minimumTimeout = 0.1;

    // The one client of the application, made on first use on the calling (main) thread: the
    // session vault over the shared keychain store, a ProductionTransport and the build's
    // service endpoint.
    static MobileAPI &shared();
    // The endpoint the shared client is made with instead of the build's; only before its
    // first use (test programs aim it at a service double).
    static void setSharedEndpoint(ServiceEndpoint endpoint);
    // The service origin of this build (the shared client's), made once.
    static const QUrl &baseURL();

    MobileAPI(std::shared_ptr<storage::SessionVault> vault, std::shared_ptr<HTTPTransport> transport,
              MobileAPIOptions options = MobileAPIOptions(), QObject *parent = nullptr);
    // Ends what the client awaits while its members are still there: a refresh about to start
    // and every exchange in flight (its transport is ended) resume their waiters as cancelled.
    ~MobileAPI() override;

    const ServiceEndpoint &endpoint() const { return options_.endpoint; }
    // The signed-in session, or nothing.
    const std::optional<MobileSession> &session() const { return session_; }
    // The sign-out counter: 0 at creation, raised by each clearSession().
    qint64 generation() const { return generation_; }
    // Whether a token refresh is in flight.
    bool isRefreshing() const { return refreshTask_.has_value(); }

    // Session operations.

    // Loads the stored session: true when one is present whose refresh token has not expired;
    // an expired or unreadable one is cleared. Throws the vault's errors.
    bool restore();
    // Signs in with the e-mail (trimmed) and the password (as typed); the device map gets this
    // installation's "installation_id" and "platform". Stores the new session and returns the
    // user's context. Throws staleSession when a sign-out happened meanwhile.
    QCoro::Task<MobileContext> signIn(QString email, QString password, QMap<QString, QString> device);
    // Signs out locally: raises the generation, cancels a running refresh, drops the session
    // and wipes it from the vault. Throws only the vault's errors, or APIError::message with
    // KeychainSessionVault::settingsUnwritableText() when the pending-logout flag could not be
    // written (memory is cleared and the wipe attempted anyway).
    void clearSession();
    // A session whose access token may be used, refreshed first when it expires within 60 s
    // (or always when forced); concurrent callers share one refresh. Throws unauthorized when
    // signed out, or the refresh's error.
    QCoro::Task<MobileSession> validSession(bool forceRefresh);
    // Signs out locally, then revokes the old session at the service. The local sign-out has
    // happened even when this throws.
    QCoro::Task<void> logout();
    // POST to one of the two password-recovery paths without a session; any other path throws
    // invalidResponse without a request.
    QCoro::Task<APIMessage> publicRequest(QString path, QJsonObject body);

    // The authorised request: sends with the session's access token, retries once after a 401
    // (with a newer token, or after a forced refresh), ends the session after a second 401
    // (unauthorized) and never delivers across a sign-out (staleSession).
    template<typename T>
    QCoro::Task<T> request(QString path, QString method, std::optional<QJsonObject> body = std::nullopt,
                           std::optional<double> timeout = std::nullopt);

    // One HTTPS exchange under the service origin, decoded as T: a path under "/api/", the
    // method, an optional JSON body, an optional bearer token and time-out (60 s when absent).
    // Non-2xx answers throw APIError::http(status, the service's message or a fallback text).
    template<typename T>
    QCoro::Task<T> send(QString path, QString method, std::optional<QJsonObject> body = std::nullopt,
                        std::optional<QString> accessToken = std::nullopt,
                        std::optional<double> timeout = std::nullopt);

    // A ticket for the realtime feed and the id of the session it was issued for. Restores the
    // stored session first when none is held; throws CancellationError when `cancel` is set
    // before the request or when the answer arrives, unauthorized when no session is held.
    QCoro::Task<std::pair<IncomingRealtimeTicket, QString>> realtimeTicket(CancellationToken cancel = CancellationToken());

    // Call-task requests.

    // One page of 50 desk tasks from `offset` for the tenant, with summary "1" or "0". A 422 at
    // offset 0 is answered by the tenant's active list (limit 200) instead.
    QCoro::Task<MacDeskResponse> callTasks(QString tenantId, int offset, bool summary);
    // Claims the task and returns it as the service now holds it; an answer about another task
    // throws invalidResponse.
    QCoro::Task<MacDeskItem> claimCallTask(qint64 id);
    // Archives the task (when `archive`) or marks a claimed general task done, with the
    // description. A task that does not allow it throws APIError::message without a request.
    QCoro::Task<void> completeCallTask(MacDeskItem task, bool archive, QString description);
    // Creates a task for the tenant addressed to the recipients; returns the new task's id.
    QCoro::Task<Created> createCallTask(QString tenantId, QString title, QString description,
                                        std::set<qint64> recipients);

    // The path followed by "?" and the query items sorted by name, names and values
    // percent-encoded ("+" too); the bare path for an empty query or a path that cannot form a
    // relative URL.
    static QString path(const QString &path, const QMap<QString, QString> &query);

private:
    // Decodes a successful body into the caller's value; throws on a body it cannot accept.
    using Decoder = std::function<void(const QByteArray &body)>;

    // Suspends until the next turn of the client's event loop, or until the client ends.
    struct NextTurn;

    struct RefreshTask {
        SharedTask<MobileSession> task;
        CancellationToken cancel;
        quint64 serial = 0;
    };

    QCoro::Task<void> perform(QString path, QString method, std::optional<QJsonObject> body,
                              std::optional<QString> accessToken, std::optional<double> timeout, Decoder decode);
    QCoro::Task<void> authorised(QString path, QString method, std::optional<QJsonObject> body,
                                 std::optional<double> timeout, Decoder decode);
    QCoro::Task<MobileSession> refresh(MobileSession old, qint64 generation, CancellationToken cancel);
    // Saves the session; it becomes the held one even when saving fails (the error is thrown).
    void adopt(const MobileSession &session);
    void postSessionExpired();
    void recordRequest(qint64 startGeneration, bool diagnosticsPath, qint64 durationMs,
                       const std::exception_ptr &failure);

    std::shared_ptr<storage::SessionVault> vault_;
    std::shared_ptr<HTTPTransport> transport_;
    MobileAPIOptions options_;
    std::optional<MobileSession> session_;
    qint64 generation_ = 0;
    std::optional<RefreshTask> refreshTask_;
    quint64 refreshSerial_ = 0;
    bool ending_ = false;                          // set by the destructor
    std::vector<std::coroutine_handle<>> turns_;   // waiting for the next turn
};

template<typename T>
QCoro::Task<T> MobileAPI::request(QString path, QString method, std::optional<QJsonObject> body,
                                  std::optional<double> timeout)
{
    std::optional<T> value;
    Decoder decode = [&value](const QByteArray &bytes) { value = json::decode<T>(bytes); };
    co_await authorised(std::move(path), std::move(method), std::move(body), timeout, std::move(decode));
    co_return std::move(*value);
}

template<typename T>
QCoro::Task<T> MobileAPI::send(QString path, QString method, std::optional<QJsonObject> body,
                               std::optional<QString> accessToken, std::optional<double> timeout)
{
    std::optional<T> value;
    Decoder decode = [&value](const QByteArray &bytes) { value = json::decode<T>(bytes); };
    co_await perform(std::move(path), std::move(method), std::move(body), std::move(accessToken), timeout,
                     std::move(decode));
    co_return std::move(*value);
}

}  // namespace velmora::api
