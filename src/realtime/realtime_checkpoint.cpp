#include "realtime/realtime_checkpoint.h"

namespace velmora::realtime {

QCoro::Task<std::optional<IncomingRealtimeCheckpoint>> MemoryIncomingRealtimeCheckpointStorage::load()
{
    ++loads;
    if (loadFailure)
        std::rethrow_exception(loadFailure);
    co_return stored;
}

void MemoryIncomingRealtimeCheckpointStorage::save(const IncomingRealtimeCheckpoint &checkpoint)
{
    ++saves;
    stored = checkpoint;
}

void MemoryIncomingRealtimeCheckpointStorage::remove()
{
    ++removals;
    stored.reset();
}

}  // namespace velmora::realtime
