/*
 * Keeps the list of event handlers and calls them synchronously for each emitted event. The
 * handler function is the key: it can be registered once, whatever its argument, and unregistering
 * needs no argument.
 */
#include "engine/ua/events.h"

#include "engine/engine_errno.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace velmora::ua {

namespace {

std::vector<std::pair<EventHandler, void *>> g_handlers;

}  // namespace

int bevent_register(EventHandler handler, void *arg)
{
    if (!handler)
        return VELMORA_EINVAL;
    for (const auto &h : g_handlers) {
        if (h.first == handler)
            return VELMORA_EALREADY;
    }
    g_handlers.emplace_back(handler, arg);
    return 0;
}

void bevent_unregister(EventHandler handler)
{
    std::erase_if(g_handlers, [&](const auto &h) { return h.first == handler; });
}

void bevent_emit(int type, UserAgent *ua, Call *call, const std::string &text)
{
    Event event;
    event.type = type;
    event.ua = ua;
    event.call = call;
    event.text = text;
    // a handler may unregister itself: iterate over a copy
    const auto handlers = g_handlers;
    // Changes made by a handler take effect with the next event: one unregistered meanwhile is
    // still called from the copy, so its argument must stay valid until the loop ends.
    for (const auto &[handler, arg] : handlers)
        handler(type, event, arg);
}

void bevent_module(const char *module, const char *message, const std::string &detail)
{
    bevent_emit(EVENT_MODULE, nullptr, nullptr,
                std::string(module) + "," + message + "," + detail);
}

}  // namespace velmora::ua
