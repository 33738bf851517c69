// Call-note drafts per signed-in scope: in the keychain (normal runs, kept across restarts and
// sign-outs) or in memory (UI test runs, kept for the life of the process).
#pragma once

#include "api/models/call_note.h"
#include "storage/keychain_store.h"

#include <QString>

#include <map>
#include <vector>

namespace velmora::storage {

class CallNoteDraftVault {
public:
    virtual ~CallNoteDraftVault() = default;

    // The drafts of the scope, in their saved order; empty when none were saved.
    virtual std::vector<api::CallNoteDraft> load(const QString &scope) = 0;
    // Replaces the scope's drafts with `drafts` (an empty list is stored as such).
    virtual void save(const std::vector<api::CallNoteDraft> &drafts, const QString &scope) = 0;
};

// Each scope's list as a JSON array in the keychain account "call-note-drafts-v1-" + scope.
// Throws VelmoraKeychainError and json::DecodeError; runs no first-run reset of its own.
class SecureCallNoteDraftVault final : public CallNoteDraftVault {
public:
    static constexpr const char *accountPrefix = "call-note-drafts-v1-";

    // Over VelmoraKeychainStore::shared().
    SecureCallNoteDraftVault();
    // `store` must outlive the vault.
    explicit SecureCallNoteDraftVault(VelmoraKeychainStore &store);

    // The keychain account of a scope: the prefix followed by the scope text unchanged.
    static QString account(const QString &scope);

    std::vector<api::CallNoteDraft> load(const QString &scope) override;
    void save(const std::vector<api::CallNoteDraft> &drafts, const QString &scope) override;

private:
    VelmoraKeychainStore &store_;
};

// Never throws. Not locked: used from one thread (the state store's).
class MemoryCallNoteDraftVault final : public CallNoteDraftVault {
public:
    std::vector<api::CallNoteDraft> load(const QString &scope) override;
    void save(const std::vector<api::CallNoteDraft> &drafts, const QString &scope) override;

    std::map<QString, std::vector<api::CallNoteDraft>> draftsByScope;
};

}  // namespace velmora::storage
