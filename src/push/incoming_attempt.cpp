/*
 * Turns a terminal's raw text back into its enum value by comparing it with the name that
 * realtime::terminalName gives each listed value.
 */
#include "push/incoming_attempt.h"

namespace velmora::push {

std::optional<VelmoraIncomingAttemptTerminal> incomingAttemptTerminal(const QString &raw)
{
    for (auto terminal : {VelmoraIncomingAttemptTerminal::cancelled, VelmoraIncomingAttemptTerminal::answered,
                          VelmoraIncomingAttemptTerminal::ended}) {
        if (raw == realtime::terminalName(terminal))
            return terminal;
    }
    return std::nullopt;
}

}  // namespace velmora::push
