/*
 * Builds keychain exceptions whose message is fixed at construction, so what() can return a
 * pointer without building text.
 */
#include "storage/keychain_error.h"

namespace velmora::storage {

// what_ is declared last because localizedDescription() reads kind_ and status_, which must be set
// by then. Status -25300 gives "Keychain operation failed (-25300)."; the reason stays out of the
// message.
VelmoraKeychainError::VelmoraKeychainError(Kind kind, OSStatus status, const QString &reason)
    : kind_(kind), status_(status), reason_(reason), what_(localizedDescription().toStdString())
{
}

VelmoraKeychainError VelmoraKeychainError::unexpectedStatus(OSStatus status, const QString &reason)
{
    return VelmoraKeychainError(Kind::UnexpectedStatus, status, reason);
}

VelmoraKeychainError VelmoraKeychainError::invalidData(const QString &reason)
{
    return VelmoraKeychainError(Kind::InvalidData, 0, reason);
}

QString VelmoraKeychainError::localizedDescription() const
{
    switch (kind_) {
    case Kind::UnexpectedStatus:
        return QStringLiteral("Keychain operation failed (") + QString::number(status_) + QStringLiteral(").");
    case Kind::InvalidData:
        break;
    }
    return QStringLiteral("Keychain returned invalid data.");
}

}  // namespace velmora::storage
