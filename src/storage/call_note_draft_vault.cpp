/*
 * Keeps each scope's draft list either as JSON bytes in one keychain item or in a map in memory.
 * Both vaults replace the whole list on save and give an empty one for a scope never saved.
 */
#include "storage/call_note_draft_vault.h"

#include "api/models/json.h"

namespace velmora::storage {

SecureCallNoteDraftVault::SecureCallNoteDraftVault() : SecureCallNoteDraftVault(VelmoraKeychainStore::shared()) {}

SecureCallNoteDraftVault::SecureCallNoteDraftVault(VelmoraKeychainStore &store) : store_(store) {}

QString SecureCallNoteDraftVault::account(const QString &scope)
{
    return QString::fromLatin1(accountPrefix) + scope;
}

std::vector<api::CallNoteDraft> SecureCallNoteDraftVault::load(const QString &scope)
{
    const std::optional<QByteArray> bytes = store_.read(account(scope));
    // A missing item is an ordinary first use and gives an empty list; bytes that do not decode
    // throw instead, so damaged drafts are not mistaken for none.
    if (!bytes)
        return {};
    return json::decode<std::vector<api::CallNoteDraft>>(*bytes);
}

void SecureCallNoteDraftVault::save(const std::vector<api::CallNoteDraft> &drafts, const QString &scope)
{
    store_.write(json::encode(drafts), account(scope));
}

std::vector<api::CallNoteDraft> MemoryCallNoteDraftVault::load(const QString &scope)
{
    auto it = draftsByScope.find(scope);
    return it == draftsByScope.end() ? std::vector<api::CallNoteDraft>() : it->second;
}

void MemoryCallNoteDraftVault::save(const std::vector<api::CallNoteDraft> &drafts, const QString &scope)
{
    draftsByScope[scope] = drafts;
}

}  // namespace velmora::storage
