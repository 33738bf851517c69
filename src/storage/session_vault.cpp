/*
 * Keeps the signed-in session and the installation id in the keychain and finishes sign-outs that
 * were begun earlier. A sign-out first raises a flag in the user defaults; load and save run the
 * wipe behind that flag before they touch the stored session, so an interrupted sign-out is
 * completed on the next use. The flag goes only after the whole wipe list is deleted. A
 * process-wide counter, shared by all vaults, tells caching readers that the stored session may
 * have changed.
 */
#include "storage/session_vault.h"

#include "api/models/api_error.h"
#include "api/models/json.h"
#include "platform/log.h"
#include "platform/user_defaults.h"
#include "platform/uuid.h"
#include "storage/secure_bytes.h"

#include <atomic>
#include <string_view>

namespace velmora::storage {

namespace {
std::atomic<std::uint64_t> sessionChanges{0};

QString flagKey()
{
    return QString::fromLatin1(KeychainSessionVault::pendingLogoutKey);
}
}  // namespace

bool KeychainSessionVault::raisePendingLogout(UserDefaults &defaults, const std::optional<QString> &sessionId)
{
    // An empty id is stored as true, just like a missing one, so the later wipe takes whatever
    // session it finds.
    if (sessionId && !sessionId->isEmpty())
        return defaults.setValue(flagKey(), *sessionId);
    return defaults.setValue(flagKey(), true);
}

std::optional<QString> KeychainSessionVault::pendingLogoutSession() const
{
    if (!defaults_.boolValue(flagKey()))
        return std::nullopt;
    const QString value = defaults_.value(flagKey()).toString();
    // The flag "true" becomes an empty id, which skips the comparison in runPendingLogout; "s-1"
    // comes back as "s-1" and is compared.
    return value == QLatin1String("true") ? QString() : value;
}

std::uint64_t KeychainSessionVault::sessionChangeCount()
{
    return sessionChanges.load();
}

QString KeychainSessionVault::missingEntitlementText()
{
    return QStringLiteral("Esta compilação não tem autorização para o armazenamento seguro do Mac. "
                          "Instala uma versão assinada com o perfil Keychain da Velmora.");
}

QString KeychainSessionVault::lockedText()
{
    return QStringLiteral("Desbloqueia o Mac para aceder à sessão segura.");
}

QString KeychainSessionVault::settingsUnwritableText()
{
    return QStringLiteral("Não foi possível gravar as definições da Velmora. "
                          "Verifica se a pasta de configuração permite escrita.");
}

KeychainSessionVault::KeychainSessionVault()
    : KeychainSessionVault(VelmoraKeychainStore::shared(), UserDefaults::standard())
{
}

KeychainSessionVault::KeychainSessionVault(VelmoraKeychainStore &store, UserDefaults &defaults)
    : store_(store), defaults_(defaults)
{
}

void KeychainSessionVault::ensureStorageAvailable()
{
    if (store_.resetOnFirstRun())
        return;
    // Only the missing-entitlement status selects the build message; any other failure, or none
    // recorded, ends in lockedText().
    const std::optional<VelmoraKeychainError> failure = store_.lastResetFailure();
    if (failure && failure->kind() == VelmoraKeychainError::Kind::UnexpectedStatus &&
        failure->status() == keychain_status::missingEntitlement)
        throw api::APIError::message(missingEntitlementText());
    throw api::APIError::message(lockedText());
}

std::optional<api::MobileSession> KeychainSessionVault::load()
{
    ensureStorageAvailable();
    if (runPendingLogout())
        return std::nullopt;
    std::optional<QByteArray> bytes = store_.read(QString::fromLatin1(sessionAccount));
    if (!bytes)
        return std::nullopt;
    // Declared after `bytes`, so it is destroyed first and the buffer is wiped even when decode
    // throws.
    WipeOnExit wipe(*bytes);
    return json::decode<api::MobileSession>(*bytes);
}

bool KeychainSessionVault::runPendingLogout()
{
    const std::optional<QString> signedOut = pendingLogoutSession();
    if (!signedOut)
        return false;
    if (!signedOut->isEmpty()) {
        std::optional<QByteArray> bytes = store_.read(QString::fromLatin1(sessionAccount));
        std::optional<QString> storedId;
        if (bytes) {
            WipeOnExit wipe(*bytes);
            try {
                storedId = json::decode<api::MobileSession>(*bytes).sessionId;
            } catch (...) {
                // Unreadable: wiped like the session signed out.
            }
        }
        // With flag "A" and stored session "B" only the flag goes. With no readable session the
        // wipe still runs, to clear the other accounts.
        if (storedId && *storedId != *signedOut) {
            log::write("session", "session.pending-logout.stale");
            defaults_.remove(flagKey());
            return false;
        }
    }
    // The first failure stops the wipe with the flag still raised; the next attempt starts over
    // (items already gone count as deleted).
    for (const char *account : wipeList) {
        store_.deleteItem(QString::fromLatin1(account));
        // Counted right after the session item goes, so a failure on a later account does not hide
        // the change.
        if (std::string_view(account) == sessionAccount)
            ++sessionChanges;
    }
    defaults_.remove(flagKey());
    return true;
}

void KeychainSessionVault::completePendingLogout()
{
    runPendingLogout();
}

void KeychainSessionVault::save(const api::MobileSession &session)
{
    ensureStorageAvailable();
    // Must precede the write: a flag raised for any session would otherwise wipe the one saved
    // here on the next load.
    completePendingLogout();
    QByteArray bytes = json::encode(session);
    WipeOnExit wipe(bytes);
    // Counted before and after the write: a reader that caches the old session in between sees the
    // count move again, and a write that throws has still been counted.
    ++sessionChanges;
    store_.write(bytes, QString::fromLatin1(sessionAccount));
    ++sessionChanges;
}

QString KeychainSessionVault::installationID()
{
    ensureStorageAvailable();
    const QString account = QString::fromLatin1(installationAccount);
    if (std::optional<QByteArray> bytes = store_.read(account)) {
        // A UUID in its 8-4-4-4-12 form is plain ASCII, so checking the bytes checks the text.
        if (uuid::isStrict(std::string_view(bytes->constData(), static_cast<std::size_t>(bytes->size()))))
            return QString::fromLatin1(*bytes);
    }
    // A stored value that fails the check is overwritten. The id is returned only after the write,
    // so one that could not be stored is never handed out.
    const QString fresh = uuid::lowerString(uuid::generate());
    store_.write(fresh.toUtf8(), account);
    return fresh;
}

}  // namespace velmora::storage
