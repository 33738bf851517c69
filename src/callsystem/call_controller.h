// Requests transactions of the process's provider, as the application's own call requests.
#pragma once

#include "callsystem/call_observer.h"
#include "callsystem/transaction.h"

#include <exception>
#include <functional>

namespace velmora::callsystem {

class CallController {
public:
    // Receives the transaction's error (a CallSystemError), or none when it was accepted.
    using Completion = std::function<void(std::exception_ptr error)>;

    CallController() = default;

    // Checks the transaction against the provider's calls; the completion runs later on the main
    // thread's event loop, and an accepted transaction's perform entries follow it.
    void requestTransaction(const Transaction &transaction, Completion completion);
    // The same with a transaction of one action.
    void requestTransaction(std::shared_ptr<Action> action, Completion completion);

    const CallObserver &callObserver() const { return observer_; }

private:
    CallObserver observer_;
};

}  // namespace velmora::callsystem
