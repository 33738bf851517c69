// A one-shot continuation: a completion handler that may run on any thread resumes the waiting
// coroutine on the main thread, exactly once. A second completion is logged and dropped.
#pragma once

#include "platform/log.h"
#include "platform/serial_queue.h"

#include <coroutine>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace velmora::phone {

template <typename T>
class OneShot {
    struct State {
        std::mutex mutex;
        const char *name = "";
        bool resumed = false;  // a completion arrived
        std::coroutine_handle<> waiter;
        std::optional<T> value;
        std::exception_ptr error;
    };

public:
    // `name` identifies the continuation in the log line of a second completion.
    explicit OneShot(const char *name) : state_(std::make_shared<State>()) { state_->name = name; }

    // Any thread; true when this was the first completion.
    bool resume(T value) const { return complete(std::move(value), nullptr); }
    bool fail(std::exception_ptr error) const { return complete(std::nullopt, std::move(error)); }

    // A completion handler holding only the shared state (the OneShot may be gone by then).
    OneShot handle() const { return *this; }

    bool await_ready() const noexcept
    {
        std::lock_guard lock(state_->mutex);
        return state_->resumed;
    }
    bool await_suspend(std::coroutine_handle<> waiter)
    {
        std::lock_guard lock(state_->mutex);
        if (state_->resumed)
            return false;
        state_->waiter = waiter;
        return true;
    }
    T await_resume()
    {
        std::lock_guard lock(state_->mutex);
        if (state_->error)
            std::rethrow_exception(state_->error);
        return std::move(*state_->value);
    }

private:
    bool complete(std::optional<T> value, std::exception_ptr error) const
    {
        std::coroutine_handle<> waiter;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->resumed) {
                log::write("phone", QStringLiteral("continuation %1 completed twice; ignored")
                                        .arg(QLatin1String(state_->name)),
                           log::Level::Error);
                return false;
            }
            state_->resumed = true;
            state_->value = std::move(value);
            state_->error = std::move(error);
            waiter = std::exchange(state_->waiter, {});
        }
        if (waiter)
            MainQueue::post([waiter] { waiter.resume(); });
        return true;
    }

    std::shared_ptr<State> state_;
};

// The value-less form carries an empty marker.
struct Done {};

}  // namespace velmora::phone
