// Small helpers of the action bodies (outgoing start, end, mute, DTMF, audio activation).
#pragma once

#include "telephony/call_record.h"
#include "telephony/sip_command_executor.h"
#include "telephony/telephony_error.h"

#include <QDateTime>
#include <QString>

#include <exception>

namespace velmora::telephony::coordinator {

inline std::exception_ptr telephonyError(VelmoraTelephonyError error)
{
    return std::make_exception_ptr(std::move(error));
}

// True for the executor's own refusals (cancelled, closed).
inline bool isExecutorError(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const VelmoraSipCommandExecutorError &) {
        return true;
    } catch (...) {
    }
    return false;
}

// An incoming call nobody answered yet.
inline bool isUnansweredIncoming(const VelmoraCallRecord &record)
{
    return record.direction == QLatin1String("incoming") && record.state == QLatin1String("incoming");
}

// Now, in seconds since the epoch (the call system's dates).
inline double nowDate()
{
    return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

// What an error says of itself, for log lines and tools.
inline QString errorDescription(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return QStringLiteral("unknown");
}

}  // namespace velmora::telephony::coordinator
