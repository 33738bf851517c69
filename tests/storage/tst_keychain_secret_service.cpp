// The store against gnome-keyring on a private session bus: items, first-run reset, and what
// a locked collection, a stopped daemon and a daemon that stops answering do to it.
#include "storage/keychain_store.h"
#include "storage/secret_service_backend.h"
#include "storage/session_vault.h"

#include "api/models/api_error.h"

#include "platform/user_defaults.h"
#include "support/keyring_fixture.h"
#include "support/temp_env.h"

#include <QElapsedTimer>
#include <QTest>

#include <signal.h>

#include <functional>

using namespace velmora;
using namespace velmora::storage;
using velmora::test::KeyringFixture;

namespace {

const QString kService = QString::fromLatin1(VelmoraKeychainStore::defaultService);

// What `secret-tool search` lists for a service: the account attribute of every item.
QStringList listedAccounts(const KeyringFixture &keyring, const QString &service)
{
    // The exit code is not looked at: output without a matching line simply gives an empty list,
    // which the isEmpty checks below rely on.
    QByteArray out;
    keyring.secretTool({"search", "--all", "service", service}, &out);
    QStringList accounts;
    for (const QByteArray &line : out.split('\n')) {
        // The prefix is 20 characters long, so mid(20) leaves the bare account: "attribute.account
        // = account-a" gives account-a.
        if (line.startsWith("attribute.account = "))
            accounts.append(QString::fromUtf8(line.mid(20)));
    }
    // Sorting makes the result independent of the order of the search, so expected lists in the
    // tests must be written in sorted order too.
    accounts.sort();
    return accounts;
}

// Runs `operation`, which must fail with `status` well before the backend's time limit.
void expectStatus(const std::function<void()> &operation, OSStatus status, int withinMs, const char *what)
{
    QElapsedTimer timer;
    timer.start();
    try {
        operation();
        QFAIL(qPrintable(QStringLiteral("%1 succeeded").arg(what)));
    } catch (const VelmoraKeychainError &e) {
        // Only the store's own error type is caught; another exception would escape to the test.
        // The reason goes into the message because several causes share one status.
        QVERIFY2(e.status() == status, qPrintable(QStringLiteral("%1: status %2 (%3)")
                                                       .arg(what)
                                                       .arg(e.status())
                                                       .arg(e.reason())));
    }
    QVERIFY2(timer.elapsed() < withinMs, qPrintable(QStringLiteral("%1 took %2 ms").arg(what).arg(timer.elapsed())));
}

}  // namespace

// All slots share one keyring daemon, while init gives each test a new settings file and an
// emptied service. A launch of the app is played by a new store over the same settings and
// keyring. Tests that lock, stop or suspend the daemon must leave it answering, because the next
// init calls deleteAll, which throws if the keyring refuses.
class TstKeychainSecretService : public QObject {
    Q_OBJECT

    KeyringFixture keyring_;
    // Declared ahead of store_, so at the end of the object it outlives the store that was built
    // on it.
    std::unique_ptr<UserDefaults> defaults_;
    std::unique_ptr<VelmoraKeychainStore> store_;

    // A store settles the first-run question once for its lifetime, so a new one is needed
    // wherever a test wants the flag in defaults_ read again. The limit is the time the backend
    // waits for the daemon to answer.
    std::unique_ptr<VelmoraKeychainStore> freshStore(std::chrono::milliseconds limit = SecretServiceBackend::defaultLimit)
    {
        return std::make_unique<VelmoraKeychainStore>(kService, std::make_shared<SecretServiceBackend>(limit),
                                                      *defaults_);
    }

    // Every operation of the store refused with the locked-or-unavailable status, fast.
    void expectUnavailable(VelmoraKeychainStore &store, int withinMs)
    {
        // The steps below change the first-run flag: set for the later launch, then removed for
        // the first launch. It is absent at the end, and lockedCollectionRefusesWithoutLoss
        // depends on that for its retry.
        const OSStatus locked = keychain_status::interactionNotAllowed;
        expectStatus([&] { store.read("account-a"); }, locked, withinMs, "read");
        expectStatus([&] { store.write("changed", "account-a"); }, locked, withinMs, "write of an item");
        // No item exists for account-new, so this write would have to create one.
        // expectTwoItemsKept later checks that the refused call left nothing behind.
        expectStatus([&] { store.write("new", "account-new"); }, locked, withinMs, "write of a new item");
        expectStatus([&] { store.deleteItem("account-b"); }, locked, withinMs, "delete");
        expectStatus([&] { store.deleteAll(); }, locked, withinMs, "delete all");

        // A later launch (reset done before): the vault passes the keychain's refusal on.
        defaults_->setValue(QString::fromLatin1(VelmoraKeychainStore::installationInitializedKey), true);
        // With the flag present the vault's storage check passes without touching the keychain.
        // The refusal then comes from the access to the id itself and arrives as
        // VelmoraKeychainError, not as APIError.
        auto later = freshStore();
        KeychainSessionVault laterVault(*later, *defaults_);
        expectStatus([&] { laterVault.installationID(); }, locked, withinMs, "installation id after the first run");

        // A first launch: the reset fails and the vault's storage check says why, in Portuguese.
        defaults_->remove(QString::fromLatin1(VelmoraKeychainStore::installationInitializedKey));
        // The store named later has already settled its reset as done, so removing the flag would
        // not affect it. Only a new store attempts the reset and runs into the refusal.
        auto first = freshStore();
        KeychainSessionVault vault(*first, *defaults_);
        const std::vector<std::pair<const char *, std::function<void()>>> checked = {
            {"load", [&] { vault.load(); }},
            {"save", [&] { vault.save(api::MobileSession()); }},
            {"installation id", [&] { vault.installationID(); }},
        };
        for (const auto &[name, operation] : checked) {
            QElapsedTimer timer;
            timer.start();
            try {
                operation();
                QFAIL(name);
            } catch (const api::APIError &e) {
                QCOMPARE(e.localizedDescription(), QStringLiteral("Desbloqueia o Mac para aceder à sessão segura."));
            }
            QVERIFY2(timer.elapsed() < withinMs, name);
        }
        // The failure stays readable on the store after the vault has turned it into a text, and
        // the flag stays away so that the reset is still due.
        QCOMPARE(first->lastResetFailure()->status(), locked);
        QVERIFY(!defaults_->contains(QString::fromLatin1(VelmoraKeychainStore::installationInitializedKey)));
    }

    void writeTwoItems()
    {
        store_->write("value-a", "account-a");
        // The length is passed because the value starts with a zero byte, which would end a C
        // string at once. It counts 9: two raw bytes and the seven letters of "value-b".
        store_->write(QByteArray("\x00\xffvalue-b", 9), "account-b");
    }

    // After the keyring is back, the items written before are there unchanged.
    void expectTwoItemsKept()
    {
        auto later = freshStore();
        QCOMPARE(later->read("account-a"), QByteArray("value-a"));
        QCOMPARE(later->read("account-b"), QByteArray("\x00\xffvalue-b", 9));
        QCOMPARE(later->read("account-new"), std::nullopt);
        // Exactly two accounts shows both that nothing was lost and that none of the refused
        // writes took effect after all.
        QCOMPARE(listedAccounts(keyring_, kService), QStringList({"account-a", "account-b"}));
    }

private slots:
    void initTestCase()
    {
        velmora::test::isolateUserDefaults();
        QString error;
        QVERIFY2(keyring_.start(KeyringFixture::Mode::Unlocked, &error), qPrintable(error));
    }

    // Qt Test calls this before each test function. The new settings file has no first-run flag,
    // and deleteAll removes what the previous test left in the shared keyring. It does not go
    // through resetOnFirstRun, so the flag is still unset when the test starts.
    void init()
    {
        defaults_ = std::make_unique<UserDefaults>(velmora::test::makeTempDir("velmora-defaults") + "/Velmora.conf");
        store_ = freshStore();
        store_->deleteAll();
    }

    void writeReadUpdateDelete()
    {
        QCOMPARE(store_->read("mobile-session-v1"), std::nullopt);
        store_->write("{\"v\":1}", "mobile-session-v1");
        store_->write("11111111-2222-4333-8444-555555555555", "installation-id-v1");
        QCOMPARE(store_->read("mobile-session-v1"), QByteArray("{\"v\":1}"));

        store_->write("{\"v\":2}", "mobile-session-v1");
        QCOMPARE(store_->read("mobile-session-v1"), QByteArray("{\"v\":2}"));
        // Two writes to the same account must leave one item; a second one would show up here as a
        // repeated account.
        QCOMPARE(listedAccounts(keyring_, kService), QStringList({"installation-id-v1", "mobile-session-v1"}));

        QByteArray looked;
        // The lookup by service and account shows that the item carries the attributes other tools
        // search by, and that its value is stored as it was given.
        QCOMPARE(keyring_.secretTool({"lookup", "service", kService, "account", "mobile-session-v1"}, &looked), 0);
        QCOMPARE(looked, QByteArray("{\"v\":2}"));

        store_->deleteItem("mobile-session-v1");
        // Deleting an item that is already gone must succeed, and the same holds for the repeated
        // deleteAll below.
        store_->deleteItem("mobile-session-v1");
        QCOMPARE(store_->read("mobile-session-v1"), std::nullopt);
        QCOMPARE(listedAccounts(keyring_, kService), QStringList({"installation-id-v1"}));

        store_->deleteAll();
        store_->deleteAll();
        QVERIFY(listedAccounts(keyring_, kService).isEmpty());
    }

    void valuesAreOpaqueBytes()
    {
        // All 256 byte values include zero and sequences that are not UTF-8, so a detour through
        // text or a C string anywhere on the way would change the result.
        QByteArray all;
        for (int i = 0; i < 256; ++i)
            all.append(char(i));
        store_->write(all, "bytes");
        QCOMPARE(store_->read("bytes"), all);
        store_->write(QByteArray(), "empty");
        // An empty value is still an item: read must give an empty QByteArray, not the nullopt
        // that stands for a missing one.
        QCOMPARE(store_->read("empty"), QByteArray());
        // Spaces, non-ASCII letters, a slash and quotes in the account check that it is kept as an
        // attribute value and not cut or escaped on the way.
        const QString scope = QStringLiteral("call-note-drafts-v1-12-34 ção/\"x\"");
        store_->write("[]", scope);
        QCOMPARE(store_->read(scope), QByteArray("[]"));
        QCOMPARE(listedAccounts(keyring_, kService), QStringList({"bytes", scope, "empty"}));
    }

    void itemsOfOtherToolsAndServices()
    {
        // An item made by another tool under our service and account is ours: read, then replaced.
        QCOMPARE(keyring_.secretTool({"store", "--label=by hand", "service", kService, "account", "sip-account-v1"},
                                     nullptr, "by-hand"),
                 0);
        QCOMPARE(store_->read("sip-account-v1"), QByteArray("by-hand"));
        store_->write("by-store", "sip-account-v1");
        // A single listing after the write shows that the store took over the existing item in
        // spite of its different label, instead of adding a second one beside it.
        QCOMPARE(listedAccounts(keyring_, kService), QStringList({"sip-account-v1"}));
        QCOMPARE(store_->read("sip-account-v1"), QByteArray("by-store"));

        // Delete all stays within the service.
        QCOMPARE(keyring_.secretTool({"store", "--label=other", "service", "other.app", "account", "sip-account-v1"},
                                     nullptr, "theirs"),
                 0);
        store_->deleteAll();
        QVERIFY(listedAccounts(keyring_, kService).isEmpty());
        QCOMPARE(listedAccounts(keyring_, "other.app"), QStringList({"sip-account-v1"}));
        // The deleteAll in init covers kService only, so this item has to be cleared here or it
        // would stay for the rest of the run.
        QCOMPARE(keyring_.secretTool({"clear", "service", "other.app"}), 0);
    }

    void firstRunResetOncePerFlag()
    {
        const QString flag = QString::fromLatin1(VelmoraKeychainStore::installationInitializedKey);
        // Written through store_, which never runs a reset, so the flag is unset while items
        // exist, as after a reinstallation.
        store_->write("left by an earlier installation", "mobile-session-v1");
        store_->write("old-id", "installation-id-v1");

        auto launch = freshStore();
        QVERIFY(launch->resetOnFirstRun());
        QVERIFY(defaults_->boolValue(flag));
        QVERIFY(listedAccounts(keyring_, kService).isEmpty());

        launch->write("this installation", "mobile-session-v1");
        auto nextLaunch = freshStore();
        // The flag written by launch answers for nextLaunch as well: the call reports success and
        // the value saved in between survives.
        QVERIFY(nextLaunch->resetOnFirstRun());
        QCOMPARE(nextLaunch->read("mobile-session-v1"), QByteArray("this installation"));
    }

    // The destructive cases run last; each brings the keyring back.

    void lockedCollectionRefusesWithoutLoss()
    {
        writeTwoItems();
        QString error;
        QVERIFY2(keyring_.lockDefaultCollection(&error), qPrintable(error));
        expectUnavailable(*store_, 3000);
        QVERIFY2(keyring_.restartKeyring(&error), qPrintable(error));
        expectTwoItemsKept();

        // the first run that failed is made once the keyring answers again
        auto retry = freshStore();
        // expectUnavailable left the flag unset, so this reset really deletes the two items. That
        // is why expectTwoItemsKept has to come before it.
        QVERIFY(retry->resetOnFirstRun());
        QVERIFY(defaults_->boolValue(QString::fromLatin1(VelmoraKeychainStore::installationInitializedKey)));
        QVERIFY(listedAccounts(keyring_, kService).isEmpty());
    }

    void stoppedDaemonRefusesWithoutLoss()
    {
        writeTwoItems();
        keyring_.stopKeyring();
        expectUnavailable(*store_, 3000);
        QString error;
        QVERIFY2(keyring_.restartKeyring(&error), qPrintable(error));
        expectTwoItemsKept();
    }

    // A suspended daemon keeps its connection and its name on the bus but never replies, so
    // nothing except the backend's own limit can end the call. The short limit of 700 ms keeps the
    // test quick and shows up in the reason text.
    void silentDaemonEndsCallsAtTheLimit()
    {
        writeTwoItems();
        const qint64 pid = keyring_.keyringPid();
        QVERIFY(pid > 0);
        auto store = freshStore(std::chrono::milliseconds(700));
        QCOMPARE(::kill(pid_t(pid), SIGSTOP), 0);
        QElapsedTimer timer;
        timer.start();
        // The error is kept and checked after SIGCONT. A failing check inside the catch block
        // would return from the test with the daemon still suspended, and the next calls to it
        // would hang until their limit.
        std::optional<VelmoraKeychainError> failure;
        try {
            store->read("account-a");
        } catch (const VelmoraKeychainError &e) {
            failure = e;
        }
        const qint64 elapsed = timer.elapsed();
        ::kill(pid_t(pid), SIGCONT);
        QVERIFY(failure);
        QCOMPARE(failure->status(), keychain_status::interactionNotAllowed);
        QVERIFY2(failure->reason().contains("did not answer within 700 ms"), qPrintable(failure->reason()));
        // The lower bound shows that the call really waited: a refusal after 20 ms would mean it
        // failed for another reason. The 100 ms below the limit allow for timer tolerance.
        QVERIFY2(elapsed >= 600 && elapsed < 3000, qPrintable(QString::number(elapsed)));

        // Answering again, the daemon still holds everything.
        expectTwoItemsKept();
    }
};

QTEST_GUILESS_MAIN(TstKeychainSecretService)
#include "tst_keychain_secret_service.moc"
