// The session vault over the in-memory keychain: storage check, session, pending-logout wipe
// and installation id.
#include "storage_rig.h"

#include "api/models/api_error.h"
#include "api/models/json.h"
#include "platform/uuid.h"
#include "storage/session_vault.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace velmora;
using namespace velmora::storage;
using velmora::api::APIError;
using velmora::api::MobileSession;
using velmora::test::StorageRig;
using Op = MemoryKeychainBackend::Operation;

namespace {

const QString kFlag = QString::fromLatin1(KeychainSessionVault::pendingLogoutKey);
// The order is part of the contract: the wipe removes the items in this sequence, and tests
// compare its calls with the list or with a leading part of it.
const QStringList kWipe = {"mobile-session-v1", "sip-account-v1", "pending-push-events-v1", "incoming-realtime-v1"};

// Sessions with different tags differ in their tokens and session id but share device and
// installation. The session id, such as session-old, is what a pending logout can name. One expiry
// has fractions of a second and the other has none, so a round trip must keep both forms.
MobileSession session(const QString &tag)
{
    MobileSession s;
    s.accessToken = "access-" + tag;
    s.accessExpiresAt = "2025-03-01T09:15:00.250Z";
    s.refreshToken = "refresh-" + tag;
    s.refreshExpiresAt = "2025-04-01T09:15:00Z";
    s.sessionId = "session-" + tag;
    s.deviceId = "device-1";
    s.installationId = "6f1c2a4e-3b5d-4c7e-8f90-a1b2c3d4e5f6";
    return s;
}

// A vault over a rig whose first-run reset has already been done.
struct VaultRig : StorageRig {
    VaultRig()
    {
        QVERIFY(store->resetOnFirstRun());
        // The reset has just recorded its own remove-all; clearing it lets tests compare complete
        // call lists.
        keychain->clearCalls();
    }
    // Built before the constructor body runs, over the store and defaults that the base has
    // already made. Tests that relaunch the rig therefore build a vault of their own.
    KeychainSessionVault vault{*store, *defaults};

    // Every item of the wipe list stored, plus the two that a sign-out keeps.
    void storeEverything()
    {
        // Saved through the vault so that it decodes as a real session; the other items get
        // placeholder JSON, which is enough for the wipe.
        vault.save(session("old"));
        for (const QString &account : kWipe.mid(1))
            put(account, "{\"of\":\"" + account.toUtf8() + "\"}");
        put("installation-id-v1", "6f1c2a4e-3b5d-4c7e-8f90-a1b2c3d4e5f6");
        put("call-note-drafts-v1-12-34", "[]");
        keychain->clearCalls();
    }
    // The blank in the pattern matters: it keeps removals of single items and leaves out
    // remove-all.
    QStringList removed() const { return keychain->calls().filter(QRegularExpression("^remove ")); }
};

QStringList removals(const QStringList &accounts)
{
    QStringList out;
    for (const QString &a : accounts)
        out.append("remove " + a);
    return out;
}

}  // namespace

// load and save first pass the storage check, which runs the first-run reset, and then finish a
// pending logout before touching the session. installationID passes the check but leaves the
// logout alone, and completePendingLogout skips the check. The flag lives in the defaults and the
// items in the keychain, so the tests interrupt the work between the two and check that a later
// call finishes it.
class TstSessionVault : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { velmora::test::isolateUserDefaults(); }

    void storageCheckTexts_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("text");
        QTest::newRow("missing entitlement")
            << int(keychain_status::missingEntitlement)
            << "Esta compilação não tem autorização para o armazenamento seguro do Mac. Instala uma versão "
               "assinada com o perfil Keychain da Velmora.";
        QTest::newRow("locked") << int(keychain_status::interactionNotAllowed)
                                << "Desbloqueia o Mac para aceder à sessão segura.";
        // Only the missing entitlement has a text of its own; an internal error gets the same text
        // as a locked keychain.
        QTest::newRow("other status") << int(keychain_status::internalComponent)
                                      << "Desbloqueia o Mac para aceder à sessão segura.";
    }
    void storageCheckTexts()
    {
        QFETCH(int, status);
        QFETCH(QString, text);
        StorageRig rig;
        rig.put("mobile-session-v1", json::encode(session("a")));
        // The rig starts without the first-run flag, so the storage check has to delete
        // everything, and that is the call made to fail.
        rig.keychain->failWith(Op::RemoveAll, status);
        KeychainSessionVault vault(*rig.store, *rig.defaults);

        const std::vector<std::pair<const char *, std::function<void()>>> checked = {
            {"check", [&] { vault.ensureStorageAvailable(); }},
            {"load", [&] { vault.load(); }},
            {"save", [&] { vault.save(session("b")); }},
            {"installation id", [&] { vault.installationID(); }},
        };
        for (const auto &[name, operation] : checked) {
            try {
                operation();
                QFAIL(name);
            } catch (const APIError &e) {
                QCOMPARE(e.kind(), APIError::Case::message);
                QCOMPARE(e.localizedDescription(), text);
            }
        }
        // Nothing was read, written or deleted past the failed reset.
        QCOMPARE(rig.keychain->calls(), QStringList(4, "remove-all"));
        QCOMPARE(rig.item("mobile-session-v1"), json::encode(session("a")));

        // Once the keychain can be reset, the vault works.
        rig.keychain->clearFailures();
        // The result is empty although a session was stored: the reset that now succeeds deletes
        // it as a leftover from an earlier installation.
        QCOMPARE(vault.load(), std::nullopt);
    }

    void saveAndLoad()
    {
        VaultRig rig;
        QCOMPARE(rig.vault.load(), std::nullopt);
        rig.vault.save(session("a"));
        QCOMPARE(rig.vault.load(), session("a"));

        const QJsonObject stored = QJsonDocument::fromJson(*rig.item("mobile-session-v1")).object();
        // QJsonObject returns its keys sorted, so the list is alphabetical and does not show the
        // order of the fields in the stored text.
        QCOMPARE(stored.keys(), QStringList({"accessExpiresAt", "accessToken", "deviceId", "installationId",
                                             "refreshExpiresAt", "refreshToken", "sessionId"}));
        QCOMPARE(stored.value("refreshToken").toString(), QStringLiteral("refresh-a"));

        rig.vault.save(session("b"));
        QCOMPARE(rig.vault.load(), session("b"));
        QCOMPARE(rig.keychain->accounts(StorageRig::service()), QStringList({"mobile-session-v1"}));
    }

    void undecodableSessionIsReportedAndKept()
    {
        VaultRig rig;
        // Valid JSON that lacks the other fields must raise DecodeError. Returning nullopt would
        // look like being signed out, and the item is kept rather than deleted.
        rig.put("mobile-session-v1", "{\"accessToken\":\"a\"}");
        QVERIFY_THROWS_EXCEPTION(json::DecodeError, rig.vault.load());
        QCOMPARE(rig.item("mobile-session-v1"), QByteArray("{\"accessToken\":\"a\"}"));
    }

    void loadCompletesAPendingLogout()
    {
        VaultRig rig;
        rig.storeEverything();
        rig.defaults->setValue(kFlag, true);
        QCOMPARE(rig.vault.load(), std::nullopt);
        // The removals come in the order of kWipe and nothing else is removed, so drafts and
        // installation id remain.
        QCOMPARE(rig.removed(), removals(kWipe));
        QVERIFY(!rig.defaults->contains(kFlag));
        QCOMPARE(rig.keychain->accounts(StorageRig::service()),
                 QStringList({"call-note-drafts-v1-12-34", "installation-id-v1"}));
    }

    void saveCompletesAPendingLogoutFirst()
    {
        VaultRig rig;
        rig.storeEverything();
        rig.defaults->setValue(kFlag, true);
        rig.vault.save(session("new"));
        // Saving before the wipe would delete the new session along with the old one. After the
        // wipe the update finds no item, which is why an add follows.
        QCOMPARE(rig.keychain->calls(), removals(kWipe) + QStringList({"update mobile-session-v1",
                                                                       "add mobile-session-v1"}));
        QVERIFY(!rig.defaults->contains(kFlag));
        QCOMPARE(rig.vault.load(), session("new"));
        QCOMPARE(rig.item("sip-account-v1"), std::nullopt);
    }

    void withoutTheFlagNothingIsWiped()
    {
        VaultRig rig;
        rig.storeEverything();
        rig.vault.completePendingLogout();
        // Without the flag the keychain is not even asked, so calling this at each launch costs no
        // keychain access.
        QVERIFY(rig.keychain->calls().isEmpty());
        QCOMPARE(rig.vault.load(), session("old"));
    }

    void missingItemsCountAsWiped()
    {
        VaultRig rig;
        rig.put("pending-push-events-v1", "{}");
        rig.defaults->setValue(kFlag, true);
        rig.vault.completePendingLogout();
        // Three of the four items do not exist, yet each is asked for in turn: a missing one
        // counts as removed and does not stop the wipe.
        QCOMPARE(rig.removed(), removals(kWipe));
        QVERIFY(!rig.defaults->contains(kFlag));
    }

    void wipeStopsAtTheFirstFailureAndIsCompletedLater_data()
    {
        QTest::addColumn<int>("failing");
        QTest::addColumn<QString>("completedBy");
        // Gives 12 rows: a failure at each of the four items, each finished in three ways.
        for (int i = 0; i < kWipe.size(); ++i) {
            for (const char *by : {"load", "save", "launch"})
                QTest::addRow("%s, then %s", qPrintable(kWipe[i]), by) << i << QString::fromLatin1(by);
        }
    }
    void wipeStopsAtTheFirstFailureAndIsCompletedLater()
    {
        QFETCH(int, failing);
        QFETCH(QString, completedBy);
        VaultRig rig;
        rig.storeEverything();
        rig.defaults->setValue(kFlag, true);
        rig.keychain->failWith(Op::Remove, keychain_status::interactionNotAllowed, kWipe[failing]);
        try {
            rig.vault.completePendingLogout();
            QFAIL("the wipe succeeded");
        } catch (const VelmoraKeychainError &e) {
            QCOMPARE(e.kind(), VelmoraKeychainError::Kind::UnexpectedStatus);
            QCOMPARE(e.status(), keychain_status::interactionNotAllowed);
        }
        // The failed attempt is recorded as well, hence the plus one. With failing at 1 the
        // session is removed, the removal of sip-account-v1 is refused, and the last two items are
        // never tried.
        QCOMPARE(rig.removed(), removals(kWipe.mid(0, failing + 1)));
        for (int i = 0; i < kWipe.size(); ++i)
            QCOMPARE(rig.item(kWipe[i]).has_value(), i >= failing);
        // The flag goes only after the last item. Dropping it earlier would leave the remaining
        // items behind with nothing to tell a later call about them.
        QVERIFY(rig.defaults->boolValue(kFlag));

        // A load while the keychain still refuses fails the same way and keeps the flag.
        QVERIFY_THROWS_EXCEPTION(VelmoraKeychainError, rig.vault.load());
        QVERIFY(rig.defaults->boolValue(kFlag));

        rig.keychain->clearFailures();
        // Lets the list checked below hold the second wipe alone.
        rig.keychain->clearCalls();
        if (completedBy == "load") {
            QCOMPARE(rig.vault.load(), std::nullopt);
        } else if (completedBy == "save") {
            rig.vault.save(session("next"));
            QCOMPARE(rig.vault.load(), session("next"));
        } else {
            rig.relaunch();
            KeychainSessionVault launched(*rig.store, *rig.defaults);
            // VaultRig has already set the first-run flag, so this reset deletes nothing and the
            // removals counted below belong to the pending logout.
            QVERIFY(rig.store->resetOnFirstRun());
            launched.completePendingLogout();
        }
        // The second wipe starts again from the first item and does not resume where it stopped.
        // That works because items already gone count as removed.
        QCOMPARE(rig.removed(), removals(kWipe));
        QVERIFY(!rig.defaults->contains(kFlag));
        // Starts at 1 because the save case has stored a new session under the first account.
        for (int i = 1; i < kWipe.size(); ++i)
            QCOMPARE(rig.item(kWipe[i]), std::nullopt);
        QVERIFY(rig.item("installation-id-v1"));
        QVERIFY(rig.item("call-note-drafts-v1-12-34"));
    }

    // The flag names the session signed out: it wipes that session (or, without a name, any),
    // never a newer one, and a stale flag goes.
    void pendingLogoutNamesItsSession_data()
    {
        QTest::addColumn<QString>("flag");
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<bool>("wiped");
        const QByteArray old = json::encode(session("old"));
        QTest::newRow("the session signed out") << "session-old" << old << true;
        QTest::newRow("no session named") << "true" << old << true;
        // The names must match in full: session-old is a leading part of session-older, so a
        // comparison by prefix would wipe a session that should stay.
        QTest::newRow("a newer session") << "session-older" << old << false;
        QTest::newRow("no session stored") << "session-older" << QByteArray() << true;
        // The wrong type for accessToken makes the session undecodable. It cannot be shown to be a
        // different session from the one signed out, so it is wiped.
        QTest::newRow("an unreadable session") << "session-older" << QByteArray("{\"accessToken\":1}") << true;
    }
    void pendingLogoutNamesItsSession()
    {
        QFETCH(QString, flag);
        QFETCH(QByteArray, stored);
        QFETCH(bool, wiped);
        VaultRig rig;
        rig.storeEverything();
        // An empty value in the data row stands for no item at all, so the session put there by
        // storeEverything is removed directly at the backend.
        if (stored.isEmpty())
            rig.keychain->remove(KeychainQuery{StorageRig::service(), QStringLiteral("mobile-session-v1")});
        else
            rig.put("mobile-session-v1", stored);
        QVERIFY(KeychainSessionVault::raisePendingLogout(
            *rig.defaults, flag == "true" ? std::nullopt : std::optional<QString>(flag)));
        // The direct removal above is recorded too and would otherwise appear among the vault's
        // own removals.
        rig.keychain->clearCalls();
        if (wiped) {
            QCOMPARE(rig.vault.load(), std::nullopt);
            QCOMPARE(rig.item("sip-account-v1"), std::nullopt);
        } else {
            QCOMPARE(rig.vault.load(), session("old"));
            QVERIFY(rig.item("sip-account-v1"));
            QVERIFY(rig.removed().isEmpty());
        }
        // The flag goes in both outcomes. A stale one left in place would be compared again at
        // each later load.
        QVERIFY(!rig.defaults->contains(kFlag));
    }

    // The flag's removal does not reach the disk (its folder is away for the while); the user
    // signs in again; the next launch keeps the new session and its SIP account.
    void unremovedFlagSparesALaterSession()
    {
        VaultRig rig;
        rig.storeEverything();
        QVERIFY(KeychainSessionVault::raisePendingLogout(*rig.defaults, QStringLiteral("session-old")));
        const QString settings = rig.defaults->filePath();
        const QString folder = QFileInfo(settings).absolutePath();
        QVERIFY(QDir().rename(folder, folder + ".away"));
        // A plain file takes the folder's name, so the settings code cannot simply create the
        // folder again and write there.
        QFile blocker(folder);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();

        // The keychain part succeeds and only the flag's removal is lost, which the vault does not
        // report as an error.
        rig.vault.completePendingLogout();
        QCOMPARE(rig.item("mobile-session-v1"), std::nullopt);
        rig.vault.save(session("new"));
        rig.put("sip-account-v1", "new-account");

        // The blocking file has to go first, or the folder could not get its name back.
        QVERIFY(QFile::remove(folder));
        QVERIFY(QDir().rename(folder + ".away", folder));
        // The next launch reads the file afresh (this process's settings cache holds the
        // failed removal): a copy under another name stands for it.
        const QString nextLaunch = folder + "/next-launch.conf";
        QVERIFY(QFile::copy(settings, nextLaunch));
        UserDefaults relaunched(nextLaunch);
        // Confirms the situation under test: on disk the flag still names session-old although
        // that logout is complete.
        QCOMPARE(relaunched.value(kFlag).toString(), QStringLiteral("session-old"));
        rig.relaunch();
        KeychainSessionVault vault(*rig.store, relaunched);
        QVERIFY(rig.store->resetOnFirstRun());
        // The stored session is session-new, which does not match the name in the flag, so nothing
        // is wiped and only the flag is dropped.
        vault.completePendingLogout();
        QCOMPARE(vault.load(), session("new"));
        QCOMPARE(rig.item("sip-account-v1"), QByteArray("new-account"));
        QVERIFY(!relaunched.contains(kFlag));
    }

    void wipeRunsWithoutTheStorageCheck()
    {
        StorageRig rig;
        rig.put("mobile-session-v1", "{}");
        rig.defaults->setValue(kFlag, true);
        // A plain StorageRig has no reset behind it, so a storage check would run remove-all, fail
        // and throw. The call list below shows that the wipe did not go that way.
        rig.keychain->failWith(Op::RemoveAll, keychain_status::interactionNotAllowed);
        KeychainSessionVault vault(*rig.store, *rig.defaults);
        vault.completePendingLogout();
        QCOMPARE(rig.keychain->calls(), removals(kWipe));
        QVERIFY(!rig.defaults->contains(kFlag));
    }

    void installationIdKeptWhenItParses_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::newRow("lower case") << QByteArray("6f1c2a4e-3b5d-4c7e-8f90-a1b2c3d4e5f6");
        QTest::newRow("upper case") << QByteArray("6F1C2A4E-3B5D-4C7E-8F90-A1B2C3D4E5F6");
        QTest::newRow("mixed case") << QByteArray("6f1C2a4E-3b5d-4C7e-8f90-A1b2c3d4e5f6");
    }
    void installationIdKeptWhenItParses()
    {
        QFETCH(QByteArray, stored);
        VaultRig rig;
        rig.put("installation-id-v1", stored);
        // The id comes back exactly as stored, upper case included. Changing its case would give
        // an existing installation a different id string.
        QCOMPARE(rig.vault.installationID(), QString::fromLatin1(stored));
        // One read and no write: an accepted id is not stored again.
        QCOMPARE(rig.keychain->calls(), QStringList({"copy installation-id-v1"}));
    }

    void installationIdReplacedWhenItDoesNot_data()
    {
        QTest::addColumn<std::optional<QByteArray>>("stored");
        QTest::newRow("no item") << std::optional<QByteArray>();
        QTest::newRow("abc") << std::optional<QByteArray>("abc");
        QTest::newRow("empty") << std::optional<QByteArray>(QByteArray());
        // Braces are what QUuid::toString writes by default, so a parser as lenient as QUuid would
        // accept this row; the vault must not.
        QTest::newRow("braces") << std::optional<QByteArray>("{6f1c2a4e-3b5d-4c7e-8f90-a1b2c3d4e5f6}");
        QTest::newRow("no dashes") << std::optional<QByteArray>("6f1c2a4e3b5d4c7e8f90a1b2c3d4e5f6");
        QTest::newRow("trailing newline") << std::optional<QByteArray>("6f1c2a4e-3b5d-4c7e-8f90-a1b2c3d4e5f6\n");
        QTest::newRow("not hex") << std::optional<QByteArray>("6f1c2a4e-3b5d-4c7e-8f90-a1b2c3d4e5fg");
        // The 34 good characters and two raw bytes make 36, the length of a proper id, so checking
        // the length alone would let it pass.
        QTest::newRow("not UTF-8") << std::optional<QByteArray>("6f1c2a4e-3b5d-4c7e-8f90-a1b2c3d4e5\xff\xfe");
    }
    void installationIdReplacedWhenItDoesNot()
    {
        QFETCH(std::optional<QByteArray>, stored);
        VaultRig rig;
        // An absent optional means no item, while the row named empty does store an item, with
        // nothing in it.
        if (stored)
            rig.put("installation-id-v1", *stored);
        const QString id = rig.vault.installationID();
        QVERIFY2(uuid::isStrict(id), qPrintable(id));
        QCOMPARE(id, id.toLower());
        QCOMPARE(rig.item("installation-id-v1"), id.toUtf8());
        // The second call must return the same id, which shows that the new one was stored and is
        // not generated afresh each time.
        QCOMPARE(rig.vault.installationID(), id);
    }

    void installationIdWriteFailureIsThrown()
    {
        VaultRig rig;
        rig.keychain->failWith(Op::Add, keychain_status::interactionNotAllowed, "installation-id-v1");
        // A new id that could not be stored is not returned: the next call would produce another,
        // and the installation would appear under two ids.
        QVERIFY_THROWS_EXCEPTION(VelmoraKeychainError, rig.vault.installationID());
        QCOMPARE(rig.item("installation-id-v1"), std::nullopt);
    }

    void installationIdIgnoresThePendingLogout()
    {
        VaultRig rig;
        rig.put("installation-id-v1", "6f1c2a4e-3b5d-4c7e-8f90-a1b2c3d4e5f6");
        rig.put("mobile-session-v1", "{}");
        rig.defaults->setValue(kFlag, true);
        // Asking for the id leaves both the flag and the session untouched; the wipe is left to
        // load, save or completePendingLogout.
        QCOMPARE(rig.vault.installationID(), QStringLiteral("6f1c2a4e-3b5d-4c7e-8f90-a1b2c3d4e5f6"));
        QVERIFY(rig.defaults->boolValue(kFlag));
        QVERIFY(rig.item("mobile-session-v1"));
    }
};

QTEST_GUILESS_MAIN(TstSessionVault)
#include "tst_session_vault.moc"
