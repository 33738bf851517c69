/*
 * Keeps a process-wide list of named commands and runs one by name. cmd_register refuses
 * duplicates, so cmd_process_long can stop at its first match and return that handler's own
 * result.
 */
#include "engine/ua/commands.h"

#include "engine/engine_errno.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::ua {

namespace {

struct Command {
    std::string name;
    std::string description;
    CommandHandler handler;
    void *arg;
};

std::vector<Command> g_commands;

}  // namespace

int cmd_register(const char *name, const char *description, CommandHandler handler, void *arg)
{
    if (!name || !*name || !handler)
        return VELMORA_EINVAL;
    for (const Command &c : g_commands) {
        if (c.name == name)
            return VELMORA_EALREADY;
    }
    g_commands.push_back({name, description ? description : "", handler, arg});
    return 0;
}

void cmd_unregister(const char *name)
{
    std::erase_if(g_commands, [&](const Command &c) { return c.name == name; });
}

int cmd_process_long(const char *text, std::size_t length, struct re_printf *pf, void *)
{
    if (!text)
        return VELMORA_EINVAL;
    std::string_view line(text, length);
    // The name ends at the first space: "netchange now" with length 13 looks up "netchange", and
    // the rest of the line does not reach the handler. Without a space, find() gives npos and
    // substr takes the whole line.
    const std::string_view name = line.substr(0, line.find(' '));
    for (const Command &c : g_commands) {
        if (c.name == name)
            return c.handler(pf, c.arg);
    }
    return VELMORA_ENOENT;
}

}  // namespace velmora::ua
