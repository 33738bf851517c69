/*
 * Builds the API client's errors and turns them into the text shown to the user. The named
 * factories all go through one private constructor, which fixes case, status and text and then
 * prepares what(). isHTTPStatus lets code that holds only an exception_ptr ask about the status
 * without a catch of its own.
 */
#include "api/models/api_error.h"

namespace velmora::api {

APIError::APIError(Case kind, int status, const QString &text) : case_(kind), status_(status), text_(text)
{
    // Done in the body because localizedDescription() reads case_ and text_, which must be set
    // first. The bytes are stored because what() returns a pointer into them.
    what_ = localizedDescription().toStdString();
}

APIError APIError::http(int status, const QString &message)
{
    return APIError(Case::http, status, message);
}

APIError APIError::message(const QString &text)
{
    return APIError(Case::message, 0, text);
}

APIError APIError::unauthorized()
{
    return APIError(Case::unauthorized, 0, QString());
}

APIError APIError::invalidResponse()
{
    return APIError(Case::invalidResponse, 0, QString());
}

APIError APIError::staleSession()
{
    return APIError(Case::staleSession, 0, QString());
}

QString APIError::localizedDescription() const
{
    switch (case_) {
    case Case::http:
    case Case::message:
        return text_;
    case Case::unauthorized:
        return QStringLiteral("A sessão expirou. Entra novamente.");
    case Case::invalidResponse:
        return QStringLiteral("A resposta do serviço não é válida. Tenta novamente.");
    case Case::staleSession:
        return QStringLiteral("A sessão mudou. Repete a operação.");
    }
    return QString();
}

bool isHTTPStatus(const std::exception_ptr &failure, int status)
{
    // Rethrowing a null exception_ptr is undefined behaviour, so null is answered here.
    if (!failure)
        return false;
    try {
        std::rethrow_exception(failure);
    } catch (const APIError &e) {
        // The case is compared as well as the status: http(401, ...) matches 401, but
        // unauthorized() carries status 0 and does not.
        return e.kind() == APIError::Case::http && e.status() == status;
    } catch (...) {
    }
    return false;
}

}  // namespace velmora::api
