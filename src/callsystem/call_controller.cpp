/*
 * Checks a transaction at once against the current provider, then leaves the rest to the main
 * queue. Without a provider the calls read as empty and a request ends in unknownCallProvider.
 */
#include "callsystem/call_controller.h"

#include "callsystem/call_system_error.h"
#include "callsystem/provider_state.h"
#include "platform/serial_queue.h"

namespace velmora::callsystem {

std::vector<Call> CallObserver::calls() const
{
    auto state = ProviderState::current();
    return state ? state->calls() : std::vector<Call>{};
}

void CallController::requestTransaction(const Transaction &transaction, Completion completion)
{
    auto state = ProviderState::current();
    std::exception_ptr error = state ? state->check(transaction)
                                     : std::make_exception_ptr(CallSystemError::requestTransaction(
                                           RequestTransactionErrorCode::unknownCallProvider));
    if (!error)
        state->accept(transaction);
    // The completion first, then (queued by accept) the perform entries.
    MainQueue::post([completion = std::move(completion), error] {
        // An empty completion is allowed, and the outcome is then not reported.
        if (completion)
            completion(error);
    });
    // Runs after the completion was posted, in the transaction's action order. `state` is not null
    // here, because a missing provider has already set `error`.
    if (!error)
        for (const auto &action : transaction.actions())
            state->queuePerform(action);
}

void CallController::requestTransaction(std::shared_ptr<Action> action, Completion completion)
{
    Transaction transaction(std::move(action));
    requestTransaction(transaction, std::move(completion));
}

}  // namespace velmora::callsystem
