// The store's operations and first-run reset over the in-memory keychain.
#include "storage_rig.h"

#include "platform/log.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <condition_variable>
#include <mutex>
#include <thread>

using namespace velmora;
using namespace velmora::storage;
using velmora::test::StorageRig;
using Op = MemoryKeychainBackend::Operation;

namespace {

const QString kInitialized = QString::fromLatin1(VelmoraKeychainStore::installationInitializedKey);

// Holds every delete-all call until released, counting the calls that arrived.
class GatedKeychain : public KeychainBackend {
public:
    explicit GatedKeychain(std::shared_ptr<KeychainBackend> inner) : inner_(std::move(inner)) {}

    // Reads, updates and adds pass straight through, so while a reset is held at the gate other
    // work on the keychain is not blocked by it.
    KeychainReply copy(const KeychainQuery &q) override { return inner_->copy(q); }
    KeychainReply update(const KeychainQuery &q, const QByteArray &v) override { return inner_->update(q, v); }
    KeychainReply add(const KeychainQuery &q, const QByteArray &v) override { return inner_->add(q, v); }
    KeychainReply remove(const KeychainQuery &q) override
    {
        // A query without an account means the whole service, which is how deleteAll arrives here.
        // Deleting a single item names its account and passes without waiting.
        if (!q.account) {
            std::unique_lock lock(mutex_);
            ++arrived_;
            // The arrival is announced before waiting, so the test can see that a delete has been
            // reached but not yet carried out. notify_all is needed because tests waiting for
            // arrivals and deletes waiting for the release share one condition variable.
            changed_.notify_all();
            // The wait gives up the mutex, so further calls can arrive and release can get in.
            // After 10 seconds the delete goes on regardless, which keeps a test that never
            // releases from hanging.
            changed_.wait_for(lock, std::chrono::seconds(10), [&] { return open_; });
        }
        // The lock ended with the block above, so the inner backend is called without holding
        // mutex_.
        return inner_->remove(q);
    }

    // Returns true as soon as at least count delete-all calls have arrived and false when the time
    // runs out first, so it can also show that a call did not come.
    bool waitForArrivals(int count, int timeoutMs)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return arrived_ >= count; });
    }
    int arrivals()
    {
        std::lock_guard lock(mutex_);
        return arrived_;
    }
    // The gate stays open from here on: open_ is never reset, and later delete-all calls pass
    // without a stop.
    void release()
    {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::shared_ptr<KeychainBackend> inner_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int arrived_ = 0;
    bool open_ = false;
};

}  // namespace

// Each test builds its own StorageRig, whose in-memory keychain records the store's calls and can
// be told to fail. Tests therefore check the sequence of backend calls as well as the stored
// result. Items placed with put and looked up with item go around the store and are not recorded,
// so calls shows only what the store did.
class TstKeychainStore : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { velmora::test::isolateUserDefaults(); }

    void readOfAMissingItemIsNone()
    {
        StorageRig rig;
        QCOMPARE(rig.store->read("never-written"), std::nullopt);
    }

    void firstWriteAddsLaterWritesUpdateTheOneItem()
    {
        StorageRig rig;
        rig.store->write("one", "mobile-session-v1");
        // A write tries the update first and adds only when the update finds no item. The list
        // pins that order.
        QCOMPARE(rig.keychain->calls(), QStringList({"update mobile-session-v1", "add mobile-session-v1"}));
        rig.keychain->clearCalls();

        rig.store->write("two", "mobile-session-v1");
        QCOMPARE(rig.keychain->calls(), QStringList({"update mobile-session-v1"}));
        QCOMPARE(rig.keychain->accounts(StorageRig::service()), QStringList({"mobile-session-v1"}));
        QCOMPARE(rig.store->read("mobile-session-v1"), QByteArray("two"));
    }

    void valuesAreOpaqueBytes()
    {
        StorageRig rig;
        // The explicit length of 8 carries the leading zero byte. The last two bytes, 0xc3 and an
        // opening bracket, are not valid UTF-8, so a conversion to text would alter them.
        const QByteArray binary("\x00\xff\x01\n\x80 \xc3(", 8);
        rig.store->write(binary, "binary");
        QCOMPARE(rig.store->read("binary"), binary);
        rig.store->write(QByteArray(), "empty");
        QCOMPARE(rig.store->read("empty"), QByteArray());
    }

    void writeFailingUpdateThrowsItsStatusWithoutAdd_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("locked") << int(keychain_status::interactionNotAllowed);
        QTest::newRow("entitlement") << int(keychain_status::missingEntitlement);
        QTest::newRow("internal") << int(keychain_status::internalComponent);
        // Even a duplicate reported by the update must not lead to an add; only a missing item
        // does.
        QTest::newRow("duplicate") << int(keychain_status::duplicateItem);
    }
    void writeFailingUpdateThrowsItsStatusWithoutAdd()
    {
        QFETCH(int, status);
        StorageRig rig;
        rig.keychain->failWith(Op::Update, status, "sip-account-v1");
        try {
            rig.store->write("x", "sip-account-v1");
            QFAIL("write succeeded");
        } catch (const VelmoraKeychainError &e) {
            QCOMPARE(e.kind(), VelmoraKeychainError::Kind::UnexpectedStatus);
            QCOMPARE(e.status(), status);
        }
        // The single entry proves that no add followed. An add after a locked or refused update
        // could store a second item or hide the real status.
        QCOMPARE(rig.keychain->calls(), QStringList({"update sip-account-v1"}));
        QCOMPARE(rig.item("sip-account-v1"), std::nullopt);
    }

    // Here the update finds nothing, the write goes on to the add, and the status thrown is the
    // one the add gave.
    void writeFailingAddThrowsItsStatus()
    {
        StorageRig rig;
        rig.keychain->failWith(Op::Add, keychain_status::duplicateItem);
        try {
            rig.store->write("x", "a");
            QFAIL("write succeeded");
        } catch (const VelmoraKeychainError &e) {
            QCOMPARE(e.status(), keychain_status::duplicateItem);
        }
    }

    void readFailures()
    {
        StorageRig rig;
        rig.put("a", "value");
        rig.keychain->failWith(Op::Copy, keychain_status::interactionNotAllowed, "a");
        try {
            rig.store->read("a");
            QFAIL("read succeeded");
        } catch (const VelmoraKeychainError &e) {
            QCOMPARE(e.status(), keychain_status::interactionNotAllowed);
        }

        // The injected failure would otherwise go on answering for account a and hide the next
        // case.
        rig.keychain->clearFailures();
        // An answer that succeeds but carries no data is neither a missing item nor a status to
        // pass on, so read reports it as InvalidData instead of returning nullopt or an empty
        // value.
        rig.keychain->answerWithoutData("a");
        try {
            rig.store->read("a");
            QFAIL("read succeeded");
        } catch (const VelmoraKeychainError &e) {
            QCOMPARE(e.kind(), VelmoraKeychainError::Kind::InvalidData);
        }
        QCOMPARE(rig.item("a"), QByteArray("value"));
    }

    void deleteItemTreatsMissingAsDeleted()
    {
        StorageRig rig;
        rig.put("a", "1");
        rig.put("b", "2");
        rig.store->deleteItem("a");
        rig.store->deleteItem("a");
        QCOMPARE(rig.keychain->accounts(StorageRig::service()), QStringList({"b"}));

        rig.keychain->failWith(Op::Remove, keychain_status::interactionNotAllowed, "b");
        // Only a missing item counts as deleted. A refusal has to be thrown, because the item is
        // still there.
        QVERIFY_THROWS_EXCEPTION(VelmoraKeychainError, rig.store->deleteItem("b"));
        QCOMPARE(rig.item("b"), QByteArray("2"));
    }

    void deleteAllTakesOnlyThisService()
    {
        StorageRig rig;
        rig.store->deleteAll();  // nothing there: success
        rig.put("a", "1");
        rig.put("b", "2");
        // The same account under another service differs in the service alone, so a delete that
        // matched by account would take it too.
        rig.keychain->put("other.service", "a", "kept");
        rig.store->deleteAll();
        QVERIFY(rig.keychain->accounts(StorageRig::service()).isEmpty());
        QCOMPARE(rig.keychain->value("other.service", "a"), QByteArray("kept"));

        rig.keychain->failWith(Op::RemoveAll, keychain_status::internalComponent);
        try {
            rig.store->deleteAll();
            QFAIL("deleteAll succeeded");
        } catch (const VelmoraKeychainError &e) {
            QCOMPARE(e.status(), keychain_status::internalComponent);
        }
    }

    void errorTexts_data()
    {
        QTest::addColumn<bool>("invalidData");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("text");
        QTest::newRow("entitlement") << false << -34018 << "Keychain operation failed (-34018).";
        QTest::newRow("locked") << false << -25308 << "Keychain operation failed (-25308).";
        QTest::newRow("positive") << false << 7 << "Keychain operation failed (7).";
        // The lowest 32-bit value has no positive counterpart in that type, so text built by
        // negating the number and adding a sign would go wrong here.
        QTest::newRow("smallest") << false << int(INT32_MIN) << "Keychain operation failed (-2147483648).";
        // The status in this row is only a filler: invalidData takes none, and the text carries no
        // number.
        QTest::newRow("invalid data") << true << 0 << "Keychain returned invalid data.";
    }
    void errorTexts()
    {
        QFETCH(bool, invalidData);
        QFETCH(int, status);
        QFETCH(QString, text);
        const VelmoraKeychainError e =
            invalidData ? VelmoraKeychainError::invalidData() : VelmoraKeychainError::unexpectedStatus(status);
        QCOMPARE(e.localizedDescription(), text);
        // Code that catches a plain std::exception sees the same text as the user, encoded as
        // UTF-8.
        QCOMPARE(QString::fromUtf8(e.what()), text);
    }

    void firstRunDeletesWhatAnEarlierInstallationLeft()
    {
        StorageRig rig;
        rig.put("mobile-session-v1", "old");
        rig.put("installation-id-v1", "old");
        QVERIFY(rig.store->resetOnFirstRun());
        QVERIFY(rig.keychain->accounts(StorageRig::service()).isEmpty());
        QVERIFY(rig.defaults->boolValue(kInitialized));
        QCOMPARE(rig.store->lastResetFailure(), std::nullopt);

        // A later launch finds the flag and deletes nothing.
        rig.put("mobile-session-v1", "new");
        rig.relaunch();
        // Cleared after the relaunch, so the empty list below proves that the second reset did not
        // even ask the keychain.
        rig.keychain->clearCalls();
        QVERIFY(rig.store->resetOnFirstRun());
        QCOMPARE(rig.item("mobile-session-v1"), QByteArray("new"));
        QVERIFY(rig.keychain->calls().isEmpty());
    }

    void resetIsDecidedOncePerProcess()
    {
        StorageRig rig;
        // With the flag in place the first call succeeds without a delete. If the second call read
        // the defaults again it would find no flag and delete account a.
        rig.defaults->setValue(kInitialized, true);
        rig.put("a", "1");
        QVERIFY(rig.store->resetOnFirstRun());
        // The defaults are not read again in this run: removing the flag changes nothing.
        rig.defaults->remove(kInitialized);
        QVERIFY(rig.store->resetOnFirstRun());
        QCOMPARE(rig.item("a"), QByteArray("1"));
        QVERIFY(rig.keychain->calls().isEmpty());
    }

    void failedResetIsKeptAndRetried()
    {
        StorageRig rig;
        rig.put("a", "1");
        rig.keychain->failWith(Op::RemoveAll, keychain_status::missingEntitlement);
        QVERIFY(!rig.store->resetOnFirstRun());
        // The flag may appear only after a successful delete; with it set, the leftover item would
        // never be removed.
        QVERIFY(!rig.defaults->contains(kInitialized));
        QCOMPARE(rig.item("a"), QByteArray("1"));
        QCOMPARE(rig.store->lastResetFailure()->status(), keychain_status::missingEntitlement);

        rig.keychain->clearFailures();
        rig.keychain->failWith(Op::RemoveAll, keychain_status::interactionNotAllowed);
        // A failure is not a final decision: the same store tries again on the next call, and
        // lastResetFailure then holds the newer status.
        QVERIFY(!rig.store->resetOnFirstRun());
        QCOMPARE(rig.store->lastResetFailure()->status(), keychain_status::interactionNotAllowed);

        rig.keychain->clearFailures();
        rig.keychain->clearCalls();
        // This attempt succeeds, so the remove-all is made once, the flag is set and the
        // remembered failure is cleared.
        QVERIFY(rig.store->resetOnFirstRun());
        QCOMPARE(rig.keychain->calls(), QStringList({"remove-all"}));
        QCOMPARE(rig.item("a"), std::nullopt);
        QVERIFY(rig.defaults->boolValue(kInitialized));
        QCOMPARE(rig.store->lastResetFailure(), std::nullopt);
    }

    // Settings that cannot be written at first launch (a folder holds the file's name): no
    // launch resets, so the stored items stay; the first launch that can write resets once.
    void unwritableSettingsDeferTheReset()
    {
        StorageRig rig;
        const QString settings = rig.defaults->filePath();
        // QFile::remove returns false for a file that does not exist, so the second condition
        // accepts a settings file that was never written.
        QVERIFY(QFile::remove(settings) || !QFile::exists(settings));
        // A directory under the settings file's name makes each attempt to write the settings
        // fail, whatever rights the user running the tests has.
        QVERIFY(QDir().mkdir(settings));
        rig.put("mobile-session-v1", "session");
        rig.put("sip-account-v1", "account");
        velmora::log::Capture capture;
        for (int launch = 0; launch < 3; ++launch) {
            rig.defaults = std::make_unique<UserDefaults>(settings);
            rig.relaunch();
            // A deferred reset counts as success, so the app can go on using the keychain.
            // Deleting without being able to store the flag would repeat at each launch and take
            // the user's new session each time.
            QVERIFY(rig.store->resetOnFirstRun());
            QVERIFY(rig.store->isReady());
            QCOMPARE(rig.store->lastResetFailure(), std::nullopt);
        }
        QCOMPARE(rig.item("mobile-session-v1"), QByteArray("session"));
        QCOMPARE(rig.item("sip-account-v1"), QByteArray("account"));
        QVERIFY(!rig.keychain->calls().contains("remove-all"));
        // The line is expected three times, once for each launch, since none of them could record
        // anything for the next.
        QCOMPARE(capture.linesStartingWith("keychain.first-run-reset"),
                 QStringList(3, "keychain: keychain.first-run-reset.deferred settingsError=access"));

        QVERIFY(QDir(settings).removeRecursively());
        rig.defaults = std::make_unique<UserDefaults>(settings);
        rig.relaunch();
        QVERIFY(rig.store->resetOnFirstRun());
        QVERIFY(rig.keychain->accounts(StorageRig::service()).isEmpty());
        // A separate UserDefaults object on the same path confirms that the flag went to the
        // settings and is not just held by the store's own object.
        QVERIFY(UserDefaults(settings).boolValue(kInitialized));
    }

    void concurrentFirstRunsDeleteOnce()
    {
        StorageRig rig;
        rig.put("left-over", "old");
        // The gate sits in front of the rig's keychain, so a store of its own is needed here;
        // rig.store would call the keychain directly.
        auto gate = std::make_shared<GatedKeychain>(rig.keychain);
        VelmoraKeychainStore store(StorageRig::service(), gate, *rig.defaults);

        bool first = false;
        bool second = false;
        std::thread a([&] { first = store.resetOnFirstRun(); });
        // Makes sure the first reset is already inside its delete before the second thread starts,
        // so the two really overlap.
        QVERIFY(gate->waitForArrivals(1, 5000));
        std::thread b([&] { second = store.resetOnFirstRun(); });
        // The second first run waits for the first one's outcome instead of deleting as well.
        const bool secondDeleted = gate->waitForArrivals(2, 200);
        gate->release();
        a.join();
        // Saved after the first reset has finished but possibly before the second returns. If the
        // second one still deleted, this item would be lost.
        store.write("saved", "mobile-session-v1");
        b.join();

        QVERIFY(!secondDeleted);
        QVERIFY(first);
        QVERIFY(second);
        QCOMPARE(gate->arrivals(), 1);
        QCOMPARE(rig.item("mobile-session-v1"), QByteArray("saved"));
        QCOMPARE(rig.item("left-over"), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(TstKeychainStore)
#include "tst_keychain_store.moc"
