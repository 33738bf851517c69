// Built-in modules of the user agent, loaded by name at start-up.
#pragma once

#include <string>
#include <vector>

namespace velmora::ua {

struct Config;

struct ModuleExport {
    const char *name;
    int (*init)(const Config &config);  // 0 or an engine error number
    void (*close)();
};

// Loads the built-in module `name`: ENOENT when there is none, EALREADY when loaded, else the
// result of its init.
int module_preload(const char *name);
// Closes the loaded modules, newest first.
void module_app_unload();
// Forgets every module (after module_app_unload).
void mod_close();
// Names of the loaded modules, in load order.
std::vector<std::string> module_loaded();

// The modules built into the user agent (defined with their implementations).
extern const ModuleExport kModuleAudiounit;
extern const ModuleExport kModuleAuconv;
extern const ModuleExport kModuleAuresamp;
extern const ModuleExport kModuleG711;
extern const ModuleExport kModuleNetroam;

}  // namespace velmora::ua
