// A group of actions requested together through the call controller.
#pragma once

#include "callsystem/actions.h"

#include <QUuid>

#include <memory>
#include <vector>

namespace velmora::callsystem {

class Transaction {
public:
    Transaction();
    explicit Transaction(std::shared_ptr<Action> action);
    explicit Transaction(std::vector<std::shared_ptr<Action>> actions);

    const QUuid &uuid() const { return uuid_; }
    const std::vector<std::shared_ptr<Action>> &actions() const { return actions_; }
    // Appends an action; the actions are performed in the order they were added.
    void addAction(std::shared_ptr<Action> action);

private:
    QUuid uuid_;
    std::vector<std::shared_ptr<Action>> actions_;
};

}  // namespace velmora::callsystem
