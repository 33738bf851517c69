// MobileAPI: the authorised request pipeline and the realtime ticket.
#include "api/client/mobile_api.h"

#include "api/models/api_error.h"

namespace velmora::api {

// Sends the call with the current token and, after a 401 only, once more with a newer one. A 401
// then a 200 succeeds; two 401s end in unauthorized, and any other failure is rethrown without a
// retry.
QCoro::Task<void> MobileAPI::authorised(QString path, QString method, std::optional<QJsonObject> body,
                                        std::optional<double> timeout, Decoder decode)
{
    // Read before anything is awaited: a call issued before a sign-out never delivers.
    const qint64 requestGeneration = generation_;
    const MobileSession used = co_await validSession(false);

    // Held outside the handler because co_await is not allowed inside a catch block, and the retry
    // has to await.
    std::exception_ptr failure;
    try {
        std::optional<QString> token(used.accessToken);
        // The arguments are copied here since the retry needs them again; the second attempt moves
        // them.
        co_await perform(path, method, body, std::move(token), timeout, decode);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        // decode has already run by now, so throwing is what keeps the caller from going on with
        // its result.
        if (generation_ != requestGeneration)
            throw APIError::staleSession();
        co_return;
    }
    if (!isHTTPStatus(failure, 401))
        std::rethrow_exception(failure);

    // The first 401: these checks run without a suspension in between.
    if (generation_ != requestGeneration)
        throw APIError::staleSession();
    // The retry may only go out under the session that the first attempt used.
    if (!session_ || session_->sessionId != used.sessionId)
        throw APIError::staleSession();
    QString retryToken;
    // Another call may have replaced the token meanwhile: if A was refused and the session now
    // holds B, B is used without a further renewal.
    if (session_->accessToken != used.accessToken) {
        retryToken = session_->accessToken;
    } else {
        const MobileSession renewed = co_await validSession(true);
        retryToken = renewed.accessToken;
    }

    failure = nullptr;
    try {
        std::optional<QString> token(std::move(retryToken));
        co_await perform(std::move(path), std::move(method), std::move(body), std::move(token), timeout,
                         std::move(decode));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        if (generation_ != requestGeneration)
            throw APIError::staleSession();
        co_return;
    }
    if (!isHTTPStatus(failure, 401))
        std::rethrow_exception(failure);
    // If the generation has moved on, the session held now is not the one refused, so it is left
    // alone.
    if (generation_ == requestGeneration) {
        clearSession();
        postSessionExpired();
    }
    throw APIError::unauthorized();
}

QCoro::Task<std::pair<IncomingRealtimeTicket, QString>> MobileAPI::realtimeTicket(CancellationToken cancel)
{
    cancel.throwIfCancelled();
    if (!session_ && !restore())
        throw APIError::unauthorized();
    const QString ticketPath = QStringLiteral("/api/realtime/tickets");
    const QString method = QStringLiteral("POST");
    const std::optional<QJsonObject> noBody;
    const std::optional<double> timeout(3.0);
    IncomingRealtimeTicket ticket = co_await request<IncomingRealtimeTicket>(ticketPath, method, noBody, timeout);
    // The request itself is not given the token, so a cancellation during it takes effect only
    // here.
    cancel.throwIfCancelled();
    // The session can go during the await, and its id is read from it below.
    if (!session_)
        throw APIError::unauthorized();
    co_return std::make_pair(std::move(ticket), session_->sessionId);
}

}  // namespace velmora::api
