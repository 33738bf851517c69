// Long commands of the user agent's modules (for instance the roaming module's "netchange").
#pragma once

#include <cstddef>

struct re_printf;

namespace velmora::ua {

// (response printer or nullptr, argument) -> 0 or an engine error number
using CommandHandler = int (*)(struct re_printf *pf, void *arg);

// Registers a command; EALREADY when the name is taken.
int cmd_register(const char *name, const char *description, CommandHandler handler, void *arg);
void cmd_unregister(const char *name);
// Runs the command whose name is the first `length` characters of `text`; ENOENT when no
// command has that name.
int cmd_process_long(const char *text, std::size_t length, struct re_printf *pf, void *arg);

}  // namespace velmora::ua
