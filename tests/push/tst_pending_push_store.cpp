// The pending-push store over the in-memory keychain: loading, background writes, dropped
// failures, clear() and concurrent changes.
#include "push/coordinator_defaults.h"
#include "push/device_availability.h"
#include "push/pending_push_store.h"

#include "storage/storage_rig.h"

#include <QTest>

#include <thread>
#include <vector>

using namespace velmora;
using namespace velmora::push;
using velmora::storage::MemoryKeychainBackend;
using velmora::test::StorageRig;
using Op = MemoryKeychainBackend::Operation;

namespace {

// Exercises a store that answers from memory and writes its state to one keychain item in the
// background. A change goes through update() or removePending() and is visible in snapshot() at
// once, but a test has to call drain() before it looks at the keychain. Tests make keychain
// operations fail, open a second store on the same rig to imitate a relaunch, and change the state
// from several threads. The two default callbacks that connect the store and the device
// availability to the call coordinator are checked here as well.
const QString kAccount = QString::fromLatin1(VelmoraPendingPushStore::account);
// An upper limit for waiting on background writes; a drain that reports false fails its test.
constexpr std::chrono::milliseconds kDrain{5000};

VelmoraPushPayload incoming(const QString &eventId, const QString &callId)
{
    VelmoraPushPayload p;
    p.schemaVersion = "1";
    p.eventId = eventId;
    p.type = "incoming";
    p.callId = callId;
    p.tenantId = "t1";
    p.extension = "201";
    p.callerNumber = "100";
    p.occurredAt = "2026-01-01T10:00:00Z";
    return p;
}

// update() hands back what the callback returns, so the decision made inside the change reaches
// the caller.
VelmoraPendingPushDecision applyTo(VelmoraPendingPushStore &store, const VelmoraPushPayload &payload)
{
    return store.update([&](VelmoraPendingPushState &state) { return state.apply(payload); });
}

}  // namespace

class TstPendingPushStore : public QObject {
    Q_OBJECT
private slots:
    void changesAreWrittenAndReloaded()
    {
        StorageRig rig;
        {
            VelmoraPendingPushStore store(*rig.store);
            QCOMPARE(applyTo(store, incoming("e1", "c1")), VelmoraPendingPushDecision::accepted);
            // e1 leaves the pending list here but must still be among the seen ids after the
            // reload.
            store.removePending("e1");
            QCOMPARE(applyTo(store, incoming("e2", "c2")), VelmoraPendingPushDecision::accepted);
            QVERIFY(store.drain(kDrain));
            QCOMPARE(VelmoraPendingPushState::fromJson(*rig.item(kAccount)),
                     std::optional<VelmoraPendingPushState>(store.snapshot()));
        }
        // The first store is gone by now, so whatever this one knows came from the keychain.
        VelmoraPendingPushStore reloaded(*rig.store);
        QCOMPARE(reloaded.snapshot().seenEventIds, (QStringList{"e1", "e2"}));
        QCOMPARE(reloaded.snapshot().pending.size(), 1);
        // duplicatePending, rather than duplicate, shows that the pending event itself survived
        // and not just its id.
        QCOMPARE(applyTo(reloaded, incoming("e2", "c2")), VelmoraPendingPushDecision::duplicatePending);
    }

    void unreadableItemsLoadEmpty_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("readFails");
        QTest::newRow("not json") << QByteArray("{{{") << false;
        QTest::newRow("no seenEventIds") << QByteArray(R"({"pending":[]})") << false;
        // The content is valid and names a seen event, so an empty state can come from nothing but
        // the refused read.
        QTest::newRow("keychain refuses") << QByteArray(R"({"pending":[],"seenEventIds":["x"]})") << true;
    }

    void unreadableItemsLoadEmpty()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, readFails);
        StorageRig rig;
        rig.put(kAccount, content);
        if (readFails)
            rig.keychain->failWith(Op::Copy, storage::keychain_status::interactionNotAllowed, kAccount);
        VelmoraPendingPushStore store(*rig.store);
        QCOMPARE(store.snapshot(), VelmoraPendingPushState());
    }

    void legacyItemIsMigratedOnLoadWithoutWriting()
    {
        StorageRig rig;
        VelmoraPushPayload ended = incoming("e1", "old");
        ended.type = "ended";
        VelmoraPendingPushState legacy;
        legacy.pending = {ended};
        legacy.seenEventIds = {"e1"};
        legacy.terminalCallIds = QStringList{"old"};
        legacy.terminalCallKeys.reset();
        legacy.cancelledForkKeys.reset();
        rig.put(kAccount, legacy.toJson());
        rig.keychain->clearCalls();

        VelmoraPendingPushStore store(*rig.store);
        QVERIFY(store.drain(kDrain));
        QCOMPARE(*store.snapshot().terminalCallKeys, QStringList{"2:t1|3:old"});
        QCOMPARE(*store.snapshot().terminalCallIds, QStringList{});
        // The log must hold the one read and nothing else: the migrated state stays in memory and
        // loading does not write it back.
        QCOMPARE(rig.keychain->calls(), QStringList{"copy " + kAccount});
        // The old call id has become a working key: a new event for that call is turned down.
        QCOMPARE(applyTo(store, incoming("e2", "old")), VelmoraPendingPushDecision::alreadyTerminal);
    }

    void failedWritesAreDroppedAndTheNextChangeWritesAll()
    {
        StorageRig rig;
        VelmoraPendingPushStore store(*rig.store);
        // Both operations must fail, as an item may be written by updating it or by adding it.
        rig.keychain->failWith(Op::Update, storage::keychain_status::interactionNotAllowed);
        rig.keychain->failWith(Op::Add, storage::keychain_status::interactionNotAllowed);
        QCOMPARE(applyTo(store, incoming("e1", "c1")), VelmoraPendingPushDecision::accepted);
        QVERIFY(store.drain(kDrain));
        QVERIFY(!rig.item(kAccount));
        // The lost write does not undo the change in memory, where e1 is still pending.
        QCOMPARE(store.snapshot().pending.size(), 1);

        rig.keychain->clearFailures();
        QCOMPARE(applyTo(store, incoming("e2", "c2")), VelmoraPendingPushDecision::accepted);
        QVERIFY(store.drain(kDrain));
        // A write carries the whole state and not just the latest change, so e1 reaches the
        // keychain together with e2 without a retry of its own.
        QCOMPARE(VelmoraPendingPushState::fromJson(*rig.item(kAccount))->seenEventIds, (QStringList{"e1", "e2"}));
    }

    void clearDeletesBeforeReturning()
    {
        StorageRig rig;
        // Held by pointer so that it can be destroyed before the relaunched store opens the same
        // item.
        auto store = std::make_unique<VelmoraPendingPushStore>(*rig.store);
        // Twenty quick changes make it likely that writes are still waiting when clear() is
        // called. One that ran after the deletion would bring the item back.
        for (int i = 0; i < 20; ++i)
            applyTo(*store, incoming(QString("e%1").arg(i), "c"));
        store->clear();
        // No drain: every write scheduled before clear() has run, and the deletion after them.
        QVERIFY(!rig.item(kAccount));
        QCOMPARE(store->snapshot(), VelmoraPendingPushState());
        store.reset();
        VelmoraPendingPushStore relaunched(*rig.store);
        QCOMPARE(relaunched.snapshot(), VelmoraPendingPushState());
        // A later change writes a new item.
        applyTo(relaunched, incoming("e99", "c"));
        QVERIFY(relaunched.drain(kDrain));
        QVERIFY(rig.item(kAccount));
    }

    void clearIgnoresAFailedDeletion()
    {
        StorageRig rig;
        VelmoraPendingPushStore store(*rig.store);
        applyTo(store, incoming("e1", "c1"));
        // Removal fails while other operations work. clear() must still empty the state in memory
        // and not pass the failure on.
        rig.keychain->failWith(Op::Remove, storage::keychain_status::interactionNotAllowed);
        store.clear();
        QCOMPARE(store.snapshot(), VelmoraPendingPushState());
    }

    void coordinatorDefaults()
    {
        StorageRig rig;
        VelmoraPendingPushStore store(*rig.store);
        applyTo(store, incoming("e1", "c1"));
        const auto observed = incomingAttemptObservedDefault(store);
        // The identity has no linked id, so the key uses c1. A cancel for extension 201 yields a
        // fork key, takes the pending e1 away and blocks the later event for the same extension.
        observed({"c1", std::nullopt, "t1"}, "201",
                 {VelmoraIncomingAttemptTerminal::cancelled, QString("rt-1"), QString("2026-01-01T10:00:01Z")});
        QVERIFY(store.drain(kDrain));
        const VelmoraPendingPushState stored = *VelmoraPendingPushState::fromJson(*rig.item(kAccount));
        QCOMPARE(*stored.cancelledForkKeys, QStringList{"2:t1|2:c1|3:201"});
        QVERIFY(stored.pending.isEmpty());
        QCOMPARE(applyTo(store, incoming("e2", "c1")), VelmoraPendingPushDecision::alreadyTerminal);

        VelmoraDeviceAvailability availability(nullptr, *rig.store);
        rig.put("mobile-session-v1", R"({"deviceId":"d1"})");
        // The callback looks up the availability whenever it is called: the same function object
        // first allows reception, then refuses it once d1 is marked offline.
        const auto allowed = receptionAllowedDefault(availability);
        QVERIFY(allowed());
        availability.setOffline(true, "d1");
        QVERIFY(!allowed());
    }

    void concurrentChangesLeaveTheLatestStateStored()
    {
        StorageRig rig;
        VelmoraPendingPushStore store(*rig.store);
        std::vector<std::thread> threads;
        // Four threads make 25 changes each, with ids and calls that do not repeat. The total of
        // 100 stays under the limit of 128 seen ids, so a smaller count below would mean a lost
        // change.
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&store, t] {
                for (int i = 0; i < 25; ++i)
                    applyTo(store, incoming(QString("t%1-%2").arg(t).arg(i), QString("c%1-%2").arg(t).arg(i)));
            });
        }
        for (std::thread &thread : threads)
            thread.join();
        QVERIFY(store.drain(kDrain));
        const VelmoraPendingPushState state = store.snapshot();
        QCOMPARE(state.seenEventIds.size(), 100);
        // Pending events are cut to 32 as usual, and which ones remain depends on how the threads
        // interleave.
        QCOMPARE(state.pending.size(), 32);
        // Compares the stored item with the final state, which catches an older state being
        // written after a newer one.
        QCOMPARE(VelmoraPendingPushState::fromJson(*rig.item(kAccount)), std::optional<VelmoraPendingPushState>(state));
    }
};

QTEST_GUILESS_MAIN(TstPendingPushStore)
#include "tst_pending_push_store.moc"
