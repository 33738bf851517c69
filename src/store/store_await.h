// Awaitables of the state store: a callback-style completion awaited by a coroutine, and the
// one-shot waiter that callers of a running operation suspend on.
#pragma once

#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace velmora::store {

// co_await on a completion callback: `Completion<T> done; start(done.resolver()); T v = co_await
// done.wait();`. The callback may run before or after the wait begins, on the main thread; only
// its first call counts.
template<typename T>
class Completion {
    struct State {
        std::optional<T> value;
        std::coroutine_handle<> handle;
    };

    // Trivially destructible on purpose: g++ 12 may destroy temporaries of a co_await twice.
    struct Awaiter {
        State *state;
        bool await_ready() const noexcept { return state->value.has_value(); }
        void await_suspend(std::coroutine_handle<> h) noexcept { state->handle = h; }
        T await_resume() const { return std::move(*state->value); }
    };

public:
    std::function<void(T)> resolver() const
    {
        return [state = state_](T value) {
            if (state->value)
                return;
            state->value = std::move(value);
            if (auto h = std::exchange(state->handle, nullptr))
                h.resume();
        };
    }

    Awaiter wait() const { return Awaiter{state_.get()}; }

private:
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// A caller suspended until a running operation ends (offline clean-up, push sync). Copies share
// one state; resume() wakes the suspended caller once, and a later wait() ends at once.
class StoreWaiter {
    struct State {
        bool resumed = false;
        std::coroutine_handle<> handle;
    };

    struct Awaiter {
        State *state;
        bool await_ready() const noexcept { return state->resumed; }
        void await_suspend(std::coroutine_handle<> h) noexcept { state->handle = h; }
        void await_resume() const noexcept {}
    };

public:
    void resume() const
    {
        if (state_->resumed)
            return;
        state_->resumed = true;
        if (auto h = std::exchange(state_->handle, nullptr))
            h.resume();
    }
    bool isResumed() const { return state_->resumed; }
    Awaiter wait() const { return Awaiter{state_.get()}; }

private:
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace velmora::store
