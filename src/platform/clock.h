// Monotonic time since boot, for deadlines and leases.
#pragma once

#include <chrono>
#include <cstdint>

namespace velmora::clock {

// Seconds since an arbitrary fixed point (CLOCK_MONOTONIC); never jumps with the wall clock.
double uptimeSeconds();
std::int64_t uptimeMilliseconds();

}  // namespace velmora::clock
