// Hold and resume through kamailio with sipp peers: our holds and resumes by re-INVITE
// (command 14) with what the peer answers, one transition at a time across calls, the peer's
// own hold while we hold, a resume that waits for the audio session, the refusals, and the
// audio failures after a resume.
#include "support/private_network.h"
#include "call_rig.h"

#include "support/child_process.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>


using namespace velmora::test;
namespace ua = velmora::ua;

namespace {

QString lines(const CallRig &rig)
{
    return rig.events.lines().join('\n');
}

// The call's reports, "WORD CAUSE", from the first one that `from` starts (all when empty).
QStringList reports(const CallRig &rig, const QString &callId, const QString &from = QString())
{
    const QString prefix = "call " + callId + " ";
    QStringList out;
    for (const QString &line : rig.events.lines()) {
        if (line.startsWith(prefix))
            out.append(line.mid(prefix.size()));
    }
    const int first = from.isEmpty() ? 0 : int(out.indexOf(from));
    return first < 0 ? QStringList() : out.mid(first);
}

// Hangs the call up and waits for its end and for the peer's exit (its result in `peer`).
bool hangUp(CallRig &rig, const QString &callId, SippRunner &runner, SippResult *peer)
{
    if (velmora_baresip_hangup(rig.engine(), callId.toUtf8()) != 0 || !rig.waitCall(callId, "ended", "normal-clearing"))
        return false;
    *peer = runner.wait();
    return peer->exitCode == 0;
}

int hold(CallRig &rig, const QString &callId, bool held)
{
    return velmora_baresip_set_hold(rig.engine(), callId.toUtf8(), held);
}

// Whether the call's audio runs now (read on the SIP thread).
bool audioRuns(CallRig &rig, const QString &callId)
{
    bool runs = false;
    onSipThread(rig, [&] {
        if (ua::Call *call = callOf(rig.engine(), callId))
            runs = call->audioStarted();
    });
    return runs;
}

// The SIP Call-ID of the dialog of our call `callId` (its INVITE carries the call id).
QString dialogOf(const CallRig &rig, const QString &callId)
{
    for (const QString &invite : rig.trace.sent("INVITE")) {
        if (sipHeader(invite, "X-Velmora-Call-ID") == callId)
            return sipHeader(invite, "Call-ID");
    }
    return QString();
}

// The audio direction of every re-INVITE we sent in the dialog, in order.
QStringList reinviteDirections(const CallRig &rig, const QString &dialog)
{
    static const QRegularExpression direction(QStringLiteral("\r\na=(sendrecv|sendonly|recvonly|inactive)\r\n"));
    QStringList out;
    for (const QString &m : rig.trace.sentInCall(dialog)) {
        if (m.startsWith("INVITE ") && sipHeader(m, "To").contains(";tag="))
            out.append(direction.match(m).captured(1));
    }
    return out;
}

// No socket of a stopped kamailio holds its UDP port any more (its workers outlive the main
// process for a moment, and a worker left would swallow what is sent to the port).
bool udpPortFree(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool free = ::bind(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof(addr)) == 0;
    ::close(fd);
    return free;
}

// Our requests in the order they were sent, as "<method> <dialog>", a re-INVITE as "REINVITE".
QStringList sentRequests(const CallRig &rig)
{
    QStringList out;
    for (const QString &m : rig.trace.allSent()) {
        if (m.startsWith("SIP/2.0"))
            continue;
        QString method = m.section(' ', 0, 0);
        if (method == "INVITE" && sipHeader(m, "To").contains(";tag="))
            method = "REINVITE";
        out.append(method + " " + sipHeader(m, "Call-ID"));
    }
    return out;
}

}  // namespace

class TstEngineHold : public QObject {
    Q_OBJECT

    // Starts kamailio, the sound server and the engine, registered.
    static bool start(CallRig &rig)
    {
        QString error;
        if (!rig.start(&error))
            qWarning("%s", qPrintable(error));
        return error.isEmpty();
    }

    // Dials `callId` to a new sipp UAS running `scenario` and waits until the call is active.
    static std::unique_ptr<SippRunner> callUas(CallRig &rig, const QString &callId, const QString &scenario)
    {
        QString number;
        auto uas = rig.startUas(scenario, &number);
        if (!uas || velmora_baresip_dial(rig.engine(), callId.toUtf8(), number.toUtf8()) != 0 ||
            !rig.waitCall(callId, "active"))
            return nullptr;
        return uas;
    }

private slots:
    // Hold offers sendonly and is confirmed by the peer's answer; resume offers sendrecv and
    // completes once the audio runs again.
    void holdAndResumeByReinvite()
    {
        CallRig rig;
        QVERIFY(start(rig));
        auto uas = callUas(rig, "h-1", "uas_hold_answers.xml");
        QVERIFY2(uas, qPrintable(lines(rig)));
        QVERIFY(audioRuns(rig, "h-1"));

        QCOMPARE(hold(rig, "h-1", true), 0);
        QVERIFY2(rig.waitCall("h-1", "held", "local-hold"), qPrintable(lines(rig)));
        QCOMPARE(reports(rig, "h-1", "held local-hold-pending"), QStringList({"held local-hold-pending", "held local-hold"}));
        QVERIFY(!audioRuns(rig, "h-1"));
        // asking for the state the call is in reports it at once and sends nothing
        const int invites = rig.trace.sent("INVITE").size();
        QCOMPARE(hold(rig, "h-1", true), 0);
        QCOMPARE(reports(rig, "h-1").count("held local-hold"), 2);
        QCOMPARE(rig.trace.sent("INVITE").size(), invites);

        QCOMPARE(hold(rig, "h-1", false), 0);
        QVERIFY2(rig.waitCall("h-1", "active", "local-resume"), qPrintable(lines(rig)));
        QCOMPARE(reports(rig, "h-1", "held local-resume-pending"), QStringList({"held local-resume-pending", "active local-resume"}));
        QVERIFY(audioRuns(rig, "h-1"));
        QCOMPARE(reinviteDirections(rig, dialogOf(rig, "h-1")), QStringList({"sendonly", "sendrecv"}));

        SippResult r;
        QVERIFY2(hangUp(rig, "h-1", *uas, &r), qPrintable(sippFailure(r) + lines(rig)));
        QCOMPARE(sippLog(r, "HOLD OFFER"), QStringList{"HOLD OFFER a=sendonly"});
        QCOMPARE(sippLog(r, "RESUME OFFER"), QStringList{"RESUME OFFER a=sendrecv"});
    }

    // A second call's hold waits until the first call's transition is confirmed; a resume
    // waits while another call is active and goes out once that call has ended.
    void oneTransitionAtATime()
    {
        CallRig rig;
        QVERIFY(start(rig));
        auto uasA = callUas(rig, "a", "uas_hold_answers.xml");
        auto uasB = callUas(rig, "b", "uas_hold_answers.xml");
        QVERIFY2(uasA && uasB, qPrintable(lines(rig)));

        QCOMPARE(hold(rig, "a", true), 0);
        QCOMPARE(hold(rig, "b", true), 0);
        QVERIFY2(rig.waitCall("a", "held", "local-hold") && rig.waitCall("b", "held", "local-hold"), qPrintable(lines(rig)));
        // b was queued (reported pending), then its own offer went out and was confirmed
        QCOMPARE(reports(rig, "b", "held local-hold-pending"),
                 QStringList({"held local-hold-pending", "held local-hold-pending", "held local-hold"}));
        const QString dialogA = dialogOf(rig, "a"), dialogB = dialogOf(rig, "b");
        const QStringList sent = sentRequests(rig);
        const int reinviteA = int(sent.indexOf("REINVITE " + dialogA));
        const int ackA = int(sent.indexOf("ACK " + dialogA, reinviteA));
        const int reinviteB = int(sent.indexOf("REINVITE " + dialogB));
        QVERIFY2(reinviteA >= 0 && ackA > reinviteA && reinviteB > ackA, qPrintable(sent.join('\n')));

        // with a talking again, b's resume is queued; it goes out once a has ended
        QCOMPARE(hold(rig, "a", false), 0);
        QVERIFY2(rig.waitCall("a", "active", "local-resume"), qPrintable(lines(rig)));
        QCOMPARE(hold(rig, "b", false), 0);
        QCOMPARE(reports(rig, "b").last(), QStringLiteral("held local-resume-pending"));
        QCOMPARE(reinviteDirections(rig, dialogB), QStringList{"sendonly"});
        SippResult r;
        QVERIFY2(hangUp(rig, "a", *uasA, &r), qPrintable(sippFailure(r) + lines(rig)));
        QVERIFY2(rig.waitCall("b", "active", "local-resume"), qPrintable(lines(rig)));
        QCOMPARE(reinviteDirections(rig, dialogB), QStringList({"sendonly", "sendrecv"}));
        QVERIFY(audioRuns(rig, "b"));
        QVERIFY2(hangUp(rig, "b", *uasB, &r), qPrintable(sippFailure(r) + lines(rig)));
    }

    // The peer holds the call before we do and takes it off hold while we still hold it.
    void peerHoldsWhileWeHold()
    {
        CallRig rig;
        QVERIFY(start(rig));
        auto uas = callUas(rig, "both", "uas_holds_too.xml");
        QVERIFY2(uas, qPrintable(lines(rig)));
        QVERIFY2(rig.waitCall("both", "held", "remote-hold"), qPrintable(lines(rig)));

        QCOMPARE(hold(rig, "both", true), 0);
        QVERIFY2(rig.waitCall("both", "held", "local-hold"), qPrintable(lines(rig)));
        QVERIFY2(rig.waitCall("both", "held", "remote-resume"), qPrintable(lines(rig)));
        QVERIFY(waitUntil([&] { return reports(rig, "both").count("held local-hold") == 2; }, 2000));
        QVERIFY(!audioRuns(rig, "both"));

        QCOMPARE(hold(rig, "both", false), 0);
        QVERIFY2(rig.waitCall("both", "active", "local-resume"), qPrintable(lines(rig)));
        QCOMPARE(reports(rig, "both", "held remote-hold"),
                 QStringList({"held remote-hold", "held local-hold-pending", "held local-hold", "held remote-resume",
                              "held local-hold", "held local-resume-pending", "active local-resume"}));
        QVERIFY(audioRuns(rig, "both"));

        SippResult r;
        QVERIFY2(hangUp(rig, "both", *uas, &r), qPrintable(sippFailure(r) + lines(rig)));
        // while the peer holds, our hold is inactive; while we hold, our answer is sendonly
        QCOMPARE(sippLog(r, "PEER HOLD ANSWER"), QStringList{"PEER HOLD ANSWER a=recvonly"});
        QCOMPARE(sippLog(r, "HOLD OFFER"), QStringList{"HOLD OFFER a=inactive"});
        QCOMPARE(sippLog(r, "PEER RESUME ANSWER"), QStringList{"PEER RESUME ANSWER a=sendonly"});
        QCOMPARE(sippLog(r, "RESUME OFFER"), QStringList{"RESUME OFFER a=sendrecv"});
    }

    // A resume confirmed while the audio session is inactive completes once it is active.
    void resumeWaitsForTheAudioSession()
    {
        CallRig rig;
        QVERIFY(start(rig));
        auto uas = callUas(rig, "quiet", "uas_hold_answers.xml");
        QVERIFY2(uas, qPrintable(lines(rig)));
        QCOMPARE(hold(rig, "quiet", true), 0);
        QVERIFY2(rig.waitCall("quiet", "held", "local-hold"), qPrintable(lines(rig)));

        QCOMPARE(velmora_baresip_set_audio_session_active(rig.engine(), false), 0);
        QCOMPARE(hold(rig, "quiet", false), 0);
        QVERIFY2(rig.waitCall("quiet", "held", "local-resume-awaiting-audio"), qPrintable(lines(rig)));
        QVERIFY(!audioRuns(rig, "quiet"));
        QCOMPARE(velmora_baresip_set_audio_session_active(rig.engine(), true), 0);
        QVERIFY2(rig.waitCall("quiet", "active", "local-resume"), qPrintable(lines(rig)));
        QCOMPARE(reports(rig, "quiet", "held local-resume-pending"),
                 QStringList({"held local-resume-pending", "held local-resume-awaiting-audio", "active local-resume"}));
        QVERIFY(audioRuns(rig, "quiet"));

        SippResult r;
        QVERIFY2(hangUp(rig, "quiet", *uas, &r), qPrintable(sippFailure(r) + lines(rig)));
    }

    // Command 14 refuses what it cannot do, with nothing reported and nothing sent.
    void refusals()
    {
        CallRig rig;
        QVERIFY(start(rig));
        auto uas = callUas(rig, "r-1", "uas_answer.xml");
        QVERIFY2(uas, qPrintable(lines(rig)));
        // the user agent holds the call behind the engine's back
        const int acks = rig.trace.sent("ACK").size();
        QCOMPARE(holdCall(rig, "r-1", true), 0);
        QVERIFY(waitUntil([&] { return rig.trace.sent("ACK").size() > acks; }, 5000));

        struct Case {
            const char *name;
            const char *callId;
            bool held;
            int result;
        };
        const std::vector<Case> cases = {
            {"unknown call", "no-such-call", true, VELMORA_ENOENT},
            {"empty call id", "", false, VELMORA_ENOENT},
            {"hold when the hold state changed under the engine", "r-1", true, VELMORA_EPROTO},
            {"resume when the hold state changed under the engine", "r-1", false, VELMORA_EPROTO},
        };
        const int invites = rig.trace.sent("INVITE").size();
        for (const Case &c : cases)
            QVERIFY2(velmora_baresip_set_hold(rig.engine(), c.callId, c.held) == c.result, c.name);

        SippResult r;
        QVERIFY2(hangUp(rig, "r-1", *uas, &r), qPrintable(sippFailure(r) + lines(rig)));
        // nothing in between: neither at once nor from a hold tick
        QCOMPARE(reports(rig, "r-1", "active -"), QStringList({"active -", "ended normal-clearing"}));
        QCOMPARE(rig.trace.sent("INVITE").size(), invites);
    }

    // The peer refuses our hold (or resume) with a final answer: the call goes back to where it
    // was at once, its audio as before, and a second request goes out as a new re-INVITE that
    // the peer takes.
    void refusedHoldRevertsAndASecondHoldWorks_data()
    {
        QTest::addColumn<QString>("refusal");
        QTest::addColumn<bool>("resume");
        QTest::newRow("hold 488") << "488" << false;
        QTest::newRow("hold 603") << "603" << false;
        QTest::newRow("resume 488") << "488" << true;
    }

    void refusedHoldRevertsAndASecondHoldWorks()
    {
        QFETCH(QString, refusal);
        QFETCH(bool, resume);
        CallRig rig;
        QVERIFY(start(rig));
        QTemporaryDir dir;
        const QString scenario =
            refusingHoldScenario(dir, refusal, resume ? "uas_resume_refused.xml" : "uas_hold_refused.xml");
        QVERIFY(!scenario.isEmpty());
        QString number;
        auto uas = rig.startUas(scenario, &number);
        QVERIFY(uas);
        QCOMPARE(velmora_baresip_dial(rig.engine(), "rf-1", number.toUtf8()), 0);
        QVERIFY2(rig.waitCall("rf-1", "active"), qPrintable(lines(rig)));
        QVERIFY(waitUntil([&] { return audioRuns(rig, "rf-1"); }, 3000));
        if (resume) {
            QCOMPARE(hold(rig, "rf-1", true), 0);
            QVERIFY2(rig.waitCall("rf-1", "held", "local-hold"), qPrintable(lines(rig)));
            QVERIFY(!audioRuns(rig, "rf-1"));
        }
        const QString before = resume ? "held" : "active";
        const QString pending = resume ? "held local-resume-pending" : "held local-hold-pending";
        const QString refused = resume ? "local-resume-refused" : "local-hold-refused";

        QCOMPARE(hold(rig, "rf-1", !resume), 0);
        QVERIFY2(rig.waitCall("rf-1", before, refused, 2000), qPrintable(lines(rig)));
        QCOMPARE(reports(rig, "rf-1", pending), QStringList({pending, before + " " + refused}));
        if (resume)
            QVERIFY(!audioRuns(rig, "rf-1"));
        else
            QVERIFY(waitUntil([&] { return audioRuns(rig, "rf-1"); }, 2000));

        QCOMPARE(hold(rig, "rf-1", !resume), 0);
        if (resume) {
            QVERIFY2(rig.waitCall("rf-1", "active", "local-resume"), qPrintable(lines(rig)));
            QVERIFY(waitUntil([&] { return audioRuns(rig, "rf-1"); }, 2000));
            QCOMPARE(reinviteDirections(rig, dialogOf(rig, "rf-1")),
                     QStringList({"sendonly", "sendrecv", "sendrecv"}));
        } else {
            QVERIFY2(rig.waitCall("rf-1", "held", "local-hold"), qPrintable(lines(rig)));
            QVERIFY(!audioRuns(rig, "rf-1"));
            QCOMPARE(reinviteDirections(rig, dialogOf(rig, "rf-1")), QStringList({"sendonly", "sendonly"}));
        }
        SippResult r;
        QVERIFY2(hangUp(rig, "rf-1", *uas, &r), qPrintable(sippFailure(r) + lines(rig)));
        QVERIFY(sippLog(r, "ACCEPTED").contains(resume ? "ACCEPTED a=sendrecv" : "ACCEPTED a=sendonly"));
        QVERIFY(!lines(rig).contains("call rf-1 failed"));
    }

    // 481 or 408 to our hold: the dialog is gone at the far end, and the call ends as a failure.
    void holdAnswered481EndsTheCall_data()
    {
        QTest::addColumn<QString>("status");
        QTest::newRow("481") << "481";
        QTest::newRow("408") << "408";
    }

    void holdAnswered481EndsTheCall()
    {
        QFETCH(QString, status);
        CallRig rig;
        QVERIFY(start(rig));
        QTemporaryDir dir;
        const QString scenario = refusingHoldScenario(dir, status);
        QVERIFY(!scenario.isEmpty());
        QString number;
        auto uas = rig.startUas(scenario, &number, {}, 1, 8000);
        QVERIFY(uas);
        QCOMPARE(velmora_baresip_dial(rig.engine(), "rf-481", number.toUtf8()), 0);
        QVERIFY2(rig.waitCall("rf-481", "active"), qPrintable(lines(rig)));
        QCOMPARE(hold(rig, "rf-481", true), 0);
        QVERIFY2(rig.waitCall("rf-481", "failed", "sip-" + status, 2000), qPrintable(lines(rig)));
        const QStringList got = reports(rig, "rf-481", "held local-hold-pending");
        QCOMPARE(got.filter(QRegularExpression("^(ended|failed) ")).size(), 1);
        QCOMPARE(velmora_baresip_hangup(rig.engine(), "rf-481"), 0);
    }

    // The registrar stops for four seconds and a hold is asked for meanwhile: it waits for the
    // flow to come back instead of going nowhere, then reaches the peer; the call stays and a
    // resume after it works.
    void holdDuringARegistrarOutage()
    {
        CallRig rig;
        QVERIFY(start(rig));
        auto uas = callUas(rig, "out-1", "uas_hold_answers.xml");
        QVERIFY2(uas, qPrintable(lines(rig)));
        // the peer must have its ACK before the registrar goes: kamailio logs the ACK as it takes
        // it and relays it at once
        QVERIFY(waitUntil([&] { return rig.kamailio.log().contains("REQ ACK sip:gw@"); }, 5000));
        QTest::qWait(300);
        const int before = rig.events.lines().size();
        rig.kamailio.stop();
        QVERIFY2(rig.events.waitFor("reg error register-failed", 5000, before), qPrintable(lines(rig)));
        QVERIFY(waitUntil([&] { return udpPortFree(rig.kamailio.udpPort()); }, 5000));
        QCOMPARE(hold(rig, "out-1", true), 0);
        QVERIFY2(rig.waitCall("out-1", "held", "local-hold-pending"), qPrintable(lines(rig)));
        QTest::qWait(4000);
        QVERIFY(reinviteDirections(rig, dialogOf(rig, "out-1")).isEmpty());

        const int stopped = rig.events.lines().size();
        QString error;
        QVERIFY2(rig.kamailio.start(&error), qPrintable(error));
        QVERIFY2(rig.events.waitFor("reg registered -", 20000, stopped), qPrintable(lines(rig)));
        const auto firstLines = [&] {
            QStringList out;
            for (const QString &m : rig.trace.sentInCall(dialogOf(rig, "out-1")) + QStringList{"--"} +
                                        rig.trace.receivedInCall(dialogOf(rig, "out-1")))
                out << m.section("\r\n", 0, 0);
            return out.join('\n');
        };
        if (!rig.waitCall("out-1", "held", "local-hold", 10000)) {
            uas->kill();
            const SippResult peer = uas->wait();
            QFAIL(qPrintable(lines(rig) + '\n' + firstLines() + '\n' + rig.kamailio.log().right(6000) + '\n' +
                             sippFailure(peer)));
        }
        QCOMPARE(hold(rig, "out-1", false), 0);
        QVERIFY2(rig.waitCall("out-1", "active", "local-resume", 10000), qPrintable(lines(rig)));
        QCOMPARE(reinviteDirections(rig, dialogOf(rig, "out-1")), QStringList({"sendonly", "sendrecv"}));
        SippResult r;
        QVERIFY2(hangUp(rig, "out-1", *uas, &r), qPrintable(sippFailure(r) + lines(rig)));
        QVERIFY(!lines(rig).contains("call out-1 failed"));
    }

    // A resume whose audio does not start goes back on hold.
    void resumeWithoutAudioHoldsAgain()
    {
        MediaProbe media;
        media.limitStarts(1);  // the call's first start only
        CallRig rig;
        QVERIFY(start(rig));
        auto uas = callUas(rig, "mute", "uas_answer.xml");
        QVERIFY2(uas, qPrintable(lines(rig)));
        QCOMPARE(hold(rig, "mute", true), 0);
        QVERIFY2(rig.waitCall("mute", "held", "local-hold"), qPrintable(lines(rig)));

        QCOMPARE(hold(rig, "mute", false), 0);
        QVERIFY2(rig.waitCall("mute", "held", "local-resume-media-error-queued"), qPrintable(lines(rig)));
        QVERIFY(waitUntil([&] { return reports(rig, "mute").count("held local-hold") == 2; }, 5000));
        QCOMPARE(reports(rig, "mute", "held local-resume-pending"),
                 QStringList({"held local-resume-pending", "held local-resume-media-error-queued",
                              "held local-hold-pending", "held local-hold"}));
        QCOMPARE(reinviteDirections(rig, dialogOf(rig, "mute")), QStringList({"sendonly", "sendrecv", "sendonly"}));

        SippResult r;
        QVERIFY2(hangUp(rig, "mute", *uas, &r), qPrintable(sippFailure(r) + lines(rig)));
    }

    // The peer refuses our hold with 491 and sends an offer of its own at once: we answer it
    // (still holding) and send our hold again.
    void crossingOfferIsAnsweredAndOursSentAgain()
    {
        CallRig rig;
        QVERIFY(start(rig));
        auto uac = rig.startUac("uac_glare.xml", {"linked", "glare-1", "from_user", "900"});
        QVERIFY(uac);
        const QString id = rig.events.offeredCallId("glare-1", 5000);
        QVERIFY2(!id.isEmpty(), qPrintable(lines(rig)));
        QCOMPARE(velmora_baresip_claim_incoming(rig.engine(), id.toUtf8(), "glare-1"), 0);
        QCOMPARE(velmora_baresip_answer(rig.engine(), id.toUtf8()), 0);
        QVERIFY2(rig.waitCall(id, "active"), qPrintable(lines(rig)));

        QCOMPARE(hold(rig, id, true), 0);
        QVERIFY2(rig.waitCall(id, "held", "local-hold"), qPrintable(lines(rig)));
        QCOMPARE(reports(rig, id, "held local-hold-pending"), QStringList({"held local-hold-pending", "held local-hold"}));
        QCOMPARE(reinviteDirections(rig, sipHeader(rig.trace.received("INVITE").value(0), "Call-ID")),
                 QStringList({"sendonly", "sendonly"}));

        SippResult r;
        QVERIFY2(hangUp(rig, id, *uac, &r), qPrintable(sippFailure(r) + lines(rig)));
        QCOMPARE(sippLog(r, "REFUSED OFFER"), QStringList{"REFUSED OFFER a=sendonly"});
        QCOMPARE(sippLog(r, "CROSSING ANSWER"), QStringList{"CROSSING ANSWER a=sendonly"});
        QCOMPARE(sippLog(r, "OFFER"), QStringList{"OFFER a=sendonly"});
    }

    // The peer's resume whose audio does not start ends the call.
    void peerResumeWithoutAudioEndsTheCall()
    {
        MediaProbe media;
        media.limitStarts(1);
        CallRig rig;
        QVERIFY(start(rig));
        auto uas = callUas(rig, "gone", "uas_holds_resumes.xml");
        QVERIFY2(uas, qPrintable(lines(rig)));
        QVERIFY2(rig.waitCall("gone", "ended", "normal-clearing"), qPrintable(lines(rig)));
        QCOMPARE(reports(rig, "gone", "held remote-hold"),
                 QStringList({"held remote-hold", "failed remote-resume-media-error", "ended normal-clearing"}));
        // the BYE may wait for the peer's ACK of our answer to its resume
        QVERIFY(waitUntil([&] { return !rig.trace.sentInCall(dialogOf(rig, "gone")).filter(QRegularExpression("^BYE ")).isEmpty(); }, 5000));
        const SippResult r = uas->wait();
        QVERIFY2(r.exitCode == 0, qPrintable(sippFailure(r)));
    }
};

VELMORA_ISOLATED_NETWORK_TEST_MAIN(TstEngineHold)
#include "tst_engine_hold.moc"
