// Outcomes of the coordinator's network-change commands that are not engine failures.
#pragma once

#include <exception>

namespace velmora::telephony {

// A guarded engine command found its condition no longer true (or the coordinator gone) and did
// not run; the work may be tried again later. Never a failure.
class VelmoraNetworkRecoveryError : public std::exception {
public:
    enum class Kind { deferred };

    static VelmoraNetworkRecoveryError deferred() { return VelmoraNetworkRecoveryError(); }

    Kind kind() const { return Kind::deferred; }
    const char *what() const noexcept override { return "deferred"; }

private:
    VelmoraNetworkRecoveryError() = default;
};

// The engine's failing of an outgoing call after a network change found the call already
// established.
class VelmoraOutgoingSetupError : public std::exception {
public:
    enum class Kind { alreadyEstablished };

    static VelmoraOutgoingSetupError alreadyEstablished() { return VelmoraOutgoingSetupError(); }

    Kind kind() const { return Kind::alreadyEstablished; }
    const char *what() const noexcept override { return "alreadyEstablished"; }

private:
    VelmoraOutgoingSetupError() = default;
};

// Whether the error is VelmoraNetworkRecoveryError deferred.
inline bool isNetworkRecoveryDeferred(const std::exception_ptr &error)
{
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const VelmoraNetworkRecoveryError &) {
        return true;
    } catch (...) {
    }
    return false;
}

}  // namespace velmora::telephony
