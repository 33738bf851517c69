// How calls end, through kamailio to sipp: a failure without a final response (proxy down, an
// answer without our codec) is reported failed with its cause, never as a normal hang-up; a
// claim never binds a call we placed; an entry freed meanwhile is not found again.
#include "support/private_network.h"
#include "call_rig.h"

#include "engine/velmora_baresip_context.h"
#include "support/child_process.h"

#include <QTest>

using namespace velmora::test;

namespace {

QString lines(const CallRig &rig)
{
    return rig.events.lines().join('\n');
}

// The call's reports, "WORD CAUSE".
QStringList reports(const CallRig &rig, const QString &callId)
{
    const QString prefix = "call " + callId + " ";
    QStringList out;
    for (const QString &line : rig.events.lines()) {
        if (line.startsWith(prefix))
            out.append(line.mid(prefix.size()));
    }
    return out;
}

}  // namespace

class TstEngineCallFailures : public QObject {
    Q_OBJECT
private slots:
    void farEndDecidesTheEnd_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<QString>("end");
        QTest::addColumn<bool>("byeSent");
        QTest::newRow("486") << "uas_busy.xml" << "failed sip-486" << false;
        QTest::newRow("BYE of the far end") << "uas_hangs_up.xml" << "ended normal-clearing" << false;
        // the answer is acknowledged, then ended with our BYE
        QTest::newRow("answer with PCMU only") << "uas_pcmu_only.xml" << "failed media-negotiation-failed" << true;
    }

    void farEndDecidesTheEnd()
    {
        QFETCH(QString, scenario);
        QFETCH(QString, end);
        QFETCH(bool, byeSent);
        CallRig rig;
        QString error;
        QVERIFY2(rig.start(&error), qPrintable(error));
        QString number;
        auto uas = rig.startUas(scenario, &number);
        QVERIFY(uas);
        QCOMPARE(velmora_baresip_dial(rig.engine(), "end-1", number.toUtf8()), 0);
        const SippResult r = uas->wait();
        QVERIFY2(r.exitCode == 0, qPrintable(sippFailure(r)));
        QVERIFY2(rig.events.waitFor("call end-1 " + end, 5000), qPrintable(lines(rig)));
        // reported once, and its end is the last report
        const QStringList got = reports(rig, "end-1");
        QCOMPARE(got.last(), end);
        QCOMPARE(got.filter(QRegularExpression("^(ended|failed) ")).size(), 1);
        QCOMPARE(sippLog(r, "BYE").size(), byeSent ? 1 : 0);
        QCOMPARE(velmora_baresip_hangup(rig.engine(), "end-1"), 0);
    }

    // With the proxy gone the INVITE cannot leave: failed with a cause, well within the
    // transaction timeout.
    void dialWithTheProxyDownFails()
    {
        CallRig rig;
        QString error;
        QVERIFY2(rig.start(&error), qPrintable(error));
        rig.kamailio.stop();
        QVERIFY2(rig.events.waitFor("reg error register-failed", 5000), qPrintable(lines(rig)));
        QCOMPARE(velmora_baresip_dial(rig.engine(), "down-1", "5550100"), 0);
        QVERIFY2(rig.events.waitForPrefix("call down-1 failed ", 32000) == "call down-1 failed transport-error",
                 qPrintable(lines(rig)));
        QCOMPARE(reports(rig, "down-1"), QStringList({"dialing -", "failed transport-error"}));
        QCOMPARE(velmora_baresip_hangup(rig.engine(), "down-1"), 0);
    }

    // A claim with the id of a call we placed would bind a linked id to it and report it as
    // incoming: refused, and the call goes on as it was.
    void claimOfAnOutgoingCallIsRefused()
    {
        CallRig rig;
        QString error;
        QVERIFY2(rig.start(&error), qPrintable(error));
        QString number;
        auto uas = rig.startUas("uas_rings.xml", &number);
        QVERIFY(uas);
        QCOMPARE(velmora_baresip_dial(rig.engine(), "placed-1", number.toUtf8()), 0);
        QVERIFY2(rig.waitCall("placed-1", "ringing"), qPrintable(lines(rig)));
        QCOMPARE(velmora_baresip_claim_incoming(rig.engine(), "placed-1", "linked-1"), int(VELMORA_EEXIST));
        QCOMPARE(velmora_baresip_claim_incoming(rig.engine(), "placed-1", "linked-1"), int(VELMORA_EEXIST));
        // the call is still ours to end, and nothing bound the linked id
        QCOMPARE(velmora_baresip_fail_outgoing_network_change(rig.engine(), "placed-1"), 0);
        QVERIFY2(rig.waitCall("placed-1", "ended", "normal-clearing"), qPrintable(lines(rig)));
        QCOMPARE(reports(rig, "placed-1"), QStringList({"dialing -", "ringing -", "failed outgoing-network-change-timeout",
                                                        "ended normal-clearing"}));
        QCOMPARE(velmora_baresip_claim_incoming(rig.engine(), "other-id", "linked-1"), int(VELMORA_ENOENT));
        QCOMPARE(uas->wait().exitCode, 0);
    }

    // Code that called into the user agent looks its entry up again by generation: an entry
    // made at the freed one's address is not taken for it.
    void aFreedEntryIsNotFoundAgain()
    {
        EngineEvents events;
        SipTrace trace;
        EngineGuard guard(startEngine(&events));
        QVERIFY(guard.get());
        bool firstFound = false, freedFound = true, secondFound = false, distinct = false;
        onSipThread(trace, guard.get(), [&] {
            struct velmora_baresip *engine = guard.get();
            struct velmora_baresip_call *first = velmora_baresip_call_new(engine);
            if (!first)
                return;
            const uint64_t generation = first->generation;
            firstFound = velmora_baresip_call_of_generation(engine, generation) == first;
            velmora_baresip_call_free(engine, first);
            struct velmora_baresip_call *second = velmora_baresip_call_new(engine);  // often at the same address
            if (!second)
                return;
            freedFound = velmora_baresip_call_of_generation(engine, generation) != nullptr;
            secondFound = velmora_baresip_call_of_generation(engine, second->generation) == second;
            distinct = second->generation != generation && second->generation != 0;
            velmora_baresip_call_free(engine, second);
        });
        QVERIFY(firstFound);
        QVERIFY(!freedFound);
        QVERIFY(secondFound);
        QVERIFY(distinct);
    }
};

VELMORA_ISOLATED_NETWORK_TEST_MAIN(TstEngineCallFailures)
#include "tst_engine_call_failures.moc"
