// The coordinator's lifecycle checks against the service and WebSocket doubles, in a network
// namespace of their own: a ringing call admitted for t1/100 is watched on the feed, and an
// ended call the server sends live for that scope cancels it; an end too old does nothing.
#include "coordinator_rig.h"

#include "../realtime/realtime_wire_rig.h"
#include "support/private_network.h"

using namespace std::chrono_literals;
using velmora::realtime::IncomingRealtime;
using velmora::realtime::IncomingRealtimeEnd;
using velmora::realtime::IncomingRealtimeScope;
using velmora::telephony::VelmoraCallCoordinator;
using velmora::telephony::VelmoraCallRecord;
using velmora::telephony::VelmoraCoordinatorLockGuard;
using velmora::telephony::VelmoraIncomingAttemptEvidence;
using velmora::telephony::VelmoraIncomingCallIdentity;
using velmora::test::frameOf;
using velmora::test::Rig;

namespace {

// Builds the cursor for the ready frame, here epoch e1 at sequence 0. The snapshot follows at 1
// and the live upsert at 2, both in e1, so the three frames form one unbroken run; a different
// epoch or a gap would test something other than a live end.
QJsonObject cursorObject(const QString &epoch, qint64 sequence)
{
    return QJsonObject{{"epoch", epoch}, {"sequence", sequence}};
}

// An upsert of call C (linked L) of t1, ended at `endedAt`, for the audience t1-100.
QByteArray endedUpsert(const QString &key, qint64 sequence, const QString &endedAt)
{
    // The canonical id and the id are both C while the linked id is L. The test relies on that
    // difference twice: the coordinator's identity must carry L as its central id, and the stored
    // end must hold one digest made with C and another made with L.
    const QJsonObject call{{"tenantId", "t1"},
                           {"phase", "ended"},
                           {"canonicalCallId", "C"},
                           {"id", "C"},
                           {"linkedId", "L"},
                           {"audience", QJsonObject{{"extensionIds", QJsonArray{"t1-100"}}}},
                           {"timestamps", QJsonObject{{"endedAt", endedAt}}},
                           {"version", 3}};
    return frameOf(QJsonObject{{"type", "telephony.call.upsert"},
                               {"subscriptionKey", key},
                               {"tenantId", "t1"},
                               {"epoch", "e1"},
                               {"sequence", sequence},
                               {"callId", "C"},
                               {"eventId", "ev-C-ended"},
                               {"call", call}});
}

}  // namespace

class TstLifecycleChecksWire : public QObject {
    Q_OBJECT

private slots:
    void liveEndOnTheWire_data()
    {
        QTest::addColumn<int>("age");
        QTest::addColumn<bool>("cancels");
        QTest::newRow("ended now") << 0 << true;
        // The two rows pin one end that is taken and one, 181 s old, that is already too old. They
        // do not fix the exact limit between them.
        QTest::newRow("ended 181 s ago") << 181 << false;
    }

    // Drives one end from the server double through the real feed into a real coordinator. The
    // feed is bootstrapped with an empty snapshot, the upsert is sent, and then what the
    // coordinator's hooks recorded is compared with what the feed published and stored.
    void liveEndOnTheWire()
    {
        QFETCH(int, age);
        QFETCH(bool, cancels);
        Rig wire;
        IncomingRealtime &feed = *wire.feed;
        const IncomingRealtimeScope scope = *IncomingRealtimeScope::make(QStringLiteral("t1"), QStringLiteral("100"));
        // The scope-ended notification, as the shared feed posts it.
        wire.onPublished = [&feed](const IncomingRealtimeScope &published) {
            // The feed is the sender, and the tenant and extension travel as values, so a listener
            // can tell which scope ended without touching the feed's state.
            velmora::NotificationCenter::defaultCenter().post(
                QString::fromLatin1(VelmoraCallCoordinator::incomingRealtimeEndedNotification), &feed,
                QVariantMap{{"tenant", published.tenant()}, {"extensionNumber", published.extensionNumber()}});
        };
        // Filled in when the feed subscribes and read again when the test sends the upsert. It
        // lives outside the handler because the server's frames must carry the key the feed itself
        // chose.
        QString subscriptionKey;
        wire.onSubscribe = [&wire, &subscriptionKey](int c, const QJsonObject &replace, int index) {
            // Only the first subscription is answered, so a later one cannot replay the snapshot
            // and overwrite the key used for the upsert.
            if (index != 0)
                return;
            subscriptionKey = Rig::keyIn(replace);
            wire.realtime->send(c, frameOf(QJsonObject{{"type", "subscription.ready"},
                                                       {"subscriptionKey", subscriptionKey},
                                                       {"tenantId", "t1"},
                                                       {"mode", "snapshot"},
                                                       {"cursor", cursorObject("e1", 0)}}));
            // The snapshot lists no calls, so the end can reach the coordinator only through the
            // live upsert at sequence 2.
            wire.realtime->send(c, frameOf(QJsonObject{{"type", "telephony.snapshot"},
                                                       {"subscriptionKey", subscriptionKey},
                                                       {"tenantId", "t1"},
                                                       {"epoch", "e1"},
                                                       {"sequence", 1},
                                                       {"calls", QJsonArray{}}}));
        };
        feed.setForeground(false);

        // Declared after the wire rig: the coordinator goes first and unwatches a live feed.
        velmora::telephony::test::CoordinatorRig base;
        QStringList cancelled;  // "callId cause announce"
        QStringList observed;   // "callId extension terminal eventId"
        QStringList other;      // any other call-flow entry reached
        VelmoraCallCoordinator &c = *base.coordinator;
        // With no path source the coordinator gets no network reports, and path changes cannot add
        // steps to this test.
        c.injected.makeSignallingPathSource = nullptr;
        c.injected.checkIncomingTerminal = [&feed](VelmoraIncomingCallIdentity identity, QString extension) {
            return feed.incomingAttemptEvidence(identity, extension);
        };
        // The coordinator chooses the watch id and hands the same one to the unwatch hook below.
        // The feed is keyed by that id, so both hooks must pass it on unchanged.
        c.injected.watchIncomingRealtime = [&feed](const VelmoraIncomingCallIdentity &identity,
                                                   const QString &extension, const QUuid &watchId) {
            feed.watch(watchId, identity.tenantId, extension);
        };
        c.injected.unwatchIncomingRealtime = [&feed](const QUuid &watchId) { feed.unwatch(watchId); };
        c.injected.incomingAttemptObserved = [&observed](const VelmoraIncomingCallIdentity &identity,
                                                         const QString &extension,
                                                         const VelmoraIncomingAttemptEvidence &evidence) {
            observed << QStringLiteral("%1 %2 %3 %4")
                            .arg(identity.callId, extension, velmora::realtime::terminalName(evidence.terminal),
                                 evidence.eventId.value_or("-"));
        };
        c.incomingLifecycleFlows.cancelIncomingCall = [&cancelled](const QString &callId,
                                                                   const std::optional<VelmoraIncomingCallIdentity> &identity,
                                                                   const QString &cause, bool announce) {
            // A failed QVERIFY returns from this lambda only. The cancel is then not recorded, so
            // a wrong identity also shows up as an empty list in the comparison further down.
            QVERIFY(identity && identity->callId == callId && identity->centralCallId == QStringLiteral("L"));
            cancelled << QStringLiteral("%1 %2 %3").arg(callId, cause, announce ? "true" : "false");
        };
        // Failing the call or restarting its checks would be a wrong reaction to either row, so
        // both are recorded in one list that must stay empty.
        c.incomingLifecycleFlows.failIncomingCall = [&other](const VelmoraCallRecord &record, const QString &cause) {
            other << "fail " + record.callId + ' ' + cause;
        };
        c.incomingLifecycleFlows.startIncomingLifecycleChecks = [&other](const VelmoraCallRecord &record) {
            other << "restart " + record.callId;
        };
        c.start();

        VelmoraCallRecord offered = velmora::telephony::test::testRecord("C");
        offered.tenantId = QStringLiteral("t1");
        offered.to = QStringLiteral("100");
        offered.centralCallId = QStringLiteral("L");
        VelmoraCallRecord record;
        {
            // Admission needs proof that the lock is held, while starting the checks takes no such
            // proof. The scope therefore closes, and the lock is released, before the checks
            // begin.
            VelmoraCoordinatorLockGuard guard(c.lock());
            record = c.admitIncomingCall(guard.held(), offered.callId, offered);
        }
        c.startIncomingLifecycleChecks(record);
        QCOMPARE(feed.watches().size(), std::size_t(1));
        // The scope is looked up with count first because at() throws when the key is missing.
        // Waiting for the bootstrap makes sure the upsert arrives as a live change and not ahead
        // of the snapshot.
        QTRY_VERIFY_WITH_TIMEOUT(feed.feeds().count(scope) && feed.feeds().at(scope).bootstrapped, 5000);
        QVERIFY(feed.authenticatedConnection());

        // Kept as text because the stored end is later compared with exactly this string,
        // milliseconds included.
        const QString endedAt = QDateTime::currentDateTimeUtc().addSecs(-age).toString(Qt::ISODateWithMs);
        wire.realtime->send(0, endedUpsert(subscriptionKey, 2, endedAt));
        // The upsert was taken: the cursor moved past it.
        QTRY_VERIFY_WITH_TIMEOUT(feed.feeds().at(scope).cursor && feed.feeds().at(scope).cursor->sequence == 2, 2000);
        if (cancels)
            QTRY_VERIFY_WITH_TIMEOUT(!cancelled.isEmpty(), 2000);
        // Leaves time for a second cancel, or for an unwanted first one in the old-end row, before
        // the lists are compared. Without the pause the negative row could pass merely by looking
        // too early.
        QTest::qWait(100);

        const QString eventId = QStringLiteral("realtime-end:") + IncomingRealtime::digestKey({"ev-C-ended"});
        QCOMPARE(cancelled, cancels ? QStringList{"C ended true"} : QStringList());
        QCOMPARE(observed, cancels ? QStringList{"C 100 ended " + eventId} : QStringList());
        QCOMPARE(other, QStringList());
        QCOMPARE(wire.published, cancels ? QStringList{"100"} : QStringList());
        if (cancels) {
            // The two digests differ only in their third part, C against L, so the end can be
            // matched by the call's own id or by its linked id.
            const IncomingRealtimeEnd end{IncomingRealtime::digestKey({"t1", "C", "C", "100"}), eventId, endedAt,
                                          IncomingRealtime::digestKey({"t1", "C", "L", "100"})};
            QTRY_VERIFY_WITH_TIMEOUT(wire.storage->stored && !wire.storage->stored->ends.empty(), 2000);
            QCOMPARE(wire.storage->stored->ends, std::vector<IncomingRealtimeEnd>{end});
        } else {
            // Storage may never have been written or may hold a state without ends; both mean that
            // the old end was not kept.
            QVERIFY(!wire.storage->stored || wire.storage->stored->ends.empty());
        }
        QVERIFY(wire.realtime->isOpen(0));
    }
};

VELMORA_PRIVATE_NETWORK_TEST_MAIN(TstLifecycleChecksWire)
#include "tst_lifecycle_checks_wire.moc"
