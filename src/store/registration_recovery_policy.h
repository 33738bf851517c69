// Why the phone's SIP registration is to be renewed, with the text used in log lines and the
// priority that decides which of two concurrent requests is kept.
#pragma once

#include <QString>

namespace velmora::store {

class RegistrationRecoveryPolicy {
public:
    RegistrationRecoveryPolicy() = delete;

    enum class Reason { networkChanged, networkReturned, nativeFailure, manual };

    // "network-changed", "network-returned", "native-failure", "manual".
    static QString text(Reason reason);
    // networkChanged 1, networkReturned 1, nativeFailure 0, manual 2.
    static int priority(Reason reason);
};

}  // namespace velmora::store
