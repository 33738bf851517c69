#include "push/incoming_attempt.h"

namespace velmora::push {

QString rawValue(VelmoraIncomingAttemptTerminal terminal)
{
    switch (terminal) {
    case VelmoraIncomingAttemptTerminal::cancelled:
        return QStringLiteral("cancelled");
    case VelmoraIncomingAttemptTerminal::answered:
        return QStringLiteral("answered");
    case VelmoraIncomingAttemptTerminal::ended:
        break;
    }
    return QStringLiteral("ended");
}

std::optional<VelmoraIncomingAttemptTerminal> incomingAttemptTerminal(const QString &raw)
{
    for (auto terminal : {VelmoraIncomingAttemptTerminal::cancelled, VelmoraIncomingAttemptTerminal::answered,
                          VelmoraIncomingAttemptTerminal::ended}) {
        if (raw == rawValue(terminal))
            return terminal;
    }
    return std::nullopt;
}

}  // namespace velmora::push
