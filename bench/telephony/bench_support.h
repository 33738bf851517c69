// What the call-stack benches share: a steady clock in nanoseconds, the times of traced messages,
// a bounded spin of the main event loop, an audio session that does nothing and the count
// argument.
#pragma once

#include "telephony/call_audio_session.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace velmora::bench {

// Steady-clock nanoseconds.
inline std::int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The times at which traced messages of one kind passed, in order; written on the SIP thread,
// read on the main thread.
class TraceStamps {
public:
    void add(std::int64_t ns)
    {
        std::lock_guard<std::mutex> lock(lock_);
        stamps_.push_back(ns);
    }
    std::size_t size() const
    {
        std::lock_guard<std::mutex> lock(lock_);
        return stamps_.size();
    }
    std::int64_t at(std::size_t index) const
    {
        std::lock_guard<std::mutex> lock(lock_);
        return stamps_.at(index);
    }

private:
    mutable std::mutex lock_;
    std::vector<std::int64_t> stamps_;
};

// Runs the main event loop until `ready` holds or `ms` milliseconds are up.
template <class Pred>
bool spinUntil(Pred ready, int ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(200);
    }
    return true;
}

// The engine's audio session, left alone.
class SilentAudioSession final : public telephony::CallAudioSession {
public:
    void setCategory(Category, Mode, unsigned) override {}
};

// The number after `flag` (at least 1), or `fallback`.
inline int countArgument(int argc, char **argv, const char *flag, int fallback)
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], flag) == 0)
            return std::max(1, std::atoi(argv[i + 1]));
    }
    return fallback;
}

}  // namespace velmora::bench
