// The calls the call system knows, as the application sees them.
#pragma once

#include <QUuid>

#include <vector>

namespace velmora::callsystem {

struct Call {
    QUuid uuid;
    bool isOutgoing = false;
    bool isOnHold = false;
    bool hasConnected = false;
    bool hasEnded = false;

    bool operator==(const Call &) const = default;
};

class CallObserver {
public:
    // The live calls of the process's provider, oldest first; empty without a provider.
    std::vector<Call> calls() const;
};

}  // namespace velmora::callsystem
