// Errors of the call system: a domain, a code and a text, like the errors of a system service.
#pragma once

#include "telephony/telephony_error.h"

#include <QString>

#include <cstdint>
#include <exception>
#include <string>

namespace velmora::callsystem {

// Codes of the transaction request domain (VelmoraTelephonyError::requestTransactionDomain).
enum class RequestTransactionErrorCode : std::int64_t {
    unknown = 0,
    unentitled = 1,
    unknownCallProvider = 2,
    emptyTransaction = 3,
    unknownCallUUID = 4,
    callUUIDAlreadyExists = 5,
    invalidAction = 6,
    maximumCallGroupsReached = 7,
};

// Codes of the incoming-call report domain (CallSystemError::incomingCallDomain).
enum class IncomingCallErrorCode : std::int64_t {
    unknown = 0,
    unentitled = 1,
    callUUIDAlreadyExists = 2,
    filteredByDoNotDisturb = 3,
    filteredByBlockList = 4,
};

class CallSystemError : public std::exception {
public:
    static constexpr const char *requestTransactionDomain = VelmoraTelephonyError::requestTransactionDomain;
    static constexpr const char *incomingCallDomain = "velmora.callsystem.incoming-call";

    CallSystemError(QString domain, std::int64_t code, QString description);

    static CallSystemError requestTransaction(RequestTransactionErrorCode code);
    static CallSystemError incomingCall(IncomingCallErrorCode code);

    const QString &domain() const { return domain_; }
    std::int64_t code() const { return code_; }
    const QString &description() const { return description_; }
    // The same error as the lower-layer error a VelmoraTelephonyError carries.
    TelephonyUnderlyingError underlying() const { return {domain_, code_, description_}; }

    const char *what() const noexcept override { return what_.c_str(); }

private:
    QString domain_;
    std::int64_t code_ = 0;
    QString description_;
    std::string what_;
};

}  // namespace velmora::callsystem
