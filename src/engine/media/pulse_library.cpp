/*
 * Opens libpulse at run time and resolves the listed functions into one process-wide table, which
 * pa() then hands out without a check of its own.
 */
#include "engine/media/pulse_library.h"

#include "engine/engine_errno.h"
#include "engine/ua/log.h"

#include <dlfcn.h>

namespace velmora::media {

namespace {

PulseLibrary g_library;

int load()
{
    // never unloaded: the sound server's thread and the library's own atexit handlers need it
    void *handle = dlopen("libpulse.so.0", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!handle) {
        const char *why = dlerror();
        ua::warning("audiounit: cannot load libpulse: %s\n", why ? why : "unknown");
        return VELMORA_ENOENT;
    }
    PulseLibrary library;
    bool complete = true;
#define VELMORA_PULSE_LOOKUP(name)                                                                \
    library.name = reinterpret_cast<decltype(library.name)>(dlsym(handle, "pa_" #name));         \
    complete = complete && library.name != nullptr;
    VELMORA_PULSE_FUNCTIONS(VELMORA_PULSE_LOOKUP)
#undef VELMORA_PULSE_LOOKUP
    if (!complete) {
        ua::warning("audiounit: libpulse lacks functions the driver uses\n");
        return VELMORA_ENOENT;
    }
    g_library = library;
    return 0;
}

}  // namespace

int pulse_library_load()
{
    // A function-local static runs load() once even when several threads arrive together, the
    // others waiting for its result. A failure is kept as well, so a later call does not try the
    // library again.
    static const int result = load();
    return result;
}

const PulseLibrary &pa()
{
    return g_library;
}

}  // namespace velmora::media
