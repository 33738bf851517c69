// Explicit cancellation for coroutines: the owner cancels, the work checks at its checkpoints.
#pragma once

#include <atomic>
#include <exception>
#include <memory>

namespace velmora {

class CancellationError : public std::exception {
public:
    const char *what() const noexcept override { return "cancelled"; }
};

class CancellationToken {
public:
    CancellationToken() : state_(std::make_shared<std::atomic<bool>>(false)) {}

    // Every copy of the token sees the cancellation.
    void cancel() const { state_->store(true); }
    bool isCancelled() const { return state_->load(); }
    void throwIfCancelled() const
    {
        if (isCancelled())
            throw CancellationError();
    }

private:
    std::shared_ptr<std::atomic<bool>> state_;
};

}  // namespace velmora
