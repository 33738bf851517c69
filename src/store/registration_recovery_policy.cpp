/*
 * Maps a recovery reason to its log text and its rank through two separate switches, so a new
 * reason needs a case in both.
 */
#include "store/registration_recovery_policy.h"

namespace velmora::store {

QString RegistrationRecoveryPolicy::text(Reason reason)
{
    switch (reason) {
    case Reason::networkChanged:
        return QStringLiteral("network-changed");
    case Reason::networkReturned:
        return QStringLiteral("network-returned");
    case Reason::nativeFailure:
        return QStringLiteral("native-failure");
    case Reason::manual:
        return QStringLiteral("manual");
    }
    // Reached only by a value outside the enumerators, which gets a null string here and rank 0 in
    // priority().
    return QString();
}

int RegistrationRecoveryPolicy::priority(Reason reason)
{
    switch (reason) {
    case Reason::networkChanged:
    case Reason::networkReturned:
        return 1;
    case Reason::nativeFailure:
        return 0;
    case Reason::manual:
        return 2;
    }
    return 0;
}

}  // namespace velmora::store
