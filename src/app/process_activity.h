// A process activity: keeps the process able to receive calls. The desktop never throttles or
// suspends a running program, so on this system the token only records what was asked.
#pragma once

#include <QString>

#include <cstdint>
#include <memory>

namespace velmora::app {

struct ProcessActivityToken {
    std::uint64_t options = 0;
    QString reason;
    bool ended = false;
};

namespace process_activity {

// User-initiated work that allows idle system sleep.
inline constexpr std::uint64_t receiveCallsOptions = 0xEFFFFF;
inline constexpr const char *receiveCallsReason = "Receber chamadas Velmora";

std::shared_ptr<ProcessActivityToken> begin(std::uint64_t options, const QString &reason);
void end(const std::shared_ptr<ProcessActivityToken> &token);

}  // namespace process_activity

}  // namespace velmora::app
