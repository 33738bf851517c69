/*
 * Reads CLOCK_MONOTONIC afresh on each call and folds its seconds and nanoseconds into one number.
 */
#include "platform/clock.h"

#include <time.h>

namespace velmora::clock {

double uptimeSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::int64_t uptimeMilliseconds()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Truncates: 2 s and 1,999,999 ns give 2001.
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace velmora::clock
