/*
 * Builds the call system's errors from an enum code: each factory pairs its own domain with the
 * numeric code and a fixed English sentence. The constructor then joins the three into one line of
 * text.
 */
#include "callsystem/call_system_error.h"

namespace velmora::callsystem {

namespace {

QString transactionText(RequestTransactionErrorCode code)
{
    // `unknown` and values outside the enum both end at the general sentence below. With no
    // default label, compilers can warn when a new code is left without a text.
    switch (code) {
    case RequestTransactionErrorCode::unentitled:
        return QStringLiteral("The application is not entitled to request call transactions.");
    case RequestTransactionErrorCode::unknownCallProvider:
        return QStringLiteral("No call provider is available.");
    case RequestTransactionErrorCode::emptyTransaction:
        return QStringLiteral("The transaction has no actions.");
    case RequestTransactionErrorCode::unknownCallUUID:
        return QStringLiteral("No call has this identifier.");
    case RequestTransactionErrorCode::callUUIDAlreadyExists:
        return QStringLiteral("A call with this identifier already exists.");
    case RequestTransactionErrorCode::invalidAction:
        return QStringLiteral("The action was already requested.");
    case RequestTransactionErrorCode::maximumCallGroupsReached:
        return QStringLiteral("The maximum number of calls is reached.");
    case RequestTransactionErrorCode::unknown:
        break;
    }
    return QStringLiteral("The transaction failed.");
}

QString incomingText(IncomingCallErrorCode code)
{
    // Same pattern as transactionText: `unknown` and unlisted values get the general sentence
    // after the switch.
    switch (code) {
    case IncomingCallErrorCode::unentitled:
        return QStringLiteral("The application is not entitled to report incoming calls.");
    case IncomingCallErrorCode::callUUIDAlreadyExists:
        return QStringLiteral("A call with this identifier already exists.");
    case IncomingCallErrorCode::filteredByDoNotDisturb:
        return QStringLiteral("The call was filtered by Do Not Disturb.");
    case IncomingCallErrorCode::filteredByBlockList:
        return QStringLiteral("The call was filtered by the block list.");
    case IncomingCallErrorCode::unknown:
        break;
    }
    return QStringLiteral("The incoming call could not be reported.");
}

}  // namespace

CallSystemError::CallSystemError(QString domain, std::int64_t code, QString description)
    : domain_(std::move(domain)), code_(code), description_(std::move(description))
{
    // Uses the members, not the parameters, which have been moved from. Domain "d", code 3 and
    // description "x" give "d:3 x". The text is built once here, so it would not follow a later
    // change of the members.
    what_ = (domain_ + QLatin1Char(':') + QString::number(code_) + QStringLiteral(" ") + description_).toStdString();
}

CallSystemError CallSystemError::requestTransaction(RequestTransactionErrorCode code)
{
    // The number alone does not identify an error, since both enums are cast to the same integer
    // type; the domain tells them apart.
    return CallSystemError(QString::fromLatin1(requestTransactionDomain), static_cast<std::int64_t>(code),
                           transactionText(code));
}

CallSystemError CallSystemError::incomingCall(IncomingCallErrorCode code)
{
    return CallSystemError(QString::fromLatin1(incomingCallDomain), static_cast<std::int64_t>(code),
                           incomingText(code));
}

}  // namespace velmora::callsystem
