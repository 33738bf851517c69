// The engine's log: one sink function for every line the engine writes to the system log.
// Until the application points it elsewhere it writes the platform's line format itself
// (journald under the journal, else "velmora.app[category] message" on stderr), so the engine
// and its small callers need no Qt.
#pragma once

#include "platform/system_log.h"

#include <string_view>

namespace velmora::engine {

using LogSink = void (*)(std::string_view category, std::string_view message, log::Level level);

// Sends the engine's lines to `sink` from now on (any thread); nullptr restores the built-in
// writer.
void setLogSink(LogSink sink);

// Writes one line through the current sink.
void logWrite(std::string_view category, std::string_view message, log::Level level = log::Level::Default);

}  // namespace velmora::engine
