// engine::Clock over libre's timers: for state machines that run on the SIP thread.
#pragma once

#include "engine/engine_clock.h"

namespace velmora::ua {

class ReClock : public engine::Clock {
public:
    std::uint64_t nowMs() const override;
    std::unique_ptr<engine::Timer> makeTimer() override;
};

}  // namespace velmora::ua
