// Small helpers shared by the coordinator's files.
#pragma once

#include "platform/log.h"
#include "platform/serial_queue.h"

#include <QString>
#include <QtGlobal>

#include <string_view>

namespace velmora::telephony::coordinator {

// Stops the process when `operation` runs off the main thread.
inline void requireMainThread(const char *operation)
{
    if (!MainQueue::isMainThread())
        qFatal("VelmoraCallCoordinator.%s must run on the main thread", operation);
}

// One line of the telephony log.
inline void logTelephony(const QString &message, log::Level level = log::Level::Default)
{
    log::write("telephony", message, level);
}

// The text of an optional value in a log line.
inline QString orNone(const std::optional<QString> &value)
{
    return value.value_or(QStringLiteral("none"));
}

}  // namespace velmora::telephony::coordinator
