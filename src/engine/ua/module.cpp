/*
 * Loads built-in modules by name from a fixed table and remembers the successful ones in load
 * order. Unloading walks that list backwards. The configuration must exist before the first load.
 */
#include "engine/ua/module.h"

#include "engine/engine_errno.h"
#include "engine/ua/config.h"

#include <algorithm>
#include <cstring>

namespace velmora::ua {

namespace {

const ModuleExport *const kBuiltIn[] = {
    &kModuleAudiounit, &kModuleAuconv, &kModuleAuresamp, &kModuleG711, &kModuleNetroam,
};

std::vector<const ModuleExport *> g_loaded;

}  // namespace

int module_preload(const char *name)
{
    if (!name)
        return VELMORA_EINVAL;
    const ModuleExport *module = nullptr;
    for (const ModuleExport *m : kBuiltIn) {
        if (std::strcmp(m->name, name) == 0)
            module = m;
    }
    if (!module)
        return VELMORA_ENOENT;
    if (std::find(g_loaded.begin(), g_loaded.end(), module) != g_loaded.end())
        return VELMORA_EALREADY;
    const Config *config = conf_config();
    if (!config)
        return VELMORA_EIO;
    // A module whose init fails stays off the list, so its close is not run and init has to undo
    // its own partial work.
    int err = module->init ? module->init(*config) : 0;
    if (err)
        return err;
    g_loaded.push_back(module);
    return 0;
}

void module_app_unload()
{
    while (!g_loaded.empty()) {
        const ModuleExport *m = g_loaded.back();
        // Taken off the list before close runs, so a nested unload cannot close the same module
        // twice.
        g_loaded.pop_back();
        if (m->close)
            m->close();
    }
}

void mod_close()
{
    module_app_unload();
}

std::vector<std::string> module_loaded()
{
    std::vector<std::string> names;
    for (const ModuleExport *m : g_loaded)
        names.emplace_back(m->name);
    return names;
}

}  // namespace velmora::ua
