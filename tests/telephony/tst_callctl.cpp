// velmora-callctl driven through its standard input against kamailio and a sipp UAS, with a
// private sound server for the call's audio. The line driver is velmora-sipctl's (the program
// is named by VELMORA_SIPCTL).
#include "support/private_network.h"
#include "sipp_uas.h"
#include "engine/call_rig.h"
#include "engine/sipctl_process.h"

#include "support/child_process.h"
#include "support/kamailio_fixture.h"
#include "support/pulse_fixture.h"
#include "support/sipp_runner.h"
#include "support/test_pki.h"

#include <QRegularExpression>
#include <QTest>

using namespace velmora::test;

namespace {

// Starts the call control program as a child process, writes commands to it and judges it by the
// lines it prints. Stack brings up the proxy, the sound server and then the program, and returns
// once the account is registered; tests that need no account start the program alone. In the call
// tests a sipp process plays the other party, and its result is collected after the call is over.
// A call's id is first learnt from the line that announces it and then used in later commands.
// Each test ends with "quit" and expects a result of 0.
struct Stack {
    KamailioFixture kamailio;
    PulseFixture pulse;
    // Declared last, so it is destroyed first, while the proxy and the sound server still exist.
    SipctlProcess ctl;

    // `extra`: words after the display name.
    bool start(QString *error, const QString &extra = QString())
    {
        // The || stops at the first failure, so the sound server is not started without a proxy
        // and the error text is the one from the step that failed.
        if (!kamailio.start(error) || !pulse.start(error))
            return false;
        if (!ctl.start(TestPki::shared().caFile) || !ctl.waitForLine("ready", 10000)) {
            *error = "velmora-callctl did not start: " + QString::fromUtf8(ctl.all());
            return false;
        }
        // The space before the extra words is added only when there are some: "tenant-1 201" makes
        // the line end in "Alice tenant-1 201", and an empty string leaves it ending in "Alice".
        ctl.send(QStringLiteral("configure 127.0.0.1 %1 tls velmora.test alice alice alice-secret Alice%2")
                     .arg(kamailio.tlsPort())
                     .arg(extra.isEmpty() ? QString() : ' ' + extra)
                     .toUtf8());
        // Waiting here lets the tests dial at once, and lets an INVITE for alice find a registered
        // contact at the proxy.
        if (!ctl.waitForLine("registration registered -", 15000)) {
            *error = "not registered: " + ctl.lines().join('\n');
            return false;
        }
        return true;
    }
};

}  // namespace

class TstCallctl : public QObject {
    Q_OBJECT
private slots:
    void refusesBadCommands()
    {
        SipctlProcess ctl;
        QVERIFY(ctl.start(TestPki::shared().caFile));
        QVERIFY(ctl.waitForLine("ready", 10000));
        ctl.send("nonsense");
        // The verb is known but its last word is neither on nor off, so the whole line is refused
        // under the verb's name.
        ctl.send("mute nobody sideways");
        ctl.send("end nobody");
        ctl.send("dial 201");  // no account yet: the engine refuses the dial
        ctl.send("calls");
        ctl.send("quit");
        QCOMPARE(ctl.finish(), 0);
        const QStringList lines = ctl.lines();
        // value() gives an empty string past the end of the list, so output that is too short
        // fails a comparison and does not index out of range.
        QCOMPARE(lines.value(0), QStringLiteral("ready"));
        QCOMPARE(lines.value(1), QStringLiteral("error unknown command: nonsense"));
        QCOMPARE(lines.value(2), QStringLiteral("error unknown command: mute"));
        QVERIFY2(lines.value(3).startsWith("error "), qPrintable(lines.join('\n')));
    }

    // decline takes only a ringing incoming call.
    void declineNeedsARingingIncomingCall()
    {
        // With a sound server the audio devices' first refresh ends before the program does.
        PulseFixture pulse;
        QString error;
        QVERIFY2(pulse.start(&error), qPrintable(error));
        SipctlProcess ctl;
        QVERIFY(ctl.start(TestPki::shared().caFile));
        QVERIFY(ctl.waitForLine("ready", 10000));
        ctl.send("decline nobody");
        ctl.send("decline");
        ctl.send("quit");
        QCOMPARE(ctl.finish(), 0);
        const QStringList lines = ctl.lines();
        // "ready" and one error for each of the two declines; a further line of any kind would
        // fail here.
        QCOMPARE(lines.size(), 3);
        // "decline nobody" is well formed and fails only when the call is looked for, so its error
        // has to differ from the one for a missing id below.
        QVERIFY2(lines.value(1).startsWith("error ") && !lines.value(1).startsWith("error unknown command"),
                 qPrintable(lines.join('\n')));
        QCOMPARE(lines.value(2), QStringLiteral("error unknown command: decline"));
    }

    // dial, the states up to the call's audio, mute, DTMF, the local end.
    void dialsAndEnds()
    {
        Stack stack;
        QString error;
        QVERIFY2(stack.start(&error), qPrintable(error));
        QString number;
        auto uas = velmora::test::startOneCallUas("uas_answer.xml", &number);
        QVERIFY(uas);
        SipctlProcess &ctl = stack.ctl;
        ctl.send(("dial " + number).toUtf8());
        const QString dialing = ctl.waitForMatch(QRegularExpression("^call [0-9a-f-]{36} dialing -$"), 10000);
        // Checked before the split: an empty match has no second word, and [1] would be out of
        // range.
        QVERIFY2(!dialing.isEmpty(), qPrintable(ctl.lines().join('\n')));
        const QString id = dialing.split(' ')[1];
        QVERIFY2(ctl.waitForLine("call " + id + " ringing -", 10000), qPrintable(ctl.lines().join('\n')));
        QVERIFY2(ctl.waitForLine("call " + id + " active -", 10000), qPrintable(ctl.lines().join('\n')));
        QVERIFY2(ctl.waitForLine("audio active", 10000), qPrintable(ctl.lines().join('\n')));
        // The waits above prove only that both lines were printed; their order is compared
        // separately.
        QVERIFY(ctl.indexOf("call " + id + " ringing -") < ctl.indexOf("call " + id + " active -"));

        ctl.send("calls");
        // The same text was already printed when the call became active, so the search starts at
        // the "audio active" line to find the answer to "calls".
        QVERIFY(ctl.waitForLine("call " + id + " active -", 5000, ctl.indexOf("audio active")));
        // Muting prints the call's line again with the same words. The line count taken before the
        // command is the index of the next new line, so an older copy cannot satisfy the wait.
        const int before = ctl.lines().size();
        ctl.send(("mute " + id + " on").toUtf8());
        QVERIFY2(ctl.waitForLine("call " + id + " active -", 5000, before), qPrintable(ctl.lines().join('\n')));
        // The 1 is a DTMF digit and the x is not; the string is refused with an error line that
        // contains 22.
        ctl.send(("dtmf " + id + " 1x").toUtf8());
        QVERIFY2(!ctl.waitForMatch(QRegularExpression("^error .*22"), 5000).isEmpty(),
                 qPrintable(ctl.lines().join('\n')));

        ctl.send(("end " + id).toUtf8());
        QVERIFY2(ctl.waitForLine("call " + id + " ended normal-clearing", 10000), qPrintable(ctl.lines().join('\n')));
        QVERIFY2(ctl.waitForLine("audio inactive", 10000), qPrintable(ctl.lines().join('\n')));
        // Collected after the call has ended, since the peer's scenario runs for as long as the
        // call does.
        const SippResult r = uas->wait();
        QVERIFY2(r.exitCode == 0, qPrintable(sippFailure(r)));
        // The id printed on the program's lines is the same one the peer received in the INVITE
        // header.
        QVERIFY2(r.output.contains("INVITE X-Velmora-Call-ID=" + id), qPrintable(sippFailure(r)));
        ctl.send("quit");
        QCOMPARE(ctl.finish(), 0);
        // The password went in through "configure" and must not come back in anything the program
        // printed.
        QVERIFY(!ctl.all().contains("alice-secret"));
    }

    // hold ID on|off: the call held and resumed, each confirmed by the peer; a bad hold word is refused.
    void holdsAndResumes()
    {
        Stack stack;
        QString error;
        QVERIFY2(stack.start(&error), qPrintable(error));
        QString number;
        auto uas = velmora::test::startOneCallUas("uas_hold_answers.xml", &number);
        QVERIFY(uas);
        SipctlProcess &ctl = stack.ctl;
        ctl.send(("dial " + number).toUtf8());
        const QString dialing = ctl.waitForMatch(QRegularExpression("^call [0-9a-f-]{36} dialing -$"), 10000);
        QVERIFY2(!dialing.isEmpty(), qPrintable(ctl.lines().join('\n')));
        const QString id = dialing.split(' ')[1];
        // Holding starts only once audio runs, so the hold offer changes an established session.
        QVERIFY2(ctl.waitForLine("audio active", 10000), qPrintable(ctl.lines().join('\n')));
        ctl.send(("hold " + id + " sideways").toUtf8());
        QVERIFY(ctl.waitForLine("error unknown command: hold", 5000));
        ctl.send(("hold " + id + " on").toUtf8());
        QVERIFY2(ctl.waitForLine("call " + id + " held local-hold", 10000), qPrintable(ctl.lines().join('\n')));
        ctl.send(("hold " + id + " off").toUtf8());
        QVERIFY2(ctl.waitForLine("call " + id + " active local-resume", 10000), qPrintable(ctl.lines().join('\n')));
        ctl.send(("end " + id).toUtf8());
        QVERIFY2(ctl.waitForLine("call " + id + " ended normal-clearing", 10000), qPrintable(ctl.lines().join('\n')));
        const SippResult r = uas->wait();
        QVERIFY2(r.exitCode == 0, qPrintable(sippFailure(r)));
        // In SDP, sendonly tells the peer that its audio is not wanted, and sendrecv restores both
        // directions. The peer's own output shows that both offers reached it.
        QVERIFY2(r.output.contains("HOLD OFFER a=sendonly") && r.output.contains("RESUME OFFER a=sendrecv"),
                 qPrintable(r.output));
        // The lookahead lets through the one refusal provoked above; an error line with any other
        // text fails the test.
        QVERIFY(ctl.lines().filter(QRegularExpression("^error (?!unknown command: hold)")).isEmpty());
        ctl.send("quit");
        QCOMPARE(ctl.finish(), 0);
    }

    // "answer" for a call that does not exist says so.
    void answerOfAnUnknownCall()
    {
        SipctlProcess ctl;
        QVERIFY(ctl.start(TestPki::shared().caFile));
        QVERIFY(ctl.waitForLine("ready", 10000));
        ctl.send("answer nobody");
        ctl.send("answer");  // no id
        // The expected text has accented letters, so the literal is decoded as UTF-8 before it is
        // compared.
        QVERIFY2(ctl.waitForLine(QString::fromUtf8("error A chamada já não está ativa."), 5000),
                 qPrintable(ctl.lines().join('\n')));
        QVERIFY2(ctl.waitForLine("error unknown command: answer", 5000), qPrintable(ctl.lines().join('\n')));
        ctl.send("quit");
        QCOMPARE(ctl.finish(), 0);
    }

    // An INVITE through kamailio reaches the configured program as a ringing call; "answer"
    // requests its answer, "end" takes it down and the caller sees a clean end.
    void incomingCallIsTakenInAndAnswerRequested()
    {
        Stack stack;
        QString error;
        QVERIFY2(stack.start(&error, "tenant-1 201"), qPrintable(error));
        SipctlProcess &ctl = stack.ctl;
        SippRunner uac;
        // The caller sends one call for alice to the proxy's UDP port while the program is
        // registered over TLS, so the proxy has to pass it from one transport to the other. The
        // -key pairs fill in named fields of the scenario.
        QVERIFY(uac.start("uac_linked.xml",
                          {QStringLiteral("127.0.0.1:%1").arg(stack.kamailio.udpPort()), "-i", "127.0.0.1", "-p",
                           QString::number(freeSippPort(1)), "-mi", "127.0.0.1", "-mp", QString::number(freeSippPort(4)),
                           "-s", "alice", "-m", "1", "-key", "hdrs", "X-Velmora-Linked-ID: callctl-linked-1",
                           "-key", "from_user", "351210000001"},
                          30000));
        const QString incoming = ctl.waitForMatch(QRegularExpression("^call [0-9a-f-]{36} incoming -$"), 10000);
        QVERIFY2(!incoming.isEmpty(), qPrintable(ctl.lines().join('\n')));
        const QString id = incoming.split(' ')[1];
        ctl.send(("answer " + id).toUtf8());
        // The state word is still "incoming": the command records a request to answer and does not
        // by itself make the call active.
        QVERIFY2(ctl.waitForLine("call " + id + " incoming answer-requested", 5000), qPrintable(ctl.lines().join('\n')));
        ctl.send(("end " + id).toUtf8());
        // Only the start of the line is matched, so the reason for the end is left open.
        QVERIFY2(!ctl.waitForMatch(QRegularExpression("^call " + id + " ended "), 10000).isEmpty(),
                 qPrintable(ctl.lines().join('\n')));
        const SippResult r = uac.wait();
        QVERIFY2(r.exitCode == 0, qPrintable(sippFailure(r)));
        ctl.send("quit");
        QCOMPARE(ctl.finish(), 0);
    }

    // A peer answering 486: the call fails with "sip-486".
    void busyPeer()
    {
        Stack stack;
        QString error;
        QVERIFY2(stack.start(&error), qPrintable(error));
        QString number;
        auto uas = velmora::test::startOneCallUas("uas_busy.xml", &number);
        QVERIFY(uas);
        stack.ctl.send(("dial " + number).toUtf8());
        // The id is not needed afterwards, so the pattern takes any call that failed with this
        // reason.
        const QString failed = stack.ctl.waitForMatch(QRegularExpression("^call [0-9a-f-]{36} failed sip-486$"), 10000);
        QVERIFY2(!failed.isEmpty(), qPrintable(stack.ctl.lines().join('\n')));
        // Waits for the peer to finish; its exit code is not looked at.
        uas->wait();
        stack.ctl.send("quit");
        QCOMPARE(stack.ctl.finish(), 0);
    }
};

VELMORA_ISOLATED_NETWORK_TEST_MAIN(TstCallctl)
#include "tst_callctl.moc"
