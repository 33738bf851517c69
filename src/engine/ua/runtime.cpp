/*
 * Starting and closing both replace the shared media registry with an empty one, so no entry
 * outlives a run; the asynchronous half only records a thread count and refuses zero.
 */
#include "engine/ua/runtime.h"

#include "engine/engine_errno.h"
#include "engine/ua/config.h"
#include "engine/ua/media_registry.h"

namespace velmora::ua {

namespace {

unsigned g_asyncThreads = 0;

}  // namespace

int runtime_init(const Config *config)
{
    if (!config)
        return VELMORA_EINVAL;
    media_registry() = MediaRegistry{};
    return 0;
}

void runtime_close()
{
    media_registry() = MediaRegistry{};
}

int async_init(unsigned threads)
{
    if (!threads)
        return VELMORA_EINVAL;
    g_asyncThreads = threads;
    return 0;
}

void async_close()
{
    g_asyncThreads = 0;
}

}  // namespace velmora::ua
