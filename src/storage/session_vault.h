// The persistent side of the signed-in state: the session and the installation id in the
// keychain store, and the pending-logout wipe of the per-session items.
#pragma once

#include "api/models/mobile_session.h"
#include "storage/keychain_store.h"

#include <QString>

#include <array>
#include <cstdint>
#include <optional>

namespace velmora {
class UserDefaults;
}

namespace velmora::storage {

// What the API client keeps its session in. Every operation is synchronous and throws.
class SessionVault {
public:
    virtual ~SessionVault() = default;

    // The stored session; nothing when none is stored or a pending logout was just completed.
    virtual std::optional<api::MobileSession> load() = 0;
    // Runs the pending-logout wipe when its flag is raised; else does nothing.
    virtual void completePendingLogout() = 0;
    // Stores the session (after finishing a pending wipe).
    virtual void save(const api::MobileSession &session) = 0;
    // The installation id, created and stored when there is none (or it is not a UUID).
    virtual QString installationID() = 0;
};

class KeychainSessionVault final : public SessionVault {
public:
    // User-defaults flag: raised when a sign-out starts, removed once its wipe has completed.
    // Its value is the id of the session signed out, or true when none was known.
    static constexpr const char *pendingLogoutKey = "velmora.native.pending-logout";
    static constexpr const char *sessionAccount = "mobile-session-v1";
    static constexpr const char *installationAccount = "installation-id-v1";
    // Deleted by the wipe, in this order; the installation id and the call-note drafts stay.
    static constexpr std::array<const char *, 4> wipeList = {
        "mobile-session-v1", "sip-account-v1", "pending-push-events-v1", "incoming-realtime-v1"};

    // The storage check's messages.
    static QString missingEntitlementText();
    static QString lockedText();
    // The message of a pending-logout flag that could not be written to the user defaults.
    static QString settingsUnwritableText();

    // Raises the pending-logout flag for the session `sessionId` (any stored session when
    // none); false when the user defaults could not be written.
    static bool raisePendingLogout(UserDefaults &defaults, const std::optional<QString> &sessionId);

    // Over VelmoraKeychainStore::shared() and UserDefaults::standard().
    KeychainSessionVault();
    // `store` and `defaults` must outlive the vault.
    KeychainSessionVault(VelmoraKeychainStore &store, UserDefaults &defaults);

    std::optional<api::MobileSession> load() override;
    void completePendingLogout() override;
    void save(const api::MobileSession &session) override;
    QString installationID() override;

    // Runs the keychain's first-run reset; when it failed throws api::APIError::message with
    // missingEntitlementText() (the kept failure was status -34018) or lockedText().
    void ensureStorageAvailable();

    VelmoraKeychainStore &store() { return store_; }

    // Counts the changes of the stored session made by any vault of the process (a save, a
    // completed wipe); a reader that caches what it read from the session compares it.
    static std::uint64_t sessionChangeCount();

private:
    // The session the raised flag names ("" for any); nothing when the flag is down.
    std::optional<QString> pendingLogoutSession() const;
    // The wipe; false when the flag was down or named another session than the stored one (a
    // newer sign-in), which is left alone while the stale flag goes.
    bool runPendingLogout();

    VelmoraKeychainStore &store_;
    UserDefaults &defaults_;
};

}  // namespace velmora::storage
