#include "realtime/realtime_checkpoint.h"

namespace velmora::realtime {

QCoro::Task<std::optional<IncomingRealtimeCheckpoint>> MemoryIncomingRealtimeCheckpointStorage::load()
{
    ++loads;
    if (loadFailure)
        std::rethrow_exception(loadFailure);
    // A copy: QCoro 0.8 moves from an lvalue given to co_return.
    std::optional<IncomingRealtimeCheckpoint> copy = stored;
    co_return copy;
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
