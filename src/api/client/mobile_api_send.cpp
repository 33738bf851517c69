// MobileAPI: one HTTPS exchange with the service (the transport operation).
#include "api/client/mobile_api.h"

#include "api/models/api_error.h"
#include "api/models/url_error.h"
#include "storage/secure_bytes.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace velmora::api {

namespace {

const QString apiPrefix = QStringLiteral("/api/");
const QString diagnosticsPrefix = QStringLiteral("/api/mobile/v1/diagnostics/");
const QString realtimeTicketPath = QStringLiteral("/api/realtime/tickets");

// JSON has no form for NaN or infinity; Qt would write them as null.
bool holdsOnlyFiniteNumbers(const QJsonValue &value)
{
    // The check descends through arrays and objects, so {"a":[1,{"b":NaN}]} is refused because of
    // its innermost value.
    if (value.isDouble())
        return std::isfinite(value.toDouble());
    if (value.isArray()) {
        const QJsonArray array = value.toArray();
        return std::all_of(array.begin(), array.end(), [](const QJsonValue &v) { return holdsOnlyFiniteNumbers(v); });
    }
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        return std::all_of(object.begin(), object.end(), [](const QJsonValue &v) { return holdsOnlyFiniteNumbers(v); });
    }
    return true;
}

QByteArray serialise(const QJsonObject &body)
{
    if (!holdsOnlyFiniteNumbers(body))
        throw std::invalid_argument("the request body holds a number that JSON cannot express");
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

// The request for `path` under the service origin; throws before anything is sent.
HTTPRequest prepare(const ServiceEndpoint &endpoint, const QString &path, const QString &method,
                    const std::optional<QJsonObject> &body, const std::optional<QString> &accessToken,
                    std::optional<double> timeout)
{
    if (!path.startsWith(apiPrefix))
        throw APIError::invalidResponse();
    const QUrl reference(path, QUrl::StrictMode);
    if (!reference.isValid())
        throw APIError::invalidResponse();
    const QUrl &base = endpoint.baseURL;
    const QUrl url = base.resolved(reference);
    if (!url.isValid() || url.scheme() != QLatin1String("https"))
        throw APIError::invalidResponse();
    if (url.host() != base.host())
        throw APIError::invalidResponse();
    // QUrl gives -1 only when no port is written, so a base URL with an explicit port is refused,
    // even ":443".
    if (url.port() != -1)
        throw APIError::invalidResponse();

    HTTPRequest request;
    request.url = url;
    request.method = method.toUtf8();
    request.timeoutSeconds = MobileAPI::defaultTimeout;
    // NaN needs its own case: every comparison with it is false, so std::max would hand it back as
    // the time-out. Other values below the minimum are raised to it, and an absent one leaves the
    // default.
    if (timeout)
        request.timeoutSeconds = std::isnan(*timeout) ? MobileAPI::minimumTimeout
                                                      : std::max(*timeout, MobileAPI::minimumTimeout);
    request.headers.append({QByteArrayLiteral("Accept"), QByteArrayLiteral("application/json")});
    request.headers.append({QByteArrayLiteral("Cache-Control"), QByteArrayLiteral("no-store")});
    // The whole path is compared, so the same path with a query string would go out without the
    // Origin header.
    if (path == realtimeTicketPath)
        request.headers.append({QByteArrayLiteral("Origin"), endpoint.webDeskOrigin.toUtf8()});
    if (accessToken)
        request.headers.append({QByteArrayLiteral("Authorization"), "Bearer " + accessToken->toUtf8()});
    if (body) {
        request.headers.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")});
        request.body = serialise(*body);
    }
    return request;
}

QString fallbackMessage(int status)
{
    // A status of 503 gives "O serviço não está disponível (503). Tenta novamente."
    return QStringLiteral("O serviço não está disponível (%1). Tenta novamente.").arg(status);
}

// The message of a failed request: the service's own, or the fallback text.
QString errorMessage(int status, const QByteArray &body)
{
    // ProductionTransport stops reading one byte past the limit, so a body this long may be cut
    // short and is not parsed.
    if (body.size() > HTTPTransport::bodyLimit)
        return fallbackMessage(status);
    // A body that does not decode, or decodes without a message, ends in the fallback, so the
    // caller still gets the HTTP status.
    try {
        const APIMessage message = json::decode<APIMessage>(body);
        if (message.message)
            return *message.message;
    } catch (const json::DecodeError &) {
    }
    return fallbackMessage(status);
}

// Maps the answer onto the caller's value or an APIError.
void interpret(const HTTPResponse &response, const std::function<void(const QByteArray &)> &decode)
{
    if (!response.statusCode)
        throw APIError::invalidResponse();
    const int status = *response.statusCode;
    // Redirects count as failures too, since ProductionTransport does not follow them: a 302
    // becomes an http error with status 302. A 401 raised here is what authorised() reacts to with
    // its retry.
    if (status < 200 || status > 299)
        throw APIError::http(status, errorMessage(status, response.body));
    if (response.body.size() > HTTPTransport::bodyLimit)
        throw APIError::invalidResponse();
    bool decoded = false;
    // A std::exception from decode is replaced by invalidResponse, so callers see one error for an
    // unreadable answer, whatever the decoder threw.
    try {
        // An empty answer, such as a 204, is decoded as "{}", so a decoder that requires no fields
        // accepts it.
        decode(response.body.isEmpty() ? QByteArrayLiteral("{}") : response.body);
        decoded = true;
    } catch (const std::exception &) {
    }
    if (!decoded)
        throw APIError::invalidResponse();
}

// Rethrows the stored failure to find its type: an HTTP 503 gives "503", a URLError its own
// number, and anything else no code.
std::optional<QString> exceptionCode(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const APIError &e) {
        if (e.kind() == APIError::Case::http)
            return QString::number(e.status());
    } catch (const URLError &e) {
        return QString::number(e.errorCode());
    } catch (...) {
    }
    return std::nullopt;
}

}  // namespace

// Runs one exchange without any retry: prepare, send, interpret, wipe, record, then rethrow.
// Failures are kept in an exception_ptr so that wiping and recording happen on both outcomes.
// decode runs before the answer's bytes are wiped, so it must not keep a view into them.
QCoro::Task<void> MobileAPI::perform(QString path, QString method, std::optional<QJsonObject> body,
                                     std::optional<QString> accessToken, std::optional<double> timeout,
                                     Decoder decode)
{
    if (ending_)
        throw URLError(URLError::Code::cancelled);
    // Outside the try block: a request refused by prepare goes straight to the caller and is not
    // recorded in the diagnostics.
    HTTPRequest request = prepare(options_.endpoint, path, method, body, accessToken, timeout);
    // Taken before the await, so that recordRequest can tell whether the generation changed while
    // the exchange ran.
    const qint64 startGeneration = generation_;
    const bool diagnosticsPath = path.startsWith(diagnosticsPrefix);
    QElapsedTimer clock;
    clock.start();

    // Bodies carry passwords and tokens both ways: the one buffer of the request and the
    // answer's bytes are wiped once the exchange is over and the answer decoded.
    QByteArray sentBody = request.body.value_or(QByteArray());
    HTTPResponse response;
    std::exception_ptr failure;
    try {
        // request is moved away here, which is why sentBody had to take its handle on the body
        // beforehand.
        response = co_await transport_->data(std::move(request));
    } catch (...) {
        failure = std::current_exception();
    }
    storage::wipeLentBytes(sentBody);
    if (!failure) {
        try {
            // Failures of interpretation land in the same variable as transport failures, so a 200
            // whose body does not decode is recorded as a failed request.
            interpret(response, decode);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    storage::wipeLentBytes(response.body);
    // Must come before the rethrow, or failed requests would go unrecorded. The elapsed time
    // includes decoding as well as the transfer.
    recordRequest(startGeneration, diagnosticsPath, clock.elapsed(), failure);
    if (failure)
        std::rethrow_exception(failure);
}

void MobileAPI::recordRequest(qint64 startGeneration, bool diagnosticsPath, qint64 durationMs,
                              const std::exception_ptr &failure)
{
    // Diagnostics' own requests would feed themselves; a request that crossed a sign-out, or
    // that its transport's end cancelled (the client or the application going), belongs to a
    // scope that is gone.
    if (diagnosticsPath || generation_ != startGeneration || transport_->hasEnded())
        return;
    APIRequestEvent event;
    event.durationMs = durationMs;
    if (!failure) {
        event.code = QStringLiteral("api.request_completed");
        event.severity = QStringLiteral("info");
    } else {
        event.code = QStringLiteral("api.request_failed");
        event.severity = QStringLiteral("error");
        // The event carries only the error's type and code, not the message text the service sent.
        event.errorType = APIDiagnostics::errorType(failure);
        event.exceptionCode = exceptionCode(failure);
    }
    options_.diagnostics->recordRequest(event);
}

}  // namespace velmora::api
