// Single-flight work for QCoro coroutines: one running operation that several callers await.
#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QTimer>

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

namespace velmora {

template<typename T>
class SharedTask {
    using Stored = std::conditional_t<std::is_void_v<T>, bool, T>;

    struct State {
        bool done = false;
        std::optional<Stored> value;
        std::exception_ptr error;
        std::vector<std::coroutine_handle<>> waiters;
    };

    // Trivially destructible on purpose: g++ 12 may destroy temporaries of a co_await twice.
    struct Awaiter {
        State *state;
        bool await_ready() const noexcept { return state->done; }
        void await_suspend(std::coroutine_handle<> h) { state->waiters.push_back(h); }
        void await_resume() const noexcept {}
    };

public:
    SharedTask() = default;

    // Starts `make()` now; its result (or exception) reaches every waiter.
    static SharedTask start(std::function<QCoro::Task<T>()> make)
    {
        SharedTask task;
        task.state_ = std::make_shared<State>();
        drive(task.state_, std::move(make));
        return task;
    }

    bool isValid() const { return static_cast<bool>(state_); }
    bool isDone() const { return state_ && state_->done; }

    // Waits for the shared operation; each caller gets its own task.
    QCoro::Task<T> result() const { return awaitState(state_); }

private:
    static QCoro::Task<T> awaitState(std::shared_ptr<State> state)
    {
        co_await Awaiter{state.get()};
        if (state->error)
            std::rethrow_exception(state->error);
        if constexpr (!std::is_void_v<T>) {
            // Each waiter gets its own copy: QCoro 0.8 moves from a non-const lvalue given to
            // co_return, which would empty the shared value for every later waiter.
            T copy = *state->value;
            co_return copy;
        }
    }

    static QCoro::Task<void> drive(std::shared_ptr<State> state, std::function<QCoro::Task<T>()> make)
    {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await make();
                state->value = true;
            } else {
                state->value = co_await make();
            }
        } catch (...) {
            state->error = std::current_exception();
        }
        state->done = true;
        std::vector<std::coroutine_handle<>> waiters;
        waiters.swap(state->waiters);
        for (auto handle : waiters)
            handle.resume();
    }

    std::shared_ptr<State> state_;
};

// Starts a coroutine on the next turn of the event loop of `context`'s thread.
inline void startSoon(QObject *context, std::function<QCoro::Task<void>()> work)
{
    QTimer::singleShot(0, context, [work = std::move(work)]() { work(); });
}

}  // namespace velmora
