/*
 * Routes log lines to a replaceable sink, or to the system writer when none is set.
 */
#include "engine/engine_log.h"

#include <atomic>

namespace velmora::engine {

namespace {

std::atomic<LogSink> g_sink{nullptr};

}  // namespace

void setLogSink(LogSink sink)
{
    g_sink.store(sink, std::memory_order_release);
}

void logWrite(std::string_view category, std::string_view message, log::Level level)
{
    // Read once, so a concurrent reset cannot come between test and call.
    if (const LogSink sink = g_sink.load(std::memory_order_acquire))
        sink(category, message, level);
    else
        log::writeSystemLine(category, message, level);
}

}  // namespace velmora::engine
