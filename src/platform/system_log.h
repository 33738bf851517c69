// The system log line without Qt: one message of subsystem "velmora.app" under a category,
// sent to journald when stderr is the journal, else written as one line on stderr
// ("velmora.app[category] message"). The platform log and the engine's own sink use it.
#pragma once

#include <string_view>

namespace velmora::log {

enum class Level { Debug, Info, Default, Error, Fault };

inline constexpr std::string_view subsystem = "velmora.app";

// Writes one message under the category, and nothing else (no capture).
void writeSystemLine(std::string_view category, std::string_view message, Level level = Level::Default);

}  // namespace velmora::log
