#include "store/store_sleep.h"

#include <QCoro/QCoroTimer>

#include <algorithm>

namespace velmora::store {

QCoro::Task<void> timerSleep(std::chrono::milliseconds duration, CancellationToken cancel)
{
    using namespace std::chrono;
    const auto deadline = steady_clock::now() + duration;
    while (!cancel.isCancelled()) {
        const auto left = duration_cast<milliseconds>(deadline - steady_clock::now());
        if (left <= milliseconds(0))
            break;
        co_await QCoro::sleepFor(std::min(left, milliseconds(20)));
    }
}

}  // namespace velmora::store
