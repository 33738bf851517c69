// Failures of the keychain store, with the status numbers that callers compare.
#pragma once

#include <QString>

#include <cstdint>
#include <exception>
#include <string>

namespace velmora::storage {

// A keychain status: 0 for success, else one of the negative numbers below.
using OSStatus = std::int32_t;

namespace keychain_status {
inline constexpr OSStatus success = 0;
// No item matches the account.
inline constexpr OSStatus itemNotFound = -25300;
// An item with the account already exists (an add that raced another add).
inline constexpr OSStatus duplicateItem = -25299;
// The keychain is locked, or no Secret Service answers (missing, stopped or not answering in time).
inline constexpr OSStatus interactionNotAllowed = -25308;
// The process may not use the keychain at all.
inline constexpr OSStatus missingEntitlement = -34018;
// The Secret Service failed in another way (a protocol or daemon error).
inline constexpr OSStatus internalComponent = -2070;
}  // namespace keychain_status

class VelmoraKeychainError : public std::exception {
public:
    enum class Kind {
        UnexpectedStatus,  // a keychain call returned a status the operation does not accept
        InvalidData,       // a successful read returned no byte string
    };

    // `reason` is the platform's explanation for developers; it never holds item values.
    static VelmoraKeychainError unexpectedStatus(OSStatus status, const QString &reason = QString());
    static VelmoraKeychainError invalidData(const QString &reason = QString());

    Kind kind() const { return kind_; }
    // The status of UnexpectedStatus; 0 for InvalidData.
    OSStatus status() const { return status_; }
    const QString &reason() const { return reason_; }

    // "Keychain operation failed (<status>)." or "Keychain returned invalid data."
    QString localizedDescription() const;
    const char *what() const noexcept override { return what_.c_str(); }

private:
    VelmoraKeychainError(Kind kind, OSStatus status, const QString &reason);

    Kind kind_;
    OSStatus status_;
    QString reason_;
    std::string what_;
};

}  // namespace velmora::storage
