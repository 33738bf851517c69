// A manual clock for the engine's state machines: time moves only when the test advances it,
// and due timers fire in expiry order (ties in start order).
#pragma once

#include "engine/engine_clock.h"

#include <map>
#include <memory>
#include <utility>

namespace velmora::test {

class FakeClock : public engine::Clock {
public:
    std::uint64_t nowMs() const override { return now_; }
    std::unique_ptr<engine::Timer> makeTimer() override { return std::make_unique<FakeTimer>(this); }

    // Moves time forward by `ms`, firing every timer that falls due on the way.
    void advance(std::uint64_t ms)
    {
        const std::uint64_t target = now_ + ms;
        for (;;) {
            auto it = due_.begin();
            if (it == due_.end() || it->first.first > target)
                break;
            FakeTimer *timer = it->second;
            now_ = it->first.first;
            due_.erase(it);
            timer->scheduled_ = false;
            auto handler = std::move(timer->handler_);
            if (handler)
                handler();
        }
        now_ = target;
    }

    // Number of armed timers.
    std::size_t pending() const { return due_.size(); }

private:
    using Key = std::pair<std::uint64_t, std::uint64_t>;

    class FakeTimer : public engine::Timer {
    public:
        explicit FakeTimer(FakeClock *clock) : clock_(clock) {}
        ~FakeTimer() override { cancel(); }
        void start(std::uint64_t delayMs, std::function<void()> handler) override
        {
            cancel();
            handler_ = std::move(handler);
            key_ = {clock_->now_ + delayMs, clock_->sequence_++};
            clock_->due_.emplace(key_, this);
            scheduled_ = true;
        }
        void cancel() override
        {
            if (scheduled_)
                clock_->due_.erase(key_);
            scheduled_ = false;
            handler_ = nullptr;
        }
        bool isRunning() const override { return scheduled_; }

        FakeClock *clock_;
        Key key_{};
        bool scheduled_ = false;
        std::function<void()> handler_;
    };

    std::uint64_t now_ = 0;
    std::uint64_t sequence_ = 0;
    std::map<Key, FakeTimer *> due_;
};

}  // namespace velmora::test
