// An offered INVITE that nobody claims is turned away 12000 ms after the offer; a claimed one
// stays. (This test waits the 12 s.)
#include "support/private_network.h"
#include "call_rig.h"

#include <QElapsedTimer>
#include <QTest>

using namespace velmora::test;

class TstEngineClaimTimeout : public QObject {
    Q_OBJECT
private slots:
    // Two calls are offered side by side and only one is claimed, so the claim is what separates
    // their outcomes.
    void unclaimedInviteIsTurnedAwayAfter12s()
    {
        CallRig rig;
        QString error;
        QVERIFY2(rig.start(&error), qPrintable(error));
        auto unclaimed = rig.startUac("uac_linked.xml", {"hdrs", "X-Velmora-Linked-ID: late-1", "from_user", "701"}, 30000);
        auto claimed = rig.startUac("uac_linked.xml", {"hdrs", "X-Velmora-Linked-ID: late-2", "from_user", "702"}, 30000);
        QVERIFY(unclaimed && claimed);
        const QString lateId = rig.events.offeredCallId("late-1", 5000);
        // Started once the offer has been seen, so it reads slightly less than the call's true
        // age; the later check therefore uses 11500, not 12000.
        QElapsedTimer sinceOffer;
        sinceOffer.start();
        const QString keptId = rig.events.offeredCallId("late-2", 5000);
        QVERIFY2(!lateId.isEmpty() && !keptId.isEmpty(), qPrintable(rig.events.lines().join('\n')));
        QCOMPARE(velmora_baresip_claim_incoming(rig.engine(), keptId.toUtf8(), "late-2"), 0);

        // This wait has to run out. It begins after the second offer and the claim, so those steps
        // must take under 500 ms: starting 600 ms after the offer, it would last until 12100 and
        // see the end.
        QVERIFY(!rig.waitCall(lateId, "ended", "normal-clearing", 11500));
        // Allows up to about 14500 ms after the offer in total.
        QVERIFY2(rig.waitCall(lateId, "ended", "normal-clearing", 3000), qPrintable(rig.events.lines().join('\n')));
        QVERIFY2(sinceOffer.elapsed() >= 11500, qPrintable(QString::number(sinceOffer.elapsed())));
        const SippResult r = unclaimed->wait();
        QVERIFY2(r.exitCode == 0, qPrintable(sippFailure(r)));
        QVERIFY(sippLog(r, "FINAL").contains("FINAL 480"));
        QVERIFY(unclaimed->messageLog().contains("SIP/2.0 480 Temporarily Unavailable"));

        // the claimed call is still ringing
        QVERIFY(!rig.events.lines().join('\n').contains("call " + keptId + " ended"));
        // Must follow the check above, since rejecting produces the very "ended" line that check
        // rules out.
        QCOMPARE(velmora_baresip_reject(rig.engine(), keptId.toUtf8()), 0);
        QVERIFY(rig.waitCall(keptId, "ended", "normal-clearing"));
        QCOMPARE(claimed->wait().exitCode, 0);
    }
};

VELMORA_ISOLATED_NETWORK_TEST_MAIN(TstEngineClaimTimeout)
#include "tst_engine_claim_timeout.moc"
