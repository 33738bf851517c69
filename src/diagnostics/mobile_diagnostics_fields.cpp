// The field rules of events: identifiers, SIP causes and error classes.
#include "diagnostics/mobile_diagnostics.h"

#include "api/models/api_error.h"
#include "api/models/url_error.h"
#include "storage/keychain_error.h"
#include "telephony/baresip_engine_error.h"
#include "telephony/telephony_error.h"

namespace velmora {

namespace {

// Compares raw code units with ASCII ranges, so letters and digits of other scripts fail, as do
// spaces, '/' and '@'.
bool isIdentifierCharacter(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '_' || u == '.' ||
           u == ':' || u == '-';
}

}  // namespace

// Text passes unchanged or not at all: it is never shortened or repaired, because a cut identifier
// could match another one. Exactly `maxLength` characters still pass; absent and empty text both
// give nothing.
std::optional<QString> MobileDiagnostics::sanitizedIdentifier(const std::optional<QString> &text, int maxLength)
{
    if (!text || text->isEmpty())
        return std::nullopt;
    // Only ASCII passes, so the length in characters is the length in UTF-8 bytes.
    if (text->size() > maxLength || !std::all_of(text->begin(), text->end(), isIdentifierCharacter))
        return std::nullopt;
    return text;
}

// Reads causes such as "sip-486", which gives 486. "sip-48" fails on its length and "sip-786" on
// its first digit, so a result lies within 100 ... 699.
std::optional<qint64> MobileDiagnostics::sipStatus(const std::optional<QString> &cause)
{
    if (!cause || cause->size() != 7 || !cause->startsWith(QLatin1String("sip-")))
        return std::nullopt;
    const QChar first = cause->at(4);
    const QChar second = cause->at(5);
    const QChar third = cause->at(6);
    // QChar::isDigit also accepts decimal digits of other scripts; the comparisons with '9' narrow
    // the last two places to ASCII.
    if (first < QLatin1Char('1') || first > QLatin1Char('6') || !second.isDigit() || !third.isDigit() ||
        second.unicode() > '9' || third.unicode() > '9')
        return std::nullopt;
    return cause->mid(4).toLongLong();
}

QString MobileDiagnostics::errorType(const std::exception &error)
{
    // Only fixed class names leave this method, never the text of the error. An APIError of the
    // kind `message` leaves the switch and goes on to the checks below.
    if (const auto *apiError = dynamic_cast<const api::APIError *>(&error)) {
        switch (apiError->kind()) {
        case api::APIError::Case::http:
            return QStringLiteral("http");
        case api::APIError::Case::unauthorized:
            return QStringLiteral("unauthorized");
        case api::APIError::Case::invalidResponse:
            return QStringLiteral("invalid_response");
        case api::APIError::Case::staleSession:
            return QStringLiteral("stale_session");
        case api::APIError::Case::message:
            break;
        }
    }
    if (dynamic_cast<const api::URLError *>(&error))
        return QStringLiteral("url_error");
    if (dynamic_cast<const BaresipEngineError *>(&error))
        return QStringLiteral("sip_engine");
    if (dynamic_cast<const VelmoraTelephonyError *>(&error))
        return QStringLiteral("telephony");
    if (dynamic_cast<const storage::VelmoraKeychainError *>(&error))
        return QStringLiteral("keychain");
    return QStringLiteral("operation_failed");
}

QString MobileDiagnostics::errorType(const std::exception_ptr &error)
{
    // Rethrowing a null exception_ptr is undefined, so it gets the general class first.
    if (!error)
        return QStringLiteral("operation_failed");
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        // Caught by reference, so the dynamic type survives for the casts in the other overload.
        return errorType(e);
    } catch (...) {
        return QStringLiteral("operation_failed");
    }
}

}  // namespace velmora
