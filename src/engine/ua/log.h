// Diagnostic lines of the user agent. Nothing is written unless standard output was
// enabled, and the engine switches it off at start-up.
#pragma once

namespace velmora::ua {

void log_enable_stdout(bool enable);
void info(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void warning(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace velmora::ua
