/*
 * Sorts engine failures into those worth a retry and the rest, and turns stored texts back into
 * enum values. The exception_ptr overload unwraps its error and hands it to the overload that
 * inspects the type and code. The two parsers try each listed value against the owning class's
 * rawValue, so the spelling lives in one place.
 */
#include "telephony/coordinator/coordinator_utilities.h"

#include "engine/engine_errno.h"
#include "telephony/baresip_engine_error.h"

namespace velmora::telephony {

bool isTransientEngineError(const std::exception &error)
{
    const auto *engine = dynamic_cast<const BaresipEngineError *>(&error);
    // A code counts only together with the kind OperationFailed; the same number under another
    // kind is not transient.
    if (!engine || engine->kind() != BaresipEngineError::Kind::OperationFailed)
        return false;
    switch (engine->code()) {
    // These are the engine's own numbers, which need not equal the host's errno values.
    case VELMORA_EPIPE:
    case VELMORA_EAGAIN:
    case VELMORA_ENETDOWN:
    case VELMORA_ENETUNREACH:
    case VELMORA_ECONNABORTED:
    case VELMORA_ECONNRESET:
    case VELMORA_ENOTCONN:
    case VELMORA_ETIMEDOUT:
    case VELMORA_EHOSTUNREACH:
    case VELMORA_EPROTO:
        return true;
    default:
        return false;
    }
}

bool isTransientEngineError(const std::exception_ptr &error)
{
    if (!error)
        return false;
    try {
        // Rethrowing is the only standard way to look inside an exception_ptr. Anything not
        // derived from std::exception ends up as false.
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return isTransientEngineError(e);
    } catch (...) {
    }
    return false;
}

std::optional<VelmoraSipCommandExecutor::TerminationResult> terminationResultFromRaw(const QString &text)
{
    using Result = VelmoraSipCommandExecutor::TerminationResult;
    // A value missing from this list would read as none even though rawValue can spell it.
    for (const Result result : {Result::submitted, Result::failed, Result::timedOut, Result::unavailable}) {
        if (VelmoraSipCommandExecutor::rawValue(result) == text)
            return result;
    }
    return std::nullopt;
}

std::optional<VelmoraIncomingExecutionLease::FinishReason> finishReasonFromRaw(const QString &text)
{
    using Reason = VelmoraIncomingExecutionLease::FinishReason;
    // A new reason has to be added here as well as to rawValue. The match is exact and
    // case-sensitive.
    for (const Reason reason : {Reason::nativeEnded, Reason::remoteEnded, Reason::deadline, Reason::systemExpired,
                                Reason::unavailable, Reason::commandFailed, Reason::preparationFailed,
                                Reason::sessionEnded, Reason::systemReset, Reason::connected}) {
        if (VelmoraIncomingExecutionLease::rawValue(reason) == text)
            return reason;
    }
    return std::nullopt;
}

}  // namespace velmora::telephony
