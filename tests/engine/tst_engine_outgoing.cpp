// Outgoing calls through kamailio to sipp: dialling, the INVITE's headers and SDP, the call
// states, the far end's refusal and hang-up, giving a call up after a network change (with the
// dialog captured for remote cleanup), the call limit, DTMF, mute and hold's re-INVITE.
#include "support/private_network.h"
#include "call_rig.h"

#include "engine/cleanup/fake_request_layer.h"
#include "engine/ua/agent.h"
#include "engine/ua/re_clock.h"
#include "engine/engine_log.h"
#include "platform/log.h"
#include "support/child_process.h"

#include <QRegularExpression>
#include <QSet>
#include <QTest>

using namespace velmora::test;

namespace {

// The events so far on separate lines, handed to the QVERIFY2 checks so that a failed wait shows
// which states the call did reach.
QString lines(const CallRig &rig)
{
    return rig.events.lines().join('\n');
}

// The Call-IDs of the INVITEs sent, in order, each once.
QStringList inviteDialogs(const SipTrace &trace)
{
    // A repeat with credentials or a re-INVITE keeps its Call-ID, so counting messages would
    // overstate the calls. One call that sent two INVITEs adds one entry here.
    QStringList ids;
    for (const QString &m : trace.sent("INVITE")) {
        const QString id = sipHeader(m, "Call-ID");
        if (!ids.contains(id))
            ids.append(id);
    }
    return ids;
}

QString body(const QString &message)
{
    // The 4 steps over the blank line's own CRLF CRLF. The message must contain that separator:
    // indexOf gives -1 without it, and the result would then start at index 3 of the message
    // itself.
    return message.mid(message.indexOf("\r\n\r\n") + 4);
}

}  // namespace

// Each test builds its own CallRig, so its event list and SIP trace belong to that test alone.
// That is what lets the tests compare whole event lists and absolute message counts.
class TstEngineOutgoing : public QObject {
    Q_OBJECT
private slots:
    // The engine's lines go to the application log, where the captures see them.
    void initTestCase() { velmora::engine::setLogSink(&velmora::log::write); }

    // One call is taken through its whole life, and the order matters: the first INVITEs are
    // copied before hold adds another, and the dialog is read while the call still exists, to be
    // compared with the BYE afterwards.
    void dialPlacesTheCall()
    {
        CallRig rig;
        // Created before dialling so that the audio start of this call is recorded. Without an
        // argument the probe's lines stay out of rig.events, which is why the full event list
        // below has no media entries.
        MediaProbe media;
        QString error;
        QVERIFY2(rig.start(&error), qPrintable(error));
        struct velmora_baresip *engine = rig.engine();
        QString number;
        auto uas = rig.startUas("uas_answer.xml", &number);
        QVERIFY(uas);

        QCOMPARE(velmora_baresip_dial(engine, "out-1", number.toUtf8()), 0);
        // There is no wait here, so the event must have been delivered from inside the dial call.
        // value(0) gives an empty string if the list is empty, which fails the comparison instead
        // of reading out of range.
        QCOMPARE(rig.events.lines().value(0), QStringLiteral("call out-1 dialing -"));  // before it returned
        QVERIFY2(rig.waitCall("out-1", "active"), qPrintable(lines(rig)));
        QCOMPARE(rig.events.lines(), QStringList({"call out-1 dialing -", "call out-1 ringing -", "call out-1 active -"}));
        // a call id in use is refused and sends nothing
        QCOMPARE(velmora_baresip_dial(engine, "out-1", number.toUtf8()), int(VELMORA_EEXIST));

        // the INVITE (and its authenticated repeat) carries the call id and offers PCMA and
        // telephone-event 101 only, on a port that is really bound
        const QStringList invites = rig.trace.sent("INVITE");
        // Two is the first INVITE plus its authenticated repeat. A third would mean that the
        // refused second dial had reached the wire.
        QCOMPARE(invites.size(), 2);
        for (const QString &invite : invites) {
            QVERIFY2(invite.startsWith(QStringLiteral("INVITE sip:%1@velmora.test SIP/2.0\r\n").arg(number)), qPrintable(invite));
            QCOMPARE(sipHeader(invite, "X-Velmora-Call-ID"), QStringLiteral("out-1"));
            QCOMPARE(sipHeader(invite, "Content-Type"), QStringLiteral("application/sdp"));
            const QString sdp = body(invite);
            // The line end right after "8 101" makes the match fail if a further payload type is
            // offered. The captured digits are the local audio port, checked next against the
            // sockets actually bound.
            const QRegularExpressionMatch m = QRegularExpression(R"(\r\nm=audio (\d+) RTP/AVP 8 101\r\n)").match(sdp);
            QVERIFY2(m.hasMatch(), qPrintable(sdp));
            QVERIFY(udpBound(m.captured(1).toUShort()));
            // The count closes the gap left by the contains checks below: they prove that both
            // mappings are there, this proves that no third one is.
            QCOMPARE(sdp.count("a=rtpmap:"), 2);
            QVERIFY(sdp.contains("\r\na=rtpmap:8 PCMA/8000\r\n"));
            QVERIFY(sdp.contains("\r\na=rtpmap:101 telephone-event/8000\r\n"));
            QVERIFY(sdp.contains("\r\na=fmtp:101 0-15\r\n"));
            QVERIFY(sdp.contains("\r\na=ptime:20\r\n"));
        }
        QVERIFY(media.lines().contains("start"));

        // DTMF: checked before anything is sent, upper case, one release at the end
        struct Dtmf {
            const char *digits;
            int result;
            QStringList keys;
        };
        // Rows are input, return code and the exact key events. In "1x" the leading 1 is valid,
        // yet no key is expected, so one bad character rejects the whole string. An empty string
        // is accepted and still produces the release.
        const std::vector<Dtmf> dtmf = {
            {"12#", 0, {"key 1", "key 2", "key #", "key release"}},
            {"a", 0, {"key A", "key release"}},
            {"dB*0", 0, {"key D", "key B", "key *", "key 0", "key release"}},
            {"", 0, {"key release"}},
            {"1x", VELMORA_EINVAL, {}},
            {"1 2", VELMORA_EINVAL, {}},
        };
        for (const Dtmf &d : dtmf) {
            // Each row is compared with the full key list, so keys left from the row before would
            // break it.
            media.clear();
            QVERIFY2(velmora_baresip_send_dtmf(engine, "out-1", d.digits) == d.result, d.digits);
            QVERIFY2(media.keys() == d.keys, qPrintable(QStringLiteral("%1: %2").arg(d.digits, media.keys().join(','))));
        }
        QCOMPARE(velmora_baresip_send_dtmf(engine, "no-such-call", "1"), int(VELMORA_ENOENT));

        media.clear();
        QCOMPARE(velmora_baresip_set_mute(engine, "out-1", true), 0);
        QCOMPARE(velmora_baresip_set_mute(engine, "out-1", false), 0);
        QCOMPARE(media.lines(), QStringList({"mute 1", "mute 0"}));

        // hold's re-INVITE: offers sendonly, stops our audio, and carries no call id header
        media.clear();
        // The call's set-up has already left ACKs in the trace, so the wait is for the count to
        // grow. Once it has, the re-INVITE has had its final response and is the last INVITE in
        // the trace.
        const int acks = rig.trace.sent("ACK").size();
        QCOMPARE(holdCall(rig, "out-1", true), 0);
        QVERIFY(waitUntil([&] { return rig.trace.sent("ACK").size() > acks; }, 5000));
        const QString reinvite = rig.trace.sent("INVITE").last();
        // A tag in To marks a request inside an existing dialog; a new call's INVITE has none, as
        // the far end has not yet supplied it.
        QVERIFY2(sipHeader(reinvite, "To").contains(";tag="), qPrintable(reinvite));
        QVERIFY2(body(reinvite).contains("\r\na=sendonly\r\n"), qPrintable(reinvite));
        QVERIFY(media.lines().contains("stop"));
        // The probe was cleared just before hold, so a start here could only come from audio being
        // started again by the re-INVITE.
        QVERIFY(!media.lines().contains("start"));

        // Taken after the re-INVITE, which uses up a sequence number, and before the hang-up,
        // which ends the dialog. Only in between is nextCseq the number the BYE will carry.
        const TrackedDialog tracked = trackedDialog(rig, "out-1");
        QVERIFY(tracked.found);
        QCOMPARE(velmora_baresip_hangup(engine, "out-1"), 0);
        QVERIFY(rig.waitCall("out-1", "ended", "normal-clearing"));
        const SippResult r = uas->wait();
        QVERIFY2(r.exitCode == 0, qPrintable(sippFailure(r)));
        QCOMPARE(sippLog(r, "INVITE X-Velmora-Call-ID="), QStringList{"INVITE X-Velmora-Call-ID=out-1"});
        QCOMPARE(sippLog(r, "REINVITE").size(), 1);

        // only the INVITEs of the call carry its id: not the ACKs, the re-INVITE or the BYE
        const QString callId = sipHeader(invites[0], "Call-ID");
        // Counts over every message sent with this Call-ID. Reaching 2 also shows that the
        // authenticated repeat kept the Call-ID of the first INVITE.
        int withHeader = 0;
        for (const QString &m : rig.trace.sentInCall(callId))
            withHeader += sipHeader(m, "X-Velmora-Call-ID").isEmpty() ? 0 : 1;
        QCOMPARE(withHeader, 2);

        // the dialog the user agent tracked is the one its BYE used
        const QString bye = rig.trace.sent("BYE").value(0);
        QCOMPARE(QString::fromStdString(tracked.dialog.callId), callId);
        QVERIFY2(bye.startsWith("BYE " + QString::fromStdString(tracked.dialog.remoteTarget) + " SIP/2.0\r\n"), qPrintable(bye));
        QCOMPARE(sipHeader(bye, "CSeq"), QStringLiteral("%1 BYE").arg(tracked.nextCseq));
        QCOMPARE(sipHeader(bye, "From"), QStringLiteral("\"Alice Velmora\" <sip:alice@velmora.test>;tag=%1")
                                              .arg(QString::fromStdString(tracked.dialog.localTag)));
        QCOMPARE(sipHeader(bye, "To"), QStringLiteral("<%1>;tag=%2").arg(QString::fromStdString(tracked.dialog.remoteUri),
                                                                          QString::fromStdString(tracked.dialog.remoteTag)));
        QStringList routes;
        for (const std::string &route : tracked.dialog.routeSet)
            routes.append("Route: <" + QString::fromStdString(route) + ">");
        // The count rules out extra Route headers, and the joined block below requires the same
        // routes in the same order with nothing between them. For an empty route set both still
        // hold: zero headers, and the block shrinks to the blank line that ends the headers.
        QCOMPARE(bye.count("\r\nRoute: "), int(routes.size()));
        QVERIFY2(bye.contains("\r\n" + routes.join("\r\n") + "\r\n"), qPrintable(bye));
    }

    // A 183 with SDP starts the audio before the call is answered.
    void earlyMedia()
    {
        CallRig rig;
        // Given the rig's event list, the probe writes its lines there, so audio and call states
        // share one order and "media start" can be placed before ringing.
        MediaProbe media(&rig.events);
        QString error;
        QVERIFY2(rig.start(&error), qPrintable(error));
        QString number;
        auto uas = rig.startUas("uas_early.xml", &number);
        QVERIFY(uas);
        QCOMPARE(velmora_baresip_dial(rig.engine(), "early-1", number.toUtf8()), 0);
        QVERIFY2(rig.waitCall("early-1", "active"), qPrintable(lines(rig)));
        QCOMPARE(rig.events.lines(), QStringList({"call early-1 dialing -", "media start", "call early-1 ringing -",
                                                  "call early-1 active -"}));
        QCOMPARE(velmora_baresip_hangup(rig.engine(), "early-1"), 0);
        QVERIFY(rig.waitCall("early-1", "ended", "normal-clearing"));
        QCOMPARE(uas->wait().exitCode, 0);
    }

    // Both calls are in progress together, so this also checks that a refusal of one and a hang-up
    // of the other are reported under the right call id.
    void farEndEndsTheCall()
    {
        CallRig rig;
        QString error;
        QVERIFY2(rig.start(&error), qPrintable(error));
        QString busyNumber, byeNumber;
        auto busy = rig.startUas("uas_busy.xml", &busyNumber);
        auto hangsUp = rig.startUas("uas_hangs_up.xml", &byeNumber);
        QVERIFY(busy && hangsUp);
        QCOMPARE(velmora_baresip_dial(rig.engine(), "busy-1", busyNumber.toUtf8()), 0);
        QCOMPARE(velmora_baresip_dial(rig.engine(), "bye-1", byeNumber.toUtf8()), 0);
        QVERIFY2(rig.waitCall("busy-1", "failed", "sip-486"), qPrintable(lines(rig)));
        QVERIFY2(rig.waitCall("bye-1", "ended", "normal-clearing"), qPrintable(lines(rig)));
        QVERIFY(rig.events.lines().contains("call bye-1 active -"));
        QVERIFY(!rig.events.lines().join('\n').contains("call busy-1 active"));
        // The raw pointers are only borrowed for the loop; busy and hangsUp keep ownership.
        for (SippRunner *uas : {busy.get(), hangsUp.get()}) {
            const SippResult r = uas->wait();
            QVERIFY2(r.exitCode == 0, qPrintable(sippFailure(r)));
        }
        // the entries are gone with their calls
        QCOMPARE(velmora_baresip_hangup(rig.engine(), "bye-1"), 0);
        // The two functions treat an unknown id differently: hanging up succeeds, since there is
        // nothing left to end, while answering reports ENOENT.
        QCOMPARE(velmora_baresip_answer(rig.engine(), "busy-1"), int(VELMORA_ENOENT));
    }

    // Command 12: a call still being set up is given up (its early dialog kept for the cleanup
    // BYE, sent when the CANCEL got no answer) and cancelled; an established one is re-reported
    // with EALREADY.
    void givesUpACallAfterANetworkChange()
    {
        CallRig rig;
        QString error;
        QVERIFY2(rig.start(&error), qPrintable(error));
        struct velmora_baresip *engine = rig.engine();
        QString ringNumber, deafNumber, answerNumber;
        auto rings = rig.startUas("uas_rings.xml", &ringNumber);
        auto deaf = rig.startUas("uas_rings_cancel_ignored.xml", &deafNumber);
        auto answers = rig.startUas("uas_answer.xml", &answerNumber);
        QVERIFY(rings && deaf && answers);
        // One capture serves the whole test and keeps accumulating, so later checks skip the
        // earlier lines with mid().
        velmora::log::Capture log;

        // without a request layer for the cleanup BYEs, keeping the dialog fails and is logged
        onSipThread(rig, [&] { velmora::ua::uag()->cleanupRequests.reset(); });
        QCOMPARE(velmora_baresip_dial(engine, "ring-1", ringNumber.toUtf8()), 0);
        QVERIFY2(rig.waitCall("ring-1", "ringing"), qPrintable(lines(rig)));
        QCOMPARE(velmora_baresip_fail_outgoing_network_change(engine, "ring-1"), 0);
        QVERIFY(rig.waitCall("ring-1", "failed", "outgoing-network-change-timeout"));
        QVERIFY(rig.waitCall("ring-1", "ended", "normal-clearing"));
        QCOMPARE(log.linesStartingWith("sip.cleanup."), QStringList{"telephony: sip.cleanup.early-capture result=22 sends=0"});

        QCOMPARE(rings->wait().exitCode, 0);

        // with one, the early dialog is retained and, as the far end never answers the CANCEL,
        // sent once the path is usable
        velmora::ua::ReClock clock;
        // The layer is shared: the user agent sends through it while the test keeps its own
        // pointer to read what was sent. It is installed, read and removed on the SIP thread.
        auto layer = std::make_shared<FakeRequestLayer>(clock);
        onSipThread(rig, [&] { velmora::ua::uag()->cleanupRequests = layer; });
        QCOMPARE(velmora_baresip_dial(engine, "ring-2", deafNumber.toUtf8()), 0);
        QVERIFY2(rig.waitCall("ring-2", "ringing"), qPrintable(lines(rig)));
        QCOMPARE(velmora_baresip_update_network_path(engine, false, true), 0);  // marks the call
        // Read before the call is given up, because the dialog has to be found through a call that
        // still exists. Its target and routes are the expected values for the cleanup BYE.
        const TrackedDialog tracked = trackedDialog(rig, "ring-2");
        QCOMPARE(velmora_baresip_fail_outgoing_network_change(engine, "ring-2"), 0);
        QVERIFY(rig.waitCall("ring-2", "ended", "normal-clearing"));
        QCOMPARE(log.linesStartingWith("sip.cleanup.").mid(1),
                 QStringList({"telephony: sip.cleanup.retained result=0 sends=0",
                              "telephony: sip.cleanup.early-capture result=0 sends=0",
                              "telephony: sip.cleanup.end-capture result=37 sends=0"}));
        const SippResult r = deaf->wait();
        QVERIFY2(r.exitCode == 0, qPrintable(sippFailure(r)));
        QCOMPARE(sippLog(r, "CANCEL").size(), 1);
        // One CANCEL for ring-1 and one for ring-2.
        QCOMPARE(rig.trace.sent("CANCEL").size(), 2);

        QCOMPARE(velmora_baresip_update_network_path(engine, true, false), 0);
        std::vector<velmora::engine::CleanupBye> byes;
        // The list is emptied on every poll before it is copied again, so the size of 1 checked
        // afterwards counts real requests, not repeated copies.
        QVERIFY(waitUntil([&] {
            onSipThread(rig, [&] {
                byes.clear();
                for (const auto &s : layer->sent)
                    byes.push_back(s.bye);
            });
            return !byes.empty();
        }, 3000));
        QCOMPARE(byes.size(), size_t(1));
        const velmora::engine::CleanupBye &bye = byes[0];
        const QString headers = QString::fromStdString(bye.headers);
        QCOMPARE(QString::fromStdString(bye.requestUri), QString::fromStdString(tracked.dialog.remoteTarget));
        QVERIFY2(bye.requestUri.rfind("sip:gw@127.0.0.1:", 0) == 0, bye.requestUri.c_str());
        const QString invite = rig.trace.sent("INVITE").last();
        // The headers come without a request line, so a dummy one is put in front to give
        // sipHeader a complete message.
        QCOMPARE(sipHeader("BYE x SIP/2.0\r\n" + headers, "Call-ID"), sipHeader(invite, "Call-ID"));
        // The BYE follows the last INVITE in the same numbering: an INVITE with "5 INVITE" calls
        // for "6 BYE".
        QCOMPARE(sipHeader("BYE x SIP/2.0\r\n" + headers, "CSeq"),
                 QStringLiteral("%1 BYE").arg(sipHeader(invite, "CSeq").split(' ')[0].toUInt() + 1));
        QVERIFY2(headers.contains(QStringLiteral("\r\nFrom: <sip:alice@velmora.test>;tag=%1\r\n")
                                      .arg(sipHeader(invite, "From").section("tag=", 1))), qPrintable(headers));
        // The call was never answered, so this tag can only come from the ringing response, which
        // is what creates the early dialog.
        QVERIFY2(headers.contains(QRegularExpression(QStringLiteral("\r\nTo: <sip:%1@velmora.test>;tag=\\d+SIPpTag01\\d+\r\n").arg(deafNumber))),
                 qPrintable(headers));
        QCOMPARE(headers.count("\r\nRoute: "), int(tracked.dialog.routeSet.size()));
        // Keeps the Route comparison above from passing as zero equals zero.
        QVERIFY(!tracked.dialog.routeSet.empty());

        // an established call made it after all
        QCOMPARE(velmora_baresip_dial(engine, "up-1", answerNumber.toUtf8()), 0);
        QVERIFY2(rig.waitCall("up-1", "active"), qPrintable(lines(rig)));
        // Marks the end of the events so far, so that the repeated active event is told apart from
        // the first one.
        const int before = rig.events.lines().size();
        QCOMPARE(velmora_baresip_fail_outgoing_network_change(engine, "up-1"), int(VELMORA_EALREADY));
        QCOMPARE(rig.events.lines().mid(before), QStringList{"call up-1 active -"});
        QCOMPARE(velmora_baresip_fail_outgoing_network_change(engine, "no-such-call"), 0);
        // hanging up a call whose path changed keeps its dialog too
        QCOMPARE(velmora_baresip_update_network_path(engine, false, true), 0);
        // Counted after the path change, so the two lines compared below were logged later than
        // that. Lines beyond those two are left unchecked.
        const int logged = log.linesStartingWith("sip.cleanup.").size();
        QCOMPARE(velmora_baresip_hangup(engine, "up-1"), 0);
        QVERIFY(rig.waitCall("up-1", "ended", "normal-clearing"));
        QCOMPARE(log.linesStartingWith("sip.cleanup.").mid(logged, 2),
                 QStringList({"telephony: sip.cleanup.retained result=0 sends=0",
                              "telephony: sip.cleanup.end-capture result=0 sends=0"}));
        QCOMPARE(answers->wait().exitCode, 0);
        // The layer was built on a clock local to this test, so the agent's reference is dropped
        // before that clock goes out of scope.
        onSipThread(rig, [&] { velmora::ua::uag()->cleanupRequests.reset(); });
    }

    // The calls are only ringing when the limit is reached, so calls still being set up count
    // towards it, and it holds for both directions.
    void atMostFourCalls()
    {
        CallRig rig;
        QString error;
        QVERIFY2(rig.start(&error), qPrintable(error));
        struct velmora_baresip *engine = rig.engine();
        QString number;
        auto rings = rig.startUas("uas_rings.xml", &number, {}, 4);
        QVERIFY(rings);
        const QStringList ids = {"four-1", "four-2", "four-3", "four-4"};
        for (const QString &id : ids)
            QCOMPARE(velmora_baresip_dial(engine, id.toUtf8(), number.toUtf8()), 0);
        // All four must be ringing before the fifth is tried, so that none of them can have failed
        // early and freed a place.
        for (const QString &id : ids)
            QVERIFY2(rig.waitCall(id, "ringing"), qPrintable(lines(rig)));
        QCOMPARE(velmora_baresip_dial(engine, "four-5", number.toUtf8()), int(VELMORA_EOVERFLOW));
        QVERIFY(!rig.events.lines().join('\n').contains("four-5"));
        // Dialogs are counted instead of INVITEs because one call may send several.
        QCOMPARE(inviteDialogs(rig.trace).size(), 4);

        // an INVITE from outside is turned away as well
        auto uac = rig.startUac("uac_linked.xml", {"hdrs", "X-Velmora-Linked-ID: fifth", "from_user", "800"});
        QVERIFY(uac);
        const SippResult refused = uac->wait();
        QVERIFY2(refused.exitCode == 0, qPrintable(sippFailure(refused)));
        QVERIFY(sippLog(refused, "FINAL").contains("FINAL 486"));
        QVERIFY(uac->messageLog().contains("SIP/2.0 486 Max Calls"));
        // The refusal happens without the application being told: no offer event appears for the
        // incoming call.
        QVERIFY(!rig.events.lines().join('\n').contains("offer "));

        for (const QString &id : ids)
            QCOMPARE(velmora_baresip_hangup(engine, id.toUtf8()), 0);
        for (const QString &id : ids)
            QVERIFY(rig.waitCall(id, "ended", "normal-clearing"));
        const SippResult r = rings->wait();
        QVERIFY2(r.exitCode == 0, qPrintable(sippFailure(r)));
        QCOMPARE(sippLog(r, "CANCEL").size(), 4);
    }

    // A # would start the fragment part of a URI, so it is sent as %23, while * is legal in the
    // user part and stays: "*21#" becomes "*21%23" in both the request line and To.
    void escapesTheNumberInTheRequestUri()
    {
        CallRig rig;
        QString error;
        QVERIFY2(rig.start(&error), qPrintable(error));
        QCOMPARE(velmora_baresip_dial(rig.engine(), "code-1", "*21#"), 0);
        // No far end is started and nothing is waited for: the INVITE must already be in the trace
        // when dial returns, and the hang-up ends a call that was not answered.
        const QString invite = rig.trace.sent("INVITE").value(0);
        QVERIFY2(invite.startsWith("INVITE sip:*21%23@velmora.test SIP/2.0\r\n"), qPrintable(invite));
        QCOMPARE(sipHeader(invite, "To"), QStringLiteral("<sip:*21%23@velmora.test>"));
        QCOMPARE(velmora_baresip_hangup(rig.engine(), "code-1"), 0);
        QVERIFY(rig.waitCall("code-1", "ended", "normal-clearing"));
    }
};

VELMORA_ISOLATED_NETWORK_TEST_MAIN(TstEngineOutgoing)
#include "tst_engine_outgoing.moc"
