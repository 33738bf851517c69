/*
 * Gives each transport failure code an English description and keeps it as the exception's text.
 */
#include "api/models/url_error.h"

namespace velmora::api {

URLError::URLError(Code code) : code_(code)
{
    // Built once here, after code_ is set, because what() is noexcept and returns a pointer into
    // this string, which must live as long as the error.
    what_ = localizedDescription().toStdString();
}

QString URLError::localizedDescription() const
{
    switch (code_) {
    case Code::cancelled:
        return QStringLiteral("The request was cancelled.");
    case Code::timedOut:
        return QStringLiteral("The request timed out.");
    case Code::cannotFindHost:
        return QStringLiteral("The server's host name could not be found.");
    case Code::cannotConnectToHost:
        return QStringLiteral("Could not connect to the server.");
    case Code::networkConnectionLost:
        return QStringLiteral("The network connection was lost.");
    case Code::notConnectedToInternet:
        return QStringLiteral("The device is not connected to the internet.");
    case Code::secureConnectionFailed:
        return QStringLiteral("A secure connection to the server could not be made.");
    // Leaves the switch for the general text below, which also covers a value outside the
    // enumerators.
    case Code::unknown:
        break;
    }
    return QStringLiteral("The request failed.");
}

}  // namespace velmora::api
