/*
 * Prints printf-style diagnostics to standard output and flushes after each one, as long as an
 * atomic switch is on. info and warning share one writer and add no prefix or newline.
 */
#include "engine/ua/log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace velmora::ua {

namespace {

std::atomic<bool> g_stdout{true};

void write(const char *fmt, va_list ap)
{
    if (!g_stdout.load())
        return;
    std::vfprintf(stdout, fmt, ap);
    std::fflush(stdout);
}

}  // namespace

void log_enable_stdout(bool enable)
{
    g_stdout = enable;
}

void info(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    write(fmt, ap);
    va_end(ap);
}

void warning(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    write(fmt, ap);
    va_end(ap);
}

}  // namespace velmora::ua
