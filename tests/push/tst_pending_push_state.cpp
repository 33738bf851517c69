// The pending-push state's rules: decisions of apply() over sequences of events, local ends,
// bounds, the earlier format's migration and the coded form.
#include "push/pending_push_state.h"

#include <QTest>

using namespace velmora::push;
using Decision = VelmoraPendingPushDecision;

namespace {

// An event written "type:eventId:callId[:extension[:tenant[:linkedId]]]".
VelmoraPushPayload pushed(const QString &spec)
{
    // Empty parts are kept, so fields can be skipped: "ended:e1:c1:::L" gives an empty extension,
    // an empty tenant and the linked id L. Parts beyond the end of a short spec read as empty
    // strings.
    const QStringList f = spec.split(':');
    VelmoraPushPayload p;
    p.schemaVersion = "1";
    p.type = f.value(0);
    p.eventId = f.value(1);
    p.callId = f.value(2);
    p.extension = f.value(3);
    // The tenant becomes t1 both when the spec stops before it and when it is left empty to reach
    // the linked id.
    p.tenantId = f.value(4, "t1").isEmpty() ? "t1" : f.value(4, "t1");
    // Left unset rather than set to an empty string, so that the call is keyed by its call id.
    if (!f.value(5).isEmpty())
        p.linkedId = f.value(5);
    p.callerNumber = "100";
    p.occurredAt = "2026-01-01T10:00:00Z";
    return p;
}

// Turns decisions into text so that the data rows stay readable and a mismatch prints names. The
// switch has no default, which lets a compiler warn when a new decision is added.
QString decisionName(Decision d)
{
    switch (d) {
    case Decision::accepted:
        return "accepted";
    case Decision::duplicate:
        return "duplicate";
    case Decision::duplicatePending:
        return "duplicatePending";
    case Decision::alreadyTerminal:
        break;
    }
    return "alreadyTerminal";
}

// Keeps the order of the pending list, so comparisons check the sequence as well as the content.
QStringList pendingIds(const VelmoraPendingPushState &state)
{
    QStringList ids;
    for (const VelmoraPushPayload &p : state.pending)
        ids.append(p.eventId);
    return ids;
}

}  // namespace

class TstPendingPushState : public QObject {
    Q_OBJECT
private slots:
    // Each step: an event to apply, or "-id" to remove a pending event; the decisions of the
    // applied events and the pending ids at the end.
    void sequences_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("decisions");
        QTest::addColumn<QStringList>("pending");

        // Removing e1 from the pending list does not forget its id. The second copy finds e1
        // pending, and the third finds it merely seen, so it is not queued again.
        QTest::newRow("repeat while pending, then after removal")
            << QStringList{"incoming:e1:c1:201", "incoming:e1:c1:201", "-e1", "incoming:e1:c1:201"}
            << QStringList{"accepted", "duplicatePending", "duplicate"} << QStringList{};
        // The terminal event is itself queued as e1, while the late incoming event is turned down
        // and not queued.
        QTest::newRow("ended then incoming of the same call")
            << QStringList{"ended:e1:c1:", "incoming:e2:c1:201"} << QStringList{"accepted", "alreadyTerminal"}
            << QStringList{"e1"};
        // The ended event takes the pending e1 away and queues e2. When e1 returns, its id is
        // already seen, but the ended call decides first, so the answer is alreadyTerminal and not
        // duplicate.
        QTest::newRow("terminal check comes before the repeat check")
            << QStringList{"incoming:e1:c1:201", "ended:e2:c1:", "incoming:e1:c1:201"}
            << QStringList{"accepted", "accepted", "alreadyTerminal"} << QStringList{"e2"};
        // A cancel that names an extension ends one fork of the call: 201 is blocked, while 202
        // may still ring.
        QTest::newRow("fork cancel blocks its extension only")
            << QStringList{"cancelled:e1:c1:201", "incoming:e2:c1:201", "incoming:e3:c1:202"}
            << QStringList{"accepted", "alreadyTerminal", "accepted"} << QStringList{"e1", "e3"};
        QTest::newRow("cancel without extension blocks every extension")
            << QStringList{"cancelled:e1:c1:", "incoming:e2:c1:202"} << QStringList{"accepted", "alreadyTerminal"}
            << QStringList{"e1"};
        // Of the two pending forks, the one for 201 goes. The one for 202 stays, and the cancel
        // joins the list behind it.
        QTest::newRow("fork cancel removes its pending fork only")
            << QStringList{"incoming:e1:c1:201", "incoming:e2:c1:202", "cancelled:e3:c1:201"}
            << QStringList{"accepted", "accepted", "accepted"} << QStringList{"e2", "e3"};
        // Unlike a cancel, an answer ends the whole call even though it names extension 201, so
        // the fork for 202 goes too.
        QTest::newRow("answered removes every fork")
            << QStringList{"incoming:e1:c1:201", "incoming:e2:c1:202", "answered:e3:c1:201"}
            << QStringList{"accepted", "accepted", "accepted"} << QStringList{"e3"};
        // The repeat still clears pending events of its call, its own first copy included, but is
        // not queued in its place. The decision reflects that e1 was pending on arrival, so the
        // list ends up empty.
        QTest::newRow("repeated terminal removes its earlier copy")
            << QStringList{"ended:e1:c1:", "ended:e1:c1:"} << QStringList{"accepted", "duplicatePending"}
            << QStringList{};
        // The same call id under another tenant is another call, so c1 ending for t1 does not
        // block c1 for t2.
        QTest::newRow("tenants are distinct")
            << QStringList{"ended:e1:c1::t1", "incoming:e2:c1:201:t2"} << QStringList{"accepted", "accepted"}
            << QStringList{"e1", "e2"};
        // With a linked id, the call id plays no part in the key: c2 with L counts as the ended
        // call. c1 without a linked id is keyed by c1 and is therefore new.
        QTest::newRow("linked id keys the call")
            << QStringList{"ended:e1:c1:::L", "incoming:e2:c2:201::L", "incoming:e3:c1:201"}
            << QStringList{"accepted", "alreadyTerminal", "accepted"} << QStringList{"e1", "e3"};
    }

    void sequences()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, decisions);
        QFETCH(QStringList, pending);
        VelmoraPendingPushState state;
        QStringList got;
        for (const QString &step : steps) {
            // A removal yields no decision, so a row with such steps lists fewer decisions than
            // steps.
            if (step.startsWith('-'))
                state.removePending(step.mid(1));
            else
                got.append(decisionName(state.apply(pushed(step))));
        }
        QCOMPARE(got, decisions);
        QCOMPARE(pendingIds(state), pending);
    }

    void alreadyTerminalStillMarksTheEventSeen()
    {
        VelmoraPendingPushState state;
        state.apply(pushed("ended:e1:c1:"));
        QCOMPARE(state.apply(pushed("incoming:e2:c1:201")), Decision::alreadyTerminal);
        // The id is recorded although the event was rejected and never became pending.
        QVERIFY(state.seenEventIds.contains("e2"));
        QCOMPARE(pendingIds(state), QStringList{"e1"});
    }

    void bounds()
    {
        VelmoraPendingPushState state;
        // Runs 129 different calls, one more than the 128 kept, so the first call's key and event
        // id are pushed out.
        for (int i = 0; i < 129; ++i)
            state.apply(pushed(QString("ended:end%1:call%1:").arg(i)));
        QCOMPARE(state.terminalCallKeys->size(), 128);
        QCOMPARE(state.seenEventIds.size(), 128);
        QCOMPARE(state.pending.size(), 32);
        QVERIFY(!state.seenEventIds.contains("end0"));
        // The pending list holds the newest 32 of the events end0 to end128, and 129 - 32 = 97 is
        // the first one left.
        QCOMPARE(state.pending.first().eventId, QString("end97"));
        // The oldest call's key is gone: its incoming event is new again.
        QCOMPARE(state.apply(pushed("incoming:fresh:call0:201")), Decision::accepted);
        // call1 is now the oldest key still held. The accepted incoming event before it added no
        // terminal key, so nothing more was pushed out.
        QCOMPARE(state.apply(pushed("incoming:fresh2:call1:201")), Decision::alreadyTerminal);

        VelmoraPendingPushState forks;
        // Fork keys have a list and a limit of their own, so they need separate filling: 130 forks
        // leave 128.
        for (int i = 0; i < 130; ++i)
            forks.apply(pushed(QString("cancelled:f%1:c%1:201").arg(i)));
        QCOMPARE(forks.cancelledForkKeys->size(), 128);
    }

    void localTerminal_data()
    {
        QTest::addColumn<bool>("hasTenant");
        QTest::addColumn<bool>("hasEventId");
        QTest::addColumn<bool>("hasTime");
        QTest::addColumn<bool>("recorded");
        // An end seen locally is recorded when tenant, event id and time are all present. Each
        // further row takes away one of them.
        QTest::newRow("complete") << true << true << true << true;
        QTest::newRow("no tenant") << false << true << true << false;
        QTest::newRow("no event id") << true << false << true << false;
        QTest::newRow("no time") << true << true << false << false;
    }

    void localTerminal()
    {
        QFETCH(bool, hasTenant);
        QFETCH(bool, hasEventId);
        QFETCH(bool, hasTime);
        QFETCH(bool, recorded);
        VelmoraPendingPushState state;
        state.apply(pushed("incoming:e1:c1:201:t1:L"));
        VelmoraIncomingAttemptEvidence evidence{VelmoraIncomingAttemptTerminal::answered,
                                                hasEventId ? std::optional<QString>("rt-9") : std::nullopt,
                                                hasTime ? std::optional<QString>("2026-01-01T10:00:05Z") : std::nullopt};
        VelmoraIncomingCallIdentity identity{"c1", "L", hasTenant ? std::optional<QString>("t1") : std::nullopt};
        // Copied before the call so that incomplete evidence can be shown to change nothing at
        // all, the pending event included.
        const VelmoraPendingPushState before = state;
        state.recordLocalTerminal(evidence, identity, "201");
        if (!recorded) {
            QCOMPARE(state, before);
            return;
        }
        QCOMPARE(pendingIds(state), QStringList{});  // the pending incoming event of the call went too
        // Each part of a key is preceded by its length: "2:t1" is the tenant and "1:L" the linked
        // id, which takes the place of c1.
        QCOMPARE(*state.terminalCallKeys, QStringList{"2:t1|1:L"});
        // The same event arriving by push later is a repeat.
        VelmoraPushPayload later = pushed("answered:rt-9:c1:201:t1:L");
        // The local end stored rt-9 among the seen ids but queued nothing, hence duplicate and not
        // duplicatePending. The call's existing key does not turn this terminal event into
        // alreadyTerminal.
        QCOMPARE(state.apply(later), Decision::duplicate);
    }

    void legacyMigration()
    {
        VelmoraPendingPushState state;
        // The list is filled directly, since apply() would not leave the incoming e3 beside the
        // ended event of the same call.
        state.pending = {pushed("ended:e1:old1:"), pushed("cancelled:e2:old2:201"), pushed("incoming:e3:old1:201"),
                         pushed("ended:e4:other:")};
        state.terminalCallIds = QStringList{"old1", "old2"};
        // Unset, not empty: the earlier format knew call ids alone and had neither list of keys.
        state.terminalCallKeys.reset();
        state.cancelledForkKeys.reset();
        const std::optional<VelmoraPendingPushState> loaded = VelmoraPendingPushState::fromJson(state.toJson());
        QVERIFY(loaded);
        VelmoraPendingPushState migrated = *loaded;
        // Bare call ids lack the tenant and extension that a key needs, so these come from the
        // pending terminal events. old1 ended and gives a call key; old2 was cancelled for 201 and
        // gives a fork key. The call "other" is not among the old ids and gives none.
        migrated.migrateLegacyTerminalCallIds();
        QCOMPARE(*migrated.terminalCallIds, QStringList{});
        QCOMPARE(*migrated.terminalCallKeys, QStringList{"2:t1|4:old1"});
        QCOMPARE(*migrated.cancelledForkKeys, QStringList{"2:t1|4:old2|3:201"});
        // Migration converts keys and leaves the pending list as it was: e3 stays although its
        // call now has a terminal key.
        QCOMPARE(pendingIds(migrated), (QStringList{"e1", "e2", "e3", "e4"}));
    }

    void codedForm_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("valid");
        // The two lists given here are required, and the remaining fields may be absent.
        QTest::newRow("minimal") << QByteArray(R"({"pending":[],"seenEventIds":["a"]})") << true;
        QTest::newRow("no seenEventIds") << QByteArray(R"({"pending":[]})") << false;
        QTest::newRow("no pending") << QByteArray(R"({"seenEventIds":[]})") << false;
        // One element of the wrong type rejects the whole state; it is not skipped. The same goes
        // for one incomplete payload below.
        QTest::newRow("number in keys") << QByteArray(R"({"pending":[],"seenEventIds":[],"terminalCallKeys":[1]})")
                                        << false;
        QTest::newRow("bad payload") << QByteArray(R"({"pending":[{"eventId":"x"}],"seenEventIds":[]})") << false;
        QTest::newRow("not json") << QByteArray("garbage") << false;
    }

    void codedForm()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, valid);
        QCOMPARE(VelmoraPendingPushState::fromJson(json).has_value(), valid);
    }

    void codedFormRoundTrip()
    {
        VelmoraPendingPushState state;
        // The three events together fill the pending list, the seen ids, a fork key and a call
        // key, and the first carries a linked id, so the comparison covers all of these.
        state.apply(pushed("incoming:e1:c1:201:t1:L"));
        state.apply(pushed("cancelled:e2:c2:201"));
        state.apply(pushed("ended:e3:c3:"));
        QCOMPARE(VelmoraPendingPushState::fromJson(state.toJson()), std::optional<VelmoraPendingPushState>(state));
    }
};

QTEST_GUILESS_MAIN(TstPendingPushState)
#include "tst_pending_push_state.moc"
