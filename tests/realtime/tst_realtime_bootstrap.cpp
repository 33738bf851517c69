// Server messages on the wire, against the service and WebSocket doubles in a network namespace
// of their own: the replay search as the subscription sets show it, a reconnect resuming from
// the last live cursor, the reconnect loop after the service changed epoch and the snapshot that
// ends it, and the bootstrap watchdog cancelled once every scope is bootstrapped.
#include "realtime_wire_rig.h"

#include "platform/uuid.h"

using namespace velmora;
using namespace velmora::realtime;
using namespace velmora::test;
using namespace std::chrono_literals;

namespace {

// Wire form of a cursor; the frame builders below share it so that ready and replay-complete
// frames name positions alike.
QJsonObject cursorObject(const QString &epoch, qint64 sequence)
{
    return QJsonObject{{"epoch", epoch}, {"sequence", sequence}};
}

// Builds the answer to one subscription. The key has to be the one the feed sent in that very set,
// so the tests read it with Rig::keyIn first; the tenant is fixed to t1, as in the other builders
// here.
QByteArray ready(const QString &key, const QString &mode, const QString &epoch, qint64 sequence,
                 const QString &reason = QString())
{
    QJsonObject m{{"type", "subscription.ready"},
                  {"subscriptionKey", key},
                  {"tenantId", "t1"},
                  {"mode", mode},
                  {"cursor", cursorObject(epoch, sequence)}};
    // The member is left out altogether when there is no reason, so a plain ready frame carries no
    // empty "reason".
    if (!reason.isEmpty())
        m.insert("reason", reason);
    return frameOf(m);
}

// Ends a replay that a ready frame in mode "replay" began; its cursor is the position the feed has
// reached once the replay is through.
QByteArray replayComplete(const QString &key, const QString &epoch, qint64 sequence)
{
    return frameOf(QJsonObject{
        {"type", "subscription.replay.complete"}, {"subscriptionKey", key}, {"cursor", cursorObject(epoch, sequence)}});
}

// A call of t1/`extension` that ended 10 s ago.
QJsonObject endedCall(const QString &id, const QString &extension = QStringLiteral("100"))
{
    // The end time is taken from the clock at each call rather than fixed, so the call is a recent
    // one whenever the test runs. The version stays 1, and the audience names the single extension
    // passed in.
    return QJsonObject{{"tenantId", "t1"},
                       {"phase", "ended"},
                       {"canonicalCallId", id},
                       {"id", id},
                       {"linkedId", "L-" + id},
                       {"audience", QJsonObject{{"extensionIds", QJsonArray{extension}}}},
                       {"timestamps",
                        QJsonObject{{"endedAt", QDateTime::currentDateTimeUtc().addSecs(-10).toString(Qt::ISODateWithMs)}}},
                       {"version", 1}};
}

// One live event. callId, eventId and the call's own ids all derive from the same argument, so
// "c1" and "c2" are two different calls with two different events. The call is built with the
// default extension, hence for t1/100.
QByteArray upsert(const QString &key, const QString &epoch, qint64 sequence, const QString &callId)
{
    return frameOf(QJsonObject{{"type", "telephony.call.upsert"},
                               {"subscriptionKey", key},
                               {"tenantId", "t1"},
                               {"epoch", epoch},
                               {"sequence", sequence},
                               {"callId", callId},
                               {"eventId", "ev-" + callId},
                               {"call", endedCall(callId)}});
}

// Full state at one sequence. Without a calls argument it moves the cursor but brings no call,
// which lets a test tell the snapshot's effect from that of the upserts after it.
QByteArray snapshot(const QString &key, const QString &epoch, qint64 sequence, const QJsonArray &calls = {})
{
    return frameOf(QJsonObject{{"type", "telephony.snapshot"},
                               {"subscriptionKey", key},
                               {"tenantId", "t1"},
                               {"epoch", epoch},
                               {"sequence", sequence},
                               {"calls", calls}});
}

QString cursorText(const std::optional<IncomingRealtimeCursor> &cursor)
{
    return cursor ? cursor->epoch + ":" + QString::number(cursor->sequence) : QStringLiteral("-");
}

// The stored cursor of t1/100, as "epoch:sequence" or "-".
QString storedCursor(const Rig &rig)
{
    // An empty store and a store without this scope both read as "-", so a test cannot tell them
    // apart by this text.
    if (!rig.storage->stored)
        return QStringLiteral("-");
    const auto &cursors = rig.storage->stored->cursors;
    // Stored cursors are filed under a digest of tenant and extension, not under the subscription
    // key, which changes with each new set.
    const auto found = cursors.find(IncomingRealtime::digestKey({"t1", "100"}));
    return found == cursors.end() ? QStringLiteral("-") : cursorText(found->second);
}

// Reads the feed's cursor in memory, where storedCursor reads the saved one. A feed that does not
// exist gives an empty string and a feed without a cursor gives "-", so waiting for a value such
// as "e1:3" also waits for the feed to appear.
QString feedCursor(const Rig &rig, const QString &extension = QStringLiteral("100"))
{
    const auto &feeds = rig.feed->feeds();
    const auto found = feeds.find(*IncomingRealtimeScope::make(QStringLiteral("t1"), extension));
    return found == feeds.end() ? QString() : cursorText(found->second.cursor);
}

}  // namespace

// Each test builds its own Rig and scripts the service through onSubscribe, which gets the
// connection, the subscription set and a running index of sets. The index goes on counting across
// reconnects, so a script can answer the first set and leave later ones alone.
class TstRealtimeBootstrap : public QObject {
    Q_OBJECT

private slots:
    // Follows the search step by step. The first set has no cursor and learns that the service
    // stands at 1000; the second tries 0 and is told it expired; the third tries the middle, (0 +
    // 1000) / 2 = 500, which replays; the fourth tries (0 + 500) / 2 = 250.
    void replaySearchOnTheWire()
    {
        Rig rig;
        rig.onSubscribe = [&rig](int c, const QJsonObject &replace, int index) {
            const QString key = Rig::keyIn(replace);
            if (index == 0)
                rig.realtime->send(c, ready(key, "snapshot", "E", 1000));
            if (index == 1)
                rig.realtime->send(c, ready(key, "snapshot", "E", 1000, "cursor_expired"));
            if (index == 2) {
                rig.realtime->send(c, ready(key, "replay", "E", 500));
                rig.realtime->send(c, replayComplete(key, "E", 1000));
            }
        };
        rig.connectForeground();
        // The script has no answer for index 3, so the search stops at the fourth set and the
        // state checked below holds still.
        QTRY_COMPARE_WITH_TIMEOUT(rig.replaces.size(), 4, 5000);
        QStringList resumes;
        QStringList keys;
        QList<qint64> generations;
        for (const QJsonObject &replace : rig.replaces) {
            resumes.append(Rig::resumeIn(replace));
            keys.append(Rig::keyIn(replace));
            generations.append(replace.value("generation").toInteger());
        }
        QCOMPARE(resumes, (QStringList{"-", "E:0", "E:500", "E:250"}));
        QCOMPARE(generations, (QList<qint64>{1, 2, 3, 4}));
        keys.removeDuplicates();
        // Four keys remain after dropping duplicates only if each set used a new one, which keeps
        // a late answer to an old set apart from the current one.
        QCOMPARE(keys.size(), 4);
        QCOMPARE(feedLines(rig.capture, "incoming.realtime.replay-search"),
                 (QStringList{"incoming.realtime.replay-search sequence=0", "incoming.realtime.replay-search sequence=500",
                              "incoming.realtime.replay-search sequence=250"}));
        // All on one connection, which stays open.
        QCOMPARE(rig.realtime->connectionCount(), 1);
        QVERIFY(rig.realtime->isOpen(0));
        // The fourth set is still unanswered, so the replay that worked from 500 has not made the
        // feed ready.
        QVERIFY(!rig.feed->feeds().begin()->second.ready);
        // 500 replayed, so it is the upper bound of the search; the next probe lies below it.
        QCOMPARE(rig.feed->feeds().begin()->second.replaySearchHigh, std::optional<qint64>(500));
    }

    // Brings the feed to e1:3, ends the connection from the service's side and checks what the
    // next subscription asks for.
    void reconnectResumesFromTheLastLiveCursor()
    {
        Rig rig;
        rig.onSubscribe = [&rig](int c, const QJsonObject &replace, int index) {
            const QString key = Rig::keyIn(replace);
            // The second set gets no answer: the test looks at the request alone, and an answer
            // could move the cursor.
            if (index != 0)
                return;
            rig.realtime->send(c, ready(key, "snapshot", "e1", 0));
            rig.realtime->send(c, snapshot(key, "e1", 1));
            rig.realtime->send(c, upsert(key, "e1", 2, "c1"));
            rig.realtime->send(c, upsert(key, "e1", 3, "c2"));
        };
        rig.connectForeground();
        QTRY_COMPARE_WITH_TIMEOUT(feedCursor(rig), QStringLiteral("e1:3"), 5000);
        QVERIFY(rig.feed->feeds().begin()->second.bootstrapped);
        // One entry for each upsert; the snapshot was empty and published nothing.
        QCOMPARE(rig.published, (QStringList{"100", "100"}));
        QCOMPARE(storedCursor(rig), QStringLiteral("e1:3"));
        QCOMPARE(rig.storage->stored->ends.size(), std::size_t(2));
        // The snapshot and the two upserts; the ready frame is not counted as data.
        QCOMPARE(feedLines(rig.capture, "incoming.realtime.data").size(), 3);

        const qint64 generation = rig.replaces.last().value("generation").toInteger();
        // 1000 is the normal close code, yet the feed treats a close it did not ask for as a lost
        // connection and connects again.
        rig.realtime->close(0, 1000);
        QTRY_COMPARE_WITH_TIMEOUT(rig.replaces.size(), 2, 5000);
        // The generation belongs to the feed, not to the connection, so it goes on from its last
        // value instead of starting again at 1.
        QCOMPARE(rig.replaces.at(1).value("generation").toInteger(), generation + 1);
        QCOMPARE(Rig::resumeIn(rig.replaces.at(1)), QStringLiteral("e1:3"));
        QVERIFY(Rig::keyIn(rig.replaces.at(1)) != Rig::keyIn(rig.replaces.at(0)));
        QCOMPARE(rig.realtime->connectionCount(), 2);
    }

    // The service moved to epoch e2 and answers the stored cursor (e1, 10) with a replay in e2:
    // the first live upsert of e2 fails the connection, and every reconnect asks again from
    // (e1, 10). Only a snapshot in e2 moves the cursor and ends the loop.
    void epochChangeLoopEndsWithANewEpochSnapshot()
    {
        Rig rig;
        // Shortens the pauses between attempts, since the loop below goes through three of them.
        rig.scale = 10;
        IncomingRealtimeCheckpoint stored;
        // The checkpoint has to carry the session the rig signs in with, or the feed would not
        // resume from it.
        stored.sessionId = testSessionId();
        stored.cursors[IncomingRealtime::digestKey({"t1", "100"})] = IncomingRealtimeCursor{"e1", 10};
        rig.storage->stored = stored;
        const int looping = 3;
        rig.onSubscribe = [&rig](int c, const QJsonObject &replace, int index) {
            const QString key = Rig::keyIn(replace);
            rig.realtime->send(c, ready(key, "replay", "e2", 0));
            // From index 3 on, the snapshot at 12 goes out ahead of the upsert at 13. The order
            // matters: it puts the feed in epoch e2, so that the upsert which failed three times
            // is now accepted.
            if (index >= looping)
                rig.realtime->send(c, snapshot(key, "e2", 12, QJsonArray{endedCall("c7")}));
            rig.realtime->send(c, upsert(key, "e2", 13, "c8"));
        };
        rig.connectForeground();
        QTRY_COMPARE_WITH_TIMEOUT(feedCursor(rig), QStringLiteral("e2:13"), 15000);
        // Three failing rounds and the one that succeeds, each with one set on a connection of its
        // own; set i therefore belongs to connection i below.
        QCOMPARE(rig.replaces.size(), looping + 1);
        for (int i = 0; i < looping; ++i) {
            QCOMPARE(Rig::resumeIn(rig.replaces.at(i)), QStringLiteral("e1:10"));
            QVERIFY(rig.realtime->waitForClosed(i));
            QCOMPARE(rig.realtime->closeCode(i), std::optional<int>(1000));
        }
        // Even the round that succeeds asks from e1:10, because the failed ones left the cursor
        // untouched.
        QCOMPARE(Rig::resumeIn(rig.replaces.at(looping)), QStringLiteral("e1:10"));
        QCOMPARE(rig.unavailable.size(), looping);
        QCOMPARE(feedLines(rig.capture, "incoming.realtime.unavailable").size(), looping);
        // The failing upserts recorded nothing; the snapshot and the upsert after it did.
        QCOMPARE(rig.published, (QStringList{"100", "100"}));
        QVERIFY(rig.realtime->isOpen(looping));
        QCOMPARE(storedCursor(rig), QStringLiteral("e2:13"));

        // The next connection resumes in the new epoch.
        rig.onSubscribe = {};
        // The script was emptied beforehand, so the fifth set stays unanswered and its resume
        // point is all that counts.
        rig.realtime->close(looping, 1000);
        QTRY_COMPARE_WITH_TIMEOUT(rig.replaces.size(), looping + 2, 5000);
        QCOMPARE(Rig::resumeIn(rig.replaces.last()), QStringLiteral("e2:13"));
    }

    void watchdogCancelledOnceEveryScopeIsBootstrapped_data()
    {
        QTest::addColumn<bool>("both");
        QTest::newRow("both scopes bootstrapped") << true;
        QTest::newRow("one of two bootstrapped") << false;
    }

    // Runs past the watchdog's time with both scopes bootstrapped, or with t1/200 left in the
    // middle of its replay. The connection must survive the first case and be closed in the
    // second.
    void watchdogCancelledOnceEveryScopeIsBootstrapped()
    {
        QFETCH(bool, both);
        Rig rig;
        rig.onSubscribe = [&rig, both](int c, const QJsonObject &replace, int index) {
            // In the unfinished case the feed may reconnect and subscribe again; those sets are
            // ignored so that they add no bootstrap-complete records.
            if (index != 0)
                return;
            const QString own = Rig::keyIn(replace);
            const QString watched = Rig::keyIn(replace, QStringLiteral("200"));
            // t1/100 by a snapshot, t1/200 by a replay.
            rig.realtime->send(c, ready(own, "snapshot", "e1", 0));
            rig.realtime->send(c, snapshot(own, "e1", 1));
            rig.realtime->send(c, ready(watched, "replay", "e1", 5));
            if (both)
                rig.realtime->send(c, replayComplete(watched, "e1", 6));
        };
        // Watched before connecting, so the first set already holds both scopes and the script
        // finds a key for 200.
        rig.feed->watch(uuid::generate(), QStringLiteral("t1"), QStringLiteral("200"));
        rig.connectForeground();
        QVERIFY(rig.realtime->waitForConnections(1));
        // Waits until the expected bootstraps are on record, so that the long wait below judges
        // the watchdog and not a slow start.
        QTRY_VERIFY_WITH_TIMEOUT(feedLines(rig.capture, "incoming.realtime.bootstrap-complete").size() == (both ? 2 : 1),
                                 5000);
        // Longer than the roughly 8 s the watchdog allows. With both scopes done the wait runs its
        // full length and returns false.
        const bool closed = rig.realtime->waitForClosed(0, 9500ms);
        QCOMPARE(closed, !both);
        if (both) {
            QCOMPARE(rig.realtime->connectionCount(), 1);
            // The replay-complete frame moved the cursor from the 5 of the ready frame to 6.
            QCOMPARE(feedCursor(rig, QStringLiteral("200")), QStringLiteral("e1:6"));
            QCOMPARE(feedLines(rig.capture, "incoming.realtime.bootstrap-complete"),
                     (QStringList{"incoming.realtime.bootstrap-complete mode=snapshot",
                                  "incoming.realtime.bootstrap-complete mode=replay"}));
        }
    }
};

// Supplies main and runs the class in its own network namespace. The moc include has to follow
// because the Q_OBJECT class is declared in a source file.
VELMORA_PRIVATE_NETWORK_TEST_MAIN(TstRealtimeBootstrap)
#include "tst_realtime_bootstrap.moc"
