// Incoming calls through kamailio: INVITE correlation by "X-Velmora-Linked-ID", the offer,
// its claim (command 7), rejection, answering, the tracked dialog, and the far end's REFER.
#include "support/private_network.h"
#include "call_rig.h"

#include "engine/ua/agent.h"

#include <QRegularExpression>
#include <QTest>

#include <map>

using namespace velmora::test;

namespace {

// Lower-case hex in groups of 8-4-4-4-12 characters. The anchors at both ends make an id with
// extra text around it fail as well.
const QString kOfferedId = QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$");

// Everything recorded so far, one event per line. The checks below use it as their failure text,
// so a wait that runs out shows what arrived instead.
QString lines(const CallRig &rig)
{
    return rig.events.lines().join('\n');
}

// The response line of a final answer that sipp received, e.g. "SIP/2.0 403 Missing Correlation".
bool receivedStatus(const SippRunner &uac, const QString &statusLine)
{
    // The line ending is part of the search text, so a longer reason phrase that merely begins
    // like the expected one does not count. Either ending is accepted because the log may keep or
    // drop the carriage return.
    return uac.messageLog().contains(statusLine + "\r\n") || uac.messageLog().contains(statusLine + "\n");
}

}  // namespace

// Each slot builds its own CallRig, so events and traces of one test cannot appear in another; the
// comparisons of whole event lists depend on that. The usual path is to start a sipp caller, find
// the offered id by linked id, act on that id through the engine, wait for the reported state and
// then collect sipp's exit code and log.
class TstEngineIncoming : public QObject {
    Q_OBJECT
private slots:
    // The rows run in parallel batches: refused INVITEs reach nothing, accepted ones are
    // offered with a fresh id and the caller's number, and then rejected with 486.
    void correlatesByLinkedId()
    {
        struct Case {
            const char *name;
            // Raw header text for the scenario; one string can hold two headers joined by CRLF, as
            // the "two headers" row does.
            QString headers;
            QString fromUser;
            QString linkedId;  // empty: refused with 403
            QString number;    // offered number ("-" for none)
        };
        // The length rows sit on both sides of a limit: a linked id of 256 characters is offered
        // and one of 257 is refused. The caller's number has a limit of its own, 64 digits, but a
        // number that breaks the rules does not refuse the call; the offer then carries "-"
        // instead.
        const QString longId(256, 'b');
        const std::vector<Case> cases = {
            {"no header", "X-Unrelated: abc", "100", {}, {}},
            {"two headers", "X-Velmora-Linked-ID: two-a\r\nX-Velmora-Linked-ID: two-b", "100", {}, {}},
            {"empty value", "X-Velmora-Linked-ID:", "100", {}, {}},
            {"257 bytes", "X-Velmora-Linked-ID: " + QString(257, 'a'), "100", {}, {}},
            {"space inside", "X-Velmora-Linked-ID: abc def", "100", {}, {}},
            {"other letter case", "x-velmora-linked-id: lower-case", "351210000002", "lower-case", "351210000002"},
            {"plus and digits", "X-Velmora-Linked-ID: num-plus", "+351210000003", "num-plus", "+351210000003"},
            {"256 bytes, 64 digits", "X-Velmora-Linked-ID: " + longId, QString(64, '7'), longId, QString(64, '7')},
            {"letters", "X-Velmora-Linked-ID: num-letters", "carrier", "num-letters", "-"},
            {"lone plus", "X-Velmora-Linked-ID: num-plus-only", "+", "num-plus-only", "-"},
            {"65 digits", "X-Velmora-Linked-ID: num-65", QString(65, '1'), "num-65", "-"},
            {"digits and letters", "X-Velmora-Linked-ID: num-mixed", "12ab34", "num-mixed", "-"},
        };
        // One rig serves all batches, so that the checks at the end can compare the ids and count
        // the offers across all rows.
        CallRig rig;
        QString error;
        QVERIFY2(rig.start(&error), qPrintable(error));
        // the refused rows together, then the accepted ones four at a time (a fifth call, even
        // one that would be refused, meets the call limit first)
        std::vector<std::vector<size_t>> batches(1);
        for (size_t i = 0; i < cases.size(); ++i) {
            if (cases[i].linkedId.isEmpty())
                batches[0].push_back(i);
        }
        for (size_t i = 0; i < cases.size(); ++i) {
            if (cases[i].linkedId.isEmpty())
                continue;
            // Size 1 means that only the refused batch exists, so the first accepted row has to
            // open a new one. After that a batch is closed at four rows: the seven accepted rows
            // become batches of 4 and 3.
            if (batches.size() == 1 || batches.back().size() == 4)
                batches.emplace_back();
            batches.back().push_back(i);
        }
        QStringList ids;
        // A batch goes through three passes: start all callers, take and reject the offers, then
        // collect the sipp results. The next batch starts only after the callers of this one have
        // finished, which keeps the accepted calls within the limit of four.
        for (const std::vector<size_t> &batch : batches) {
            std::vector<std::unique_ptr<SippRunner>> uacs;
            for (size_t i : batch) {
                uacs.push_back(rig.startUac("uac_linked.xml", {"hdrs", cases[i].headers, "from_user", cases[i].fromUser}));
                QVERIFY2(uacs.back(), cases[i].name);
            }
            // uacs[k] belongs to the row batch[k]; k is a position in the batch and not an index
            // into cases.
            for (size_t k = 0; k < batch.size(); ++k) {
                const Case &c = cases[batch[k]];
                if (c.linkedId.isEmpty())
                    continue;
                // The offer is looked up by linked id and not by position, since INVITEs sent in
                // parallel can arrive in any order.
                const QString id = rig.events.offeredCallId(c.linkedId, 5000);
                if (id.isEmpty())
                    qInfo().noquote() << uacs[k]->messageLog().right(3000);
                QVERIFY2(!id.isEmpty(), qPrintable(QStringLiteral("%1: %2").arg(c.name, lines(rig))));
                QVERIFY2(QRegularExpression(kOfferedId).match(id).hasMatch(), qPrintable(id));
                // The whole line is compared, for example "offer <id> num-plus +351210000003 alice
                // velmora.test". This shows that the plus sign is kept and that a header name in
                // other letter case still yields its value unchanged.
                QVERIFY2(rig.events.lines().contains(
                             QStringLiteral("offer %1 %2 %3 alice velmora.test").arg(id, c.linkedId, c.number)),
                         qPrintable(QStringLiteral("%1: %2").arg(c.name, lines(rig))));
                ids.append(id);
                // The call is rejected under its offered id without a claim before it, so an offer
                // can be turned down directly.
                QCOMPARE(velmora_baresip_reject(rig.engine(), id.toUtf8()), 0);
                QVERIFY2(rig.waitCall(id, "ended", "normal-clearing"), qPrintable(lines(rig)));
            }
            // The results are collected only after all offers of the batch were rejected: an
            // accepted caller gets its final answer from that rejection, so waiting for it earlier
            // would hold up the test.
            for (size_t k = 0; k < batch.size(); ++k) {
                const Case &c = cases[batch[k]];
                const SippResult r = uacs[k]->wait();
                QVERIFY2(r.exitCode == 0, qPrintable(QStringLiteral("%1: %2").arg(c.name, sippFailure(r))));
                if (c.linkedId.isEmpty()) {
                    // The scenario's own log proves the status code; the message log is searched
                    // as well because the reason phrase is part of what is promised to the caller.
                    QVERIFY2(sippLog(r, "FINAL").contains("FINAL 403"), c.name);
                    QVERIFY2(receivedStatus(*uacs[k], "SIP/2.0 403 Missing Correlation"), c.name);
                } else {
                    QVERIFY2(sippLog(r, "FINAL").contains("FINAL 486"), c.name);
                    QVERIFY2(receivedStatus(*uacs[k], "SIP/2.0 486 Busy Here"), c.name);
                }
            }
        }
        // The set drops duplicates, so the two sizes agree only if no id was used twice.
        QCOMPARE(QSet<QString>(ids.begin(), ids.end()).size(), ids.size());  // fresh for every INVITE

        // refused INVITEs reached nothing: one offer per accepted row, no other call
        QCOMPARE(rig.events.lines().filter(QRegularExpression("^offer ")).size(), int(ids.size()));
        // The second word of a "call" line is the call id. Any id that was not offered here would
        // mean that a refused INVITE had become a call.
        for (const QString &line : rig.events.lines()) {
            if (line.startsWith("call "))
                QVERIFY2(ids.contains(line.split(' ')[1]), qPrintable(line));
        }
    }

    void claimBindsTheOfferedCall()
    {
        CallRig rig;
        QString error;
        QVERIFY2(rig.start(&error), qPrintable(error));
        // One linked id is followed through its whole life: unknown, offered, claimed under a new
        // call id, and gone after the call has ended.
        struct velmora_baresip *engine = rig.engine();
        // nothing to claim before the INVITE
        QCOMPARE(velmora_baresip_claim_incoming(engine, "early-id", "claim-1"), int(VELMORA_ENOENT));

        auto uac = rig.startUac("uac_linked.xml", {"hdrs", "X-Velmora-Linked-ID: claim-1", "from_user", "200"});
        QVERIFY(uac);
        const QString id = rig.events.offeredCallId("claim-1", 5000);
        QVERIFY2(!id.isEmpty(), qPrintable(lines(rig)));
        const QByteArray offered = id.toUtf8();

        struct Claim {
            const char *name;
            QByteArray callId;
            QByteArray linkedId;
            int result;
        };
        // The order of the rows matters, as they all act on the same entry. The first five must
        // leave it unclaimed, the sixth claims it under "app-chosen-id", and the last three are
        // judged against that claim.
        const std::vector<Claim> claims = {
            {"another linked id", offered, "claim-2", VELMORA_EEXIST},
            {"a linked id no INVITE carries", "app-chosen-id", "claim-9", VELMORA_ENOENT},
            {"257-character linked id", offered, QByteArray(257, 'c'), VELMORA_EINVAL},
            {"linked id with a space", offered, "claim 1", VELMORA_EINVAL},
            {"empty call id", "", "claim-1", VELMORA_EINVAL},
            // the offer that no claim took yet goes to the id the call was announced with
            {"another call id on the offered entry", "app-chosen-id", "claim-1", 0},
            {"the offered id once claimed", offered, "claim-1", VELMORA_EEXIST},
            {"a third call id on the claimed entry", "other-id", "claim-1", VELMORA_EEXIST},
            {"the claimed pair again", "app-chosen-id", "claim-1", 0},
        };
        for (const Claim &c : claims)
            QVERIFY2(velmora_baresip_claim_incoming(engine, c.callId, c.linkedId) == c.result, c.name);
        // Two lines, because both successful claims, the sixth row and the repeated pair in the
        // last row, report the incoming call. Nothing is reported under the offered id, since the
        // claim replaced it before any call event was sent.
        QCOMPARE(rig.events.lines().count(QStringLiteral("call app-chosen-id incoming -")), 2);
        QCOMPARE(rig.events.lines().count(QStringLiteral("call %1 incoming -").arg(id)), 0);
        const QByteArray claimed = "app-chosen-id";

        // an incoming call cannot be given up as an outgoing one
        QCOMPARE(velmora_baresip_fail_outgoing_network_change(engine, claimed), int(VELMORA_EINVAL));
        // Hanging up a call that was never answered turns the caller away: sipp sees 486, the same
        // answer that a rejection gives.
        QCOMPARE(velmora_baresip_hangup(engine, claimed), 0);
        QVERIFY2(rig.waitCall("app-chosen-id", "ended", "normal-clearing"), qPrintable(lines(rig)));
        const SippResult r = uac->wait();
        QVERIFY2(r.exitCode == 0, qPrintable(sippFailure(r)));
        QVERIFY(sippLog(r, "FINAL").contains("FINAL 486"));
        // the entry is gone with its call
        QCOMPARE(velmora_baresip_claim_incoming(engine, claimed, "claim-1"), int(VELMORA_ENOENT));
    }

    void secondInviteWithTheSameLinkedIdIsALoop()
    {
        CallRig rig;
        QString error;
        QVERIFY2(rig.start(&error), qPrintable(error));
        auto first = rig.startUac("uac_linked.xml", {"hdrs", "X-Velmora-Linked-ID: loop-1", "from_user", "301"});
        QVERIFY(first);
        const QString id = rig.events.offeredCallId("loop-1", 5000);
        QVERIFY2(!id.isEmpty(), qPrintable(lines(rig)));
        // This INVITE arrives while the first call still waits for a decision. It differs in the
        // caller's number, 302 instead of 301, so the refusal rests on the linked id alone.
        auto second = rig.startUac("uac_linked.xml", {"hdrs", "X-Velmora-Linked-ID: loop-1", "from_user", "302"});
        QVERIFY(second);
        // The second caller has to finish before the events are compared; only then has its INVITE
        // been dealt with, and an empty result means something.
        const SippResult r2 = second->wait();
        QVERIFY2(r2.exitCode == 0, qPrintable(sippFailure(r2)));
        QVERIFY(sippLog(r2, "FINAL").contains("FINAL 482"));
        QVERIFY(receivedStatus(*second, "SIP/2.0 482 Loop Detected"));
        // the first call is untouched
        QCOMPARE(rig.events.lines(), QStringList{QStringLiteral("offer %1 loop-1 301 alice velmora.test").arg(id)});
        // Claim and rejection still work under the first id, so the refused duplicate did not take
        // over or remove the entry.
        QCOMPARE(velmora_baresip_claim_incoming(rig.engine(), id.toUtf8(), "loop-1"), 0);
        QCOMPARE(velmora_baresip_reject(rig.engine(), id.toUtf8()), 0);
        QVERIFY(rig.waitCall(id, "ended", "normal-clearing"));
        QCOMPARE(first->wait().exitCode, 0);
    }

    void withoutAnOfferHandlerEveryInviteIsTurnedAway()
    {
        CallRig rig;
        QString error;
        // With false the rig starts without an offer handler. The INVITE below carries a valid
        // linked id, so the 480 is due to the absent handler and not to the correlation check.
        QVERIFY2(rig.start(&error, false), qPrintable(error));
        auto uac = rig.startUac("uac_linked.xml", {"hdrs", "X-Velmora-Linked-ID: nobody", "from_user", "400"});
        QVERIFY(uac);
        const SippResult r = uac->wait();
        QVERIFY2(r.exitCode == 0, qPrintable(sippFailure(r)));
        QVERIFY(sippLog(r, "FINAL").contains("FINAL 480"));
        QVERIFY(receivedStatus(*uac, "SIP/2.0 480 Temporarily Unavailable"));
        QVERIFY2(rig.events.lines().isEmpty(), qPrintable(lines(rig)));
    }

    // The caller gives up while it rings: the end is reported under the offered id.
    void callerCancels()
    {
        CallRig rig;
        QString error;
        QVERIFY2(rig.start(&error), qPrintable(error));
        auto uac = rig.startUac("uac_cancels.xml", {"linked", "cancel-1", "from_user", "450"});
        QVERIFY(uac);
        const QString id = rig.events.offeredCallId("cancel-1", 5000);
        QVERIFY2(!id.isEmpty(), qPrintable(lines(rig)));
        QCOMPARE(velmora_baresip_claim_incoming(rig.engine(), id.toUtf8(), "cancel-1"), 0);
        QVERIFY2(rig.waitCall(id, "ended", "normal-clearing"), qPrintable(lines(rig)));
        const SippResult r = uac->wait();
        QVERIFY2(r.exitCode == 0, qPrintable(sippFailure(r)));
        QCOMPARE(sippLog(r, "CANCELLED").size(), 1);
        // The entry goes away with the call, so a late answer finds no such id instead of reviving
        // a cancelled call.
        QCOMPARE(velmora_baresip_answer(rig.engine(), id.toUtf8()), int(VELMORA_ENOENT));
    }

    // Answering connects the call; the dialog the user agent tracks is the one its own BYE uses.
    void answerConnectsTheCall()
    {
        CallRig rig;
        QString error;
        QVERIFY2(rig.start(&error), qPrintable(error));
        auto uac = rig.startUac("uac_linked.xml", {"hdrs", "X-Velmora-Linked-ID: answer-1", "from_user", "500"});
        QVERIFY(uac);
        const QString id = rig.events.offeredCallId("answer-1", 5000);
        QVERIFY2(!id.isEmpty(), qPrintable(lines(rig)));
        const QByteArray cid = id.toUtf8();
        QCOMPARE(velmora_baresip_claim_incoming(rig.engine(), cid, "answer-1"), 0);
        QCOMPARE(velmora_baresip_answer(rig.engine(), cid), 0);
        QVERIFY2(rig.waitCall(id, "active"), qPrintable(lines(rig)));
        // The exact order counts: the claim reports "incoming", the answer reports "ringing
        // answered-awaiting-media", and only then does "active" follow. Answering alone does not
        // make the call active.
        QCOMPARE(rig.events.lines(), QStringList({QStringLiteral("offer %1 answer-1 500 alice velmora.test").arg(id),
                                                  QStringLiteral("call %1 incoming -").arg(id),
                                                  QStringLiteral("call %1 ringing answered-awaiting-media").arg(id),
                                                  QStringLiteral("call %1 active -").arg(id)}));
        // answering again changes nothing
        QCOMPARE(velmora_baresip_answer(rig.engine(), cid), 0);

        // Read before the hangup, so the tracked values are a prediction that the BYE sent later
        // is held against.
        const TrackedDialog tracked = trackedDialog(rig, id);
        QVERIFY(tracked.found);
        // We are the called side, so the remote tag is the tag in the From header of the received
        // INVITE. Our own tag does not appear in that request; here it can only be checked for
        // being set, and the BYE confirms its value below.
        const QString invite = rig.trace.received("INVITE").value(0);
        QCOMPARE(QString::fromStdString(tracked.dialog.callId), sipHeader(invite, "Call-ID"));
        QVERIFY(sipHeader(invite, "From").endsWith(";tag=" + QString::fromStdString(tracked.dialog.remoteTag)));
        QVERIFY(!tracked.dialog.localTag.empty());

        QCOMPARE(velmora_baresip_hangup(rig.engine(), cid), 0);
        QVERIFY(rig.waitCall(id, "ended", "normal-clearing"));
        const QString bye = rig.trace.sent("BYE").value(0);
        QVERIFY2(!bye.isEmpty(), qPrintable(rig.trace.allSent().join("\n")));
        // The request line names the remote target itself; the way through the proxy is given by
        // the Route headers checked below.
        QVERIFY2(bye.startsWith("BYE " + QString::fromStdString(tracked.dialog.remoteTarget) + " SIP/2.0\r\n"), qPrintable(bye));
        QCOMPARE(sipHeader(bye, "CSeq"), QStringLiteral("%1 BYE").arg(tracked.nextCseq));
        // In our own request the sides are swapped compared with the received INVITE: From carries
        // our tag and To carries the far end's.
        QVERIFY(sipHeader(bye, "From").contains(";tag=" + QString::fromStdString(tracked.dialog.localTag)));
        QVERIFY(sipHeader(bye, "To").contains(";tag=" + QString::fromStdString(tracked.dialog.remoteTag)));
        QStringList routes;
        for (const std::string &r : tracked.dialog.routeSet)
            routes.append("<" + QString::fromStdString(r) + ">");
        QCOMPARE(bye.count(QStringLiteral("\r\nRoute: ")), int(routes.size()));
        // The routes must form one unbroken block in the tracked order: for a and b the search
        // text is "Route: <a>", a line break, then "Route: <b>". An empty route set fails here, so
        // the test also requires at least one recorded route.
        QVERIFY2(bye.contains("\r\nRoute: " + routes.join("\r\nRoute: ") + "\r\n"), qPrintable(bye + routes.join(",")));
        const SippResult r = uac->wait();
        QVERIFY2(r.exitCode == 0, qPrintable(sippFailure(r)));
        QVERIFY(sippLog(r, "ANSWERED").size() == 1);
    }

    // The far end's hold and resume: its sendonly offer is answered recvonly and reported.
    void farEndHoldsTheCall()
    {
        CallRig rig;
        // Set up before the call exists, so that it can record the start of the audio that the
        // last check looks for.
        MediaProbe media;
        QString error;
        QVERIFY2(rig.start(&error), qPrintable(error));
        auto uac = rig.startUac("uac_holds.xml", {"linked", "holds-1", "from_user", "900"});
        QVERIFY(uac);
        const QString id = rig.events.offeredCallId("holds-1", 5000);
        QVERIFY2(!id.isEmpty(), qPrintable(lines(rig)));
        QCOMPARE(velmora_baresip_claim_incoming(rig.engine(), id.toUtf8(), "holds-1"), 0);
        QCOMPARE(velmora_baresip_answer(rig.engine(), id.toUtf8()), 0);
        // The far end drives the hold, the resume and the end by itself; the test only answers and
        // waits. The states between "held" and "ended" are not waited for but checked from the
        // complete list below.
        QVERIFY2(rig.waitCall(id, "held", "remote-hold"), qPrintable(lines(rig)));
        QVERIFY2(rig.waitCall(id, "ended", "normal-clearing"), qPrintable(lines(rig)));
        const SippResult r = uac->wait();
        QVERIFY2(r.exitCode == 0, qPrintable(sippFailure(r)));
        QCOMPARE(sippLog(r, "HOLD ANSWER"), QStringList{"HOLD ANSWER a=recvonly"});
        QCOMPARE(sippLog(r, "RESUME ANSWER"), QStringList{"RESUME ANSWER a=sendrecv"});
        // the resume is confirmed once the audio runs, and then where our side stands
        QCOMPARE(rig.events.lines().filter(QRegularExpression("^call ")),
                 QStringList({"call " + id + " incoming -", "call " + id + " ringing answered-awaiting-media",
                              "call " + id + " active -", "call " + id + " held remote-hold",
                              "call " + id + " active remote-resume", "call " + id + " active local-resume",
                              "call " + id + " ended normal-clearing"}));
        QVERIFY(media.lines().startsWith("start"));
    }

    // Only requests over the flow to our outbound proxy are acted on (an INVITE from elsewhere
    // is refused with 403 before any offer).
    void onlyTheFlowToTheProxyCounts()
    {
        CallRig rig;
        QString error;
        QVERIFY2(rig.start(&error), qPrintable(error));
        struct Case {
            const char *name;
            QString source;
            enum sip_transp transport;
            bool overFlow;
        };
        const QString proxy = QStringLiteral("127.0.0.1:%1").arg(rig.kamailio.tlsPort());
        // Each refused row differs from the accepted one in a single property, the port, the
        // address or the transport, so a check that ignored one of the three would fail its row.
        const std::vector<Case> cases = {
            {"the proxy over TLS", proxy, SIP_TRANSP_TLS, true},
            {"the proxy's address, another port", QStringLiteral("127.0.0.1:%1").arg(rig.kamailio.tlsPort() + 1), SIP_TRANSP_TLS, false},
            {"another address, the proxy's port", QStringLiteral("127.0.0.2:%1").arg(rig.kamailio.tlsPort()), SIP_TRANSP_TLS, false},
            {"the proxy over UDP", proxy, SIP_TRANSP_UDP, false},
        };
        const QByteArray text = "INVITE sip:alice@velmora.test SIP/2.0\r\nVia: SIP/2.0/TLS 127.0.0.9:5061;branch=z9hG4bK1\r\n"
                                "From: <sip:x@velmora.test>;tag=1\r\nTo: <sip:alice@velmora.test>\r\nCall-ID: c1\r\n"
                                "CSeq: 1 INVITE\r\nContent-Length: 0\r\n\r\n";
        // the proxy reaches us back at the address it registered: the one the flow leaves from
        const QString registered = rig.trace.sent("REGISTER").last();
        QVERIFY2(sipHeader(registered, "Contact").startsWith("<sip:alice@127.0.0.1:"), qPrintable(registered));
        QVERIFY2(sipHeader(registered, "Via").startsWith("SIP/2.0/TLS 127.0.0.1:"), qPrintable(registered));
        for (const Case &c : cases) {
            // Starts with the wrong answer, so a message that fails to decode fails the row
            // instead of passing unnoticed.
            bool over = !c.overFlow;
            // The lambda works on locals by reference and "over" is read right afterwards, so this
            // relies on onSipThread returning only when the lambda has run.
            onSipThread(rig, [&] {
                struct mbuf *mb = mbuf_alloc(text.size());
                mbuf_write_mem(mb, reinterpret_cast<const uint8_t *>(text.constData()), text.size());
                // Writing leaves the position at the end of the buffer, and the decoder reads from
                // the position, so it has to go back to 0.
                mb->pos = 0;
                struct sip_msg *msg = nullptr;
                if (0 == sip_msg_decode(&msg, mb)) {
                    const QByteArray source = c.source.toUtf8();
                    // The decoder knows only the text; the source address and transport, which a
                    // real transport would supply, are filled in by hand.
                    sa_decode(&msg->src, source.constData(), source.size());
                    msg->tp = c.transport;
                    over = velmora::ua::uag()->overFlow(msg);
                }
                // mem_deref accepts null, so a failed decode needs no branch of its own here.
                mem_deref(msg);
                mem_deref(mb);
            });
            QVERIFY2(over == c.overFlow, c.name);
        }
    }

    // The far end's REFER is declined: a transfer it asks for would place an untracked call.
    void farEndReferIsDeclined()
    {
        CallRig rig;
        QString error;
        QVERIFY2(rig.start(&error), qPrintable(error));
        auto uac = rig.startUac("uac_refer_in.xml", {"linked", "refer-in", "from_user", "600"});
        QVERIFY(uac);
        const QString id = rig.events.offeredCallId("refer-in", 5000);
        QVERIFY2(!id.isEmpty(), qPrintable(lines(rig)));
        QCOMPARE(velmora_baresip_claim_incoming(rig.engine(), id.toUtf8(), "refer-in"), 0);
        QCOMPARE(velmora_baresip_answer(rig.engine(), id.toUtf8()), 0);
        // The scenario runs to its end first; the far end also hangs up, as the test sends no
        // hangup itself.
        const SippResult r = uac->wait();
        QVERIFY2(r.exitCode == 0, qPrintable(sippFailure(r)));
        QVERIFY(sippLog(r, "REFER DECLINED").size() == 1);
        QVERIFY(receivedStatus(*uac, "SIP/2.0 603 Decline"));
        QVERIFY2(rig.waitCall(id, "ended", "normal-clearing"), qPrintable(lines(rig)));
        // The engine is only called in this test, so any INVITE it sent would be the call that the
        // REFER asked for.
        QVERIFY2(rig.trace.sent("INVITE").isEmpty(), qPrintable(rig.trace.sent("INVITE").join("\n")));
    }
};

VELMORA_ISOLATED_NETWORK_TEST_MAIN(TstEngineIncoming)
#include "tst_engine_incoming.moc"
