// The user agent's process-wide runtime on the SIP thread: its registries (events, commands,
// media parts) and the worker pool.
#pragma once

namespace velmora::ua {

struct Config;

// Starts the runtime with the loaded configuration; EINVAL without one.
int runtime_init(const Config *config);
// Empties every registry.
void runtime_close();

// Worker threads for blocking work. Nothing in the user agent blocks the SIP thread (libre
// resolves and connects asynchronously), so no thread is started; the count is kept.
int async_init(unsigned threads);
void async_close();

}  // namespace velmora::ua
