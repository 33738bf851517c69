// Time for the engine's state machines: libre timers on the SIP thread in the engine, a manual
// clock in tests. A delay of 1 ms fires on the next pass; starting a running timer replaces
// its expiry.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace velmora::engine {

class Timer {
public:
    virtual ~Timer() = default;
    virtual void start(std::uint64_t delayMs, std::function<void()> handler) = 0;
    virtual void cancel() = 0;
    virtual bool isRunning() const = 0;
};

class Clock {
public:
    virtual ~Clock() = default;
    // Milliseconds on a monotonic scale.
    virtual std::uint64_t nowMs() const = 0;
    virtual std::unique_ptr<Timer> makeTimer() = 0;
};

}  // namespace velmora::engine
