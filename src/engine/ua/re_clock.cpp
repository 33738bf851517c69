/*
 * Puts libre's millisecond timers behind the engine's clock interface. Each timer owns its handler
 * and runs it at most once per start.
 */
#include "engine/ua/re_clock.h"

#include "engine/ua/libre.h"

#include <utility>

namespace velmora::ua {

namespace {

class ReTimer : public engine::Timer {
public:
    ReTimer() { tmr_init(&tmr_); }
    // libre keeps a pointer to a running tmr, so it must be cancelled before its memory goes away.
    ~ReTimer() override { tmr_cancel(&tmr_); }

    void start(std::uint64_t delayMs, std::function<void()> handler) override
    {
        handler_ = std::move(handler);
        tmr_start(&tmr_, delayMs, &ReTimer::fire, this);
    }
    void cancel() override
    {
        tmr_cancel(&tmr_);
        handler_ = nullptr;
    }
    bool isRunning() const override { return tmr_isrunning(&tmr_); }

private:
    static void fire(void *arg)
    {
        auto *self = static_cast<ReTimer *>(arg);
        // the handler may restart or destroy this timer
        auto handler = std::move(self->handler_);
        // A moved-from std::function has no specified content, hence the explicit clearing; doing
        // it after the call could wipe a newly set handler or touch a destroyed timer.
        self->handler_ = nullptr;
        if (handler)
            handler();
    }

    struct tmr tmr_{};
    std::function<void()> handler_;
};

}  // namespace

std::uint64_t ReClock::nowMs() const
{
    return tmr_jiffies();
}

std::unique_ptr<engine::Timer> ReClock::makeTimer()
{
    return std::make_unique<ReTimer>();
}

}  // namespace velmora::ua
