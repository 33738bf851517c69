// Transfers we ask of the far end through kamailio: blind (REFER with the number's URI) and
// attended (REFER with Replaces naming the other call's dialog), their outcomes from the
// NOTIFYs, and the checks of the attended transfer command.
#include "support/private_network.h"
#include "call_rig.h"

#include "support/child_process.h"

#include <QRegularExpression>
#include <QTest>

using namespace velmora::test;

namespace {

// Used as the message of failed waits, so that a timeout shows which events did arrive.
QString lines(const CallRig &rig)
{
    return rig.events.lines().join('\n');
}

// Holds or resumes the call (command 14) and waits until the transition is confirmed.
bool holdAndWait(CallRig &rig, const QString &callId, bool held)
{
    // A refused command starts no transition, so waiting for one would only run into the timeout.
    if (velmora_baresip_set_hold(rig.engine(), callId.toUtf8(), held) != 0)
        return false;
    // The cause is matched along with the state: the call was already reported active when it was
    // answered, so only local-resume tells a finished resume from that earlier event.
    return rig.waitCall(callId, held ? "held" : "active", held ? "local-hold" : "local-resume");
}

// From "<sip:a@b>;tag=x1;p=2" the first section leaves "x1;p=2" and the second "x1". A header
// without a tag gives an empty string, which callers test for.
QString tagOf(const QString &headerValue)
{
    return headerValue.section(";tag=", 1).section(';', 0, 0);
}

}  // namespace

// Every test also checks that refused commands stay local: after them the trace must hold no
// REFER.
class TstEngineTransfer : public QObject {
    Q_OBJECT
private slots:
    // Each row's far end reports its own outcome in the NOTIFY that ends the subscription.
    void blindTransfer()
    {
        struct Case {
            QString callId;
            QString frag;      // the final sipfrag status line of the far end
            QString target;
            // True: the call ends by itself with normal-clearing. False: it is reported active
            // again with transfer-failed, and the test has to hang it up.
            bool succeeds;
        };
        const std::vector<Case> cases = {
            {"xfer-ok", "200 OK", "5550198", true},
            {"xfer-refused", "503 Service Unavailable", "5550199", false},
            {"xfer-unfinished", "180 Ringing", "5550197", false},  // ended before a final status
        };
        CallRig rig;
        QString error;
        QVERIFY2(rig.start(&error), qPrintable(error));
        struct velmora_baresip *engine = rig.engine();
        // Filled in the order of cases, so peers[i] is the far end of cases[i] when the logs are
        // compared below.
        std::vector<std::unique_ptr<SippRunner>> peers;
        for (const Case &c : cases) {
            QString number;
            // startUas() fills in the number that reaches this peer, so it has to run before the
            // dial.
            peers.push_back(rig.startUas("uas_refer.xml", &number, {"frag", c.frag}));
            QVERIFY(peers.back());
            QCOMPARE(velmora_baresip_dial(engine, c.callId.toUtf8(), number.toUtf8()), 0);
        }
        // All calls are up together before the first transfer, so an outcome credited to the wrong
        // call would show in the waits below.
        for (const Case &c : cases)
            QVERIFY2(rig.waitCall(c.callId, "active"), qPrintable(lines(rig)));

        // the command's own checks
        QCOMPARE(velmora_baresip_transfer(engine, "no-such-call", "5550100"), int(VELMORA_ENOENT));
        QCOMPARE(velmora_baresip_transfer(engine, "xfer-ok", "555 0100"), int(VELMORA_EINVAL));
        QCOMPARE(velmora_baresip_transfer(engine, "xfer-ok", "555/0100"), int(VELMORA_EINVAL));
        // The 1010 characters are all digits, so only the length can be the reason, and it has a
        // result of its own.
        QCOMPARE(velmora_baresip_transfer(engine, "xfer-ok", QByteArray(1010, '5')), int(VELMORA_ENAMETOOLONG));
        // This also keeps the later count exact: the REFERs found there come from the accepted
        // transfers alone.
        QVERIFY(rig.trace.sent("REFER").isEmpty());

        for (const Case &c : cases)
            QCOMPARE(velmora_baresip_transfer(engine, c.callId.toUtf8(), c.target.toUtf8()), 0);
        for (const Case &c : cases) {
            if (c.succeeds) {
                // the far end is connected to the target: our leg ends
                QVERIFY2(rig.waitCall(c.callId, "ended", "normal-clearing"), qPrintable(lines(rig)));
            } else {
                // Waiting for "active" without the cause could be satisfied by the event from when
                // the call was answered. A failed transfer leaves the call up, hence the explicit
                // hangup.
                QVERIFY2(rig.waitCall(c.callId, "active", "transfer-failed"), qPrintable(lines(rig)));
                QCOMPARE(velmora_baresip_hangup(engine, c.callId.toUtf8()), 0);
                QVERIFY(rig.waitCall(c.callId, "ended", "normal-clearing"));
            }
        }
        // The 2 is the number of rows with succeeds false, so a new failing row changes it. The $
        // counts only events that end in this cause.
        QCOMPARE(rig.events.lines().filter(QRegularExpression("transfer-failed$")).size(), 2);

        const QStringList refers = rig.trace.sent("REFER");
        QCOMPARE(refers.size(), int(cases.size()));
        for (size_t i = 0; i < cases.size(); ++i) {
            const SippResult r = peers[i]->wait();
            QVERIFY2(r.exitCode == 0, qPrintable(sippFailure(r)));
            QCOMPARE(sippLog(r, "REFER-TO"), QStringList{QStringLiteral("REFER-TO <sip:%1@velmora.test>").arg(cases[i].target)});
        }
        // in the call's dialog
        for (const QString &refer : refers) {
            const QString callId = sipHeader(refer, "Call-ID");
            // The first message sent with this Call-ID should be the INVITE that opened the call.
            // value(0) gives an empty string when there is none, so the next check fails instead
            // of reading past the list.
            const QString invite = rig.trace.sentInCall(callId).value(0);
            QVERIFY2(invite.startsWith("INVITE "), qPrintable(refer));
            // Call-ID, our tag and the far end's tag together identify a dialog; a REFER outside
            // it would carry a new From tag or no To tag.
            QCOMPARE(tagOf(sipHeader(refer, "From")), tagOf(sipHeader(invite, "From")));
            QVERIFY(!tagOf(sipHeader(refer, "To")).isEmpty());
        }
    }

    void attendedTransfer()
    {
        CallRig rig;
        QString error;
        QVERIFY2(rig.start(&error), qPrintable(error));
        struct velmora_baresip *engine = rig.engine();
        QString held, talking;
        // The transferee receives the REFER, so it runs the scenario that reports an outcome; the
        // target just answers its call.
        auto transferee = rig.startUas("uas_refer.xml", &held, {"frag", "200 OK"});
        auto target = rig.startUas("uas_answer.xml", &talking);
        QVERIFY(transferee && target);
        QCOMPARE(velmora_baresip_dial(engine, "call-a", held.toUtf8()), 0);
        QCOMPARE(velmora_baresip_dial(engine, "call-b", talking.toUtf8()), 0);
        QVERIFY2(rig.waitCall("call-a", "active") && rig.waitCall("call-b", "active"), qPrintable(lines(rig)));

        struct Check {
            const char *name;
            const char *a;
            const char *b;
            int result;
        };
        // Neither call is on hold yet, so the rows also fix the order of the checks: the same call
        // twice gives VELMORA_EINVAL and an unknown call VELMORA_ENOENT, although the missing hold
        // alone would give VELMORA_EBUSY.
        const std::vector<Check> unsettled = {
            {"same call twice", "call-a", "call-a", VELMORA_EINVAL},
            {"unknown consultation call", "call-a", "no-such-call", VELMORA_ENOENT},
            {"unknown held call", "no-such-call", "call-b", VELMORA_ENOENT},
            {"first call not on hold", "call-a", "call-b", VELMORA_EBUSY},
        };
        for (const Check &c : unsettled)
            QVERIFY2(velmora_baresip_attended_transfer(engine, c.a, c.b) == c.result, c.name);
        QVERIFY(holdAndWait(rig, "call-a", true));
        // With A already held, B's own hold is the only reason left for the refusal that follows.
        QVERIFY(holdAndWait(rig, "call-b", true));
        QCOMPARE(velmora_baresip_attended_transfer(engine, "call-a", "call-b"), int(VELMORA_EBUSY));  // B on hold
        // Restores the one accepted combination, A on hold and B active.
        QVERIFY(holdAndWait(rig, "call-b", false));
        QVERIFY(rig.trace.sent("REFER").isEmpty());

        QCOMPARE(velmora_baresip_attended_transfer(engine, "call-a", "call-b"), 0);
        QVERIFY2(rig.waitCall("call-a", "ended", "normal-clearing"), qPrintable(lines(rig)));
        const SippResult r = transferee->wait();
        QVERIFY2(r.exitCode == 0, qPrintable(sippFailure(r)));

        // Replaces names B's dialog as the target sees it: its Call-ID, the target's tag as
        // to-tag and ours as from-tag
        QString callIdB;
        // The X-Velmora-Call-ID header links an INVITE to the engine's call id. A re-INVITE keeps
        // its dialog's Call-ID, so a later match for call-b would give the same value.
        for (const QString &invite : rig.trace.sent("INVITE")) {
            if (sipHeader(invite, "X-Velmora-Call-ID") == "call-b")
                callIdB = sipHeader(invite, "Call-ID");
        }
        QVERIFY(!callIdB.isEmpty());
        const QString ourTag = tagOf(sipHeader(rig.trace.sentInCall(callIdB).value(0), "From"));
        QString theirTag;
        for (const QString &m : rig.trace.receivedInCall(callIdB)) {
            // Other requests in the call get a 200 as well, so the CSeq method picks the answer to
            // an INVITE. Its To header carries the tag the target added.
            if (m.startsWith("SIP/2.0 200 ") && sipHeader(m, "CSeq").endsWith(" INVITE"))
                theirTag = tagOf(sipHeader(m, "To"));
        }
        QVERIFY(!ourTag.isEmpty() && !theirTag.isEmpty());
        QString escapedId = callIdB;
        escapedId.replace("@", "%40");
        // Replaces sits inside a URI, so its separators are percent-encoded: Call-ID x@h with tags
        // t and o becomes "x%40h%3Bto-tag%3Dt%3Bfrom-tag%3Do". Concatenation matters, since arg()
        // would read the %3 of %3B as a place marker.
        const QString replaces = escapedId + "%3Bto-tag%3D" + theirTag + "%3Bfrom-tag%3D" + ourTag;
        QCOMPARE(sippLog(r, "REFER-TO"), QStringList{"REFER-TO <sip:" + talking + "@velmora.test?Replaces=" + replaces + ">"});

        // B stays up
        QVERIFY(!rig.events.lines().join('\n').contains("call call-b ended"));
        // That the hangup is accepted shows B was still a live call, not just one whose end had
        // yet to be reported.
        QCOMPARE(velmora_baresip_hangup(engine, "call-b"), 0);
        QVERIFY(rig.waitCall("call-b", "ended", "normal-clearing"));
        QCOMPARE(target->wait().exitCode, 0);
    }
    // Attended transfer waits for every hold transition and refuses calls whose hold state
    // changed under the engine.
    void attendedTransferRefusesUnsettledHold()
    {
        CallRig rig;
        QString error;
        QVERIFY2(rig.start(&error), qPrintable(error));
        struct velmora_baresip *engine = rig.engine();
        QString first, second;
        auto a = rig.startUas("uas_hold_answers.xml", &first);
        auto b = rig.startUas("uas_hold_answers_late.xml", &second);
        QVERIFY(a && b);
        QCOMPARE(velmora_baresip_dial(engine, "call-a", first.toUtf8()), 0);
        QCOMPARE(velmora_baresip_dial(engine, "call-b", second.toUtf8()), 0);
        QVERIFY2(rig.waitCall("call-a", "active") && rig.waitCall("call-b", "active"), qPrintable(lines(rig)));
        // A is settled on hold first, so the next refusal can only come from B.
        QVERIFY(holdAndWait(rig, "call-a", true));

        // B's hold is answered only after 1.5 s: the transition runs meanwhile
        QCOMPARE(velmora_baresip_set_hold(engine, "call-b", true), 0);
        // set_hold returns before the far end has answered, which leaves the window tested here;
        // holdAndWait() would have closed it.
        QCOMPARE(velmora_baresip_attended_transfer(engine, "call-a", "call-b"), int(VELMORA_EBUSY));
        QVERIFY2(rig.waitCall("call-b", "held", "local-hold", 5000), qPrintable(lines(rig)));

        // A resumed by the user agent behind the engine's back
        QCOMPARE(holdCall(rig, "call-a", false), 0);
        // B is on hold by now, which alone gives VELMORA_EBUSY in attendedTransfer().
        // VELMORA_EPROTO therefore shows that A's mismatch between engine and user agent takes
        // precedence.
        QCOMPARE(velmora_baresip_attended_transfer(engine, "call-a", "call-b"), int(VELMORA_EPROTO));
        QVERIFY(rig.trace.sent("REFER").isEmpty());

        QCOMPARE(velmora_baresip_hangup(engine, "call-a"), 0);
        QCOMPARE(velmora_baresip_hangup(engine, "call-b"), 0);
        QVERIFY(rig.waitCall("call-a", "ended", "normal-clearing") && rig.waitCall("call-b", "ended", "normal-clearing"));
        // The peers are collected only after both calls have ended, and their exit codes confirm
        // that each scenario ran to its end.
        const SippResult ra = a->wait();
        QVERIFY2(ra.exitCode == 0, qPrintable(sippFailure(ra)));
        const SippResult rb = b->wait();
        QVERIFY2(rb.exitCode == 0, qPrintable(sippFailure(rb)));
    }
};

// As the class is defined in this .cpp file, its moc output has to follow on the next line.
VELMORA_ISOLATED_NETWORK_TEST_MAIN(TstEngineTransfer)
#include "tst_engine_transfer.moc"
