/*
 * Hands out task identifiers and tracks the open ones in one mutex-guarded registry; the
 * expiration handler is dropped uncalled.
 */
#include "telephony/coordinator/background_task.h"

#include <map>
#include <mutex>

namespace velmora::telephony::background_task {

namespace {

struct Registry {
    std::mutex lock;
    VelmoraBackgroundTaskId last = invalidBackgroundTask;
    std::map<VelmoraBackgroundTaskId, QString> names;
};

Registry &registry()
{
    static Registry *instance = new Registry;  // outlives every static that may end a task
    return *instance;
}

}  // namespace

VelmoraBackgroundTaskId begin(const QString &name, std::function<void()>)
{
    Registry &r = registry();
    std::lock_guard guard(r.lock);
    // The first task gets 1; should the unsigned counter wrap to 0, the reserved value is skipped.
    if (++r.last == invalidBackgroundTask)
        ++r.last;
    r.names.emplace(r.last, name);
    return r.last;
}

void end(VelmoraBackgroundTaskId task)
{
    Registry &r = registry();
    std::lock_guard guard(r.lock);
    // Erasing an absent key does nothing, so a repeated end has no effect.
    r.names.erase(task);
}

int activeCount()
{
    Registry &r = registry();
    std::lock_guard guard(r.lock);
    return static_cast<int>(r.names.size());
}

}  // namespace velmora::telephony::background_task
