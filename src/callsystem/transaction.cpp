/*
 * Collects actions in the given order under a fresh random UUID; both filling constructors go
 * through addAction(), which drops null pointers, so actions() never holds one.
 */
#include "callsystem/transaction.h"

namespace velmora::callsystem {

Transaction::Transaction() : uuid_(QUuid::createUuid()) {}

Transaction::Transaction(std::shared_ptr<Action> action) : Transaction()
{
    addAction(std::move(action));
}

Transaction::Transaction(std::vector<std::shared_ptr<Action>> actions) : Transaction()
{
    for (auto &action : actions)
        addAction(std::move(action));
}

void Transaction::addAction(std::shared_ptr<Action> action)
{
    if (action)
        actions_.push_back(std::move(action));
}

}  // namespace velmora::callsystem
