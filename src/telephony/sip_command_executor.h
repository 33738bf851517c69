// The call coordinator's serial SIP command executor. Its operations come with the coordinator;
// the incoming-call report only checks that one is installed and hands it back to the
// coordinator with the commands it submits.
#pragma once

namespace velmora::telephony {

class VelmoraSipCommandExecutor {
public:
    virtual ~VelmoraSipCommandExecutor() = default;
};

}  // namespace velmora::telephony
