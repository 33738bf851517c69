// The engine's small caller, driven through its standard input as the end-to-end tests do.
#include "support/private_network.h"
#include "call_rig.h"
#include "sipctl_process.h"

#include "support/child_process.h"
#include "support/kamailio_fixture.h"
#include "support/pulse_fixture.h"
#include "support/sipp_runner.h"
#include "support/test_pki.h"

#include <QFile>
#include <QRegularExpression>
#include <QTest>

using namespace velmora::test;

using Sipctl = SipctlProcess;

namespace {

// The shared objects mapped into process `pid` whose file name contains `name`.
QStringList mapped(qint64 pid, const QString &name)
{
    // Linux lists one mapped region per line here, with the path of the backing file as the last
    // field. A library usually has several regions, for its code, its constants and its data.
    QFile maps(QString("/proc/%1/maps").arg(pid));
    QStringList files;
    // An unreadable map gives a non-empty list, so a comparison with the empty list fails instead
    // of passing as "not mapped".
    if (!maps.open(QIODevice::ReadOnly))
        return {"(no maps)"};
    for (const QByteArray &line : maps.readAll().split('\n')) {
        const QString file = QString::fromUtf8(line).section(' ', -1);
        // The name is looked for in the whole path, and the second test keeps a library with
        // several regions from being listed more than once.
        if (file.contains(name) && !files.contains(file))
            files << file;
    }
    return files;
}

}  // namespace

// The tests share no running process: each starts its own caller, writes commands to it and reads
// its lines back. Apart from the failed start, they wait for "ready" before the first command, and
// they expect exit code 0 after "quit" or the end of the input.
class TstSipctl : public QObject {
    Q_OBJECT
private slots:
    // The commands go out together, without waiting for answers, so the test also fixes that they
    // are handled one after another in the order sent.
    void answersEachCommandAndQuits()
    {
        Sipctl ctl;
        QVERIFY(ctl.start(TestPki::shared().caFile));
        QVERIFY(ctl.waitForLine("ready"));
        ctl.send("clearpath");
        // No configure has been accepted at this point, so register is refused with 2, while
        // unregister with nothing registered still counts as done and gives 0.
        ctl.send("register");
        ctl.send("unregister");
        ctl.send("path 1 0");
        ctl.send("path 2 0");
        // 99999 is above 65535, the highest port there is, so the command must be refused although
        // its other fields are well formed.
        ctl.send("configure 127.0.0.1 99999 tls velmora.test alice alice pw -");
        ctl.send("nonsense");
        ctl.send("sleep 10");
        ctl.send("quit");
        QCOMPARE(ctl.finish(), 0);
        // The full list is compared, so one extra line, such as an unexpected registration state,
        // fails the test. "quit" has no result line of its own; its effect is the exit code.
        QCOMPARE(ctl.lines(), QStringList({"ready", "result clearpath 0", "result register 2",
                                           "result unregister 0", "result path 0", "result path 22",
                                           "result configure 22", "result nonsense 22", "result sleep 0"}));
    }

    // Closing the input without "quit" is an orderly end as well: the command already sent is
    // still answered and the exit code is 0.
    void endOfInputStopsTheEngine()
    {
        Sipctl ctl;
        QVERIFY(ctl.start(TestPki::shared().caFile));
        QVERIFY(ctl.waitForLine("ready"));
        ctl.send("clearpath");
        ctl.closeInput();
        QCOMPARE(ctl.finish(), 0);
        QVERIFY(ctl.lines().contains("result clearpath 0"));
    }

    // Standard input is taken line by line whatever the pieces it arrives in: CR LF ends, empty
    // lines skipped, a line longer than one read, a line split across writes, a last line
    // without its end.
    void readsItsInputLineByLine_data()
    {
        // Each element of "pieces" is one separate write. "results" leaves out the "ready" line,
        // which the test puts in front itself.
        QTest::addColumn<QList<QByteArray>>("pieces");
        QTest::addColumn<QStringList>("results");
        // Long enough to make one command exceed 10000 bytes. If the tool cut it into two lines,
        // the tail would be answered as another command and the list of results would no longer
        // match.
        const QByteArray longName(10000, 'N');
        QTest::newRow("crlf") << QList<QByteArray>{"clearpath\r\nregister\r\n"}
                              << QStringList{"result clearpath 0", "result register 2"};
        // A bare LF, a bare CR LF and two more LFs surround the one command. None of them may give
        // a result line.
        QTest::newRow("empty lines") << QList<QByteArray>{"\n\r\nclearpath\n\n\n"}
                                     << QStringList{"result clearpath 0"};
        QTest::newRow("no end on the last line") << QList<QByteArray>{"clearpath\npath 1 0"}
                                                 << QStringList{"result clearpath 0", "result path 0"};
        QTest::newRow("longer than a read")
            << QList<QByteArray>{"configure 127.0.0.1 99999 tls velmora.test alice alice pw " + longName +
                                 "\nclearpath\n"}
            << QStringList{"result configure 22", "result clearpath 0"};
        // The three writes join to "clearpath" and "path 1 0": the first command ends inside the
        // second write, which also carries the first two letters of the next one.
        QTest::newRow("split across writes") << QList<QByteArray>{"clear", "path\npa", "th 1 0\n"}
                                             << QStringList{"result clearpath 0", "result path 0"};
        // "register" arrives in the same write as "quit", so it may already have been read, yet it
        // must not be answered.
        QTest::newRow("nothing after quit") << QList<QByteArray>{"clearpath\nquit\nregister\n"}
                                            << QStringList{"result clearpath 0"};
    }

    void readsItsInputLineByLine()
    {
        QFETCH(QList<QByteArray>, pieces);
        QFETCH(QStringList, results);
        Sipctl ctl;
        QVERIFY(ctl.start(TestPki::shared().caFile));
        QVERIFY(ctl.waitForLine("ready"));
        for (const QByteArray &piece : pieces) {
            ctl.sendRaw(piece);
            QTest::qWait(100);  // lets the tool read each piece on its own
        }
        // The end of input stops the tool in the rows without "quit", and it is also what
        // completes a last line that has no line end.
        ctl.closeInput();
        QCOMPARE(ctl.finish(), 0);
        QCOMPARE(ctl.lines(), QStringList{"ready"} + results);
    }

    // A phone that waits maps neither the sound server's library (nor the twenty it brings)
    // nor, outside the journal, the journal's: the first wish for audio loads the former, and
    // the device list it asked for comes from the server.
    void loadsTheSoundLibraryWhenAudioIsFirstWanted()
    {
        // Declared before the caller, so it is destroyed after it: the sound server outlives the
        // process that uses it.
        PulseFixture pulse;
        QString error;
        QVERIFY2(pulse.start(&error), qPrintable(error));
        QProcessEnvironment env = pulse.environment();
        // systemd sets this variable for services whose output goes to the journal. Inherited from
        // such a test run, it could make the caller take its own output for the journal and spoil
        // the libsystemd check below.
        env.remove("JOURNAL_STREAM");
        Sipctl ctl;
        QVERIFY(ctl.start(TestPki::shared().caFile, env));
        QVERIFY(ctl.waitForLine("ready"));
        // Switching audio on is answered with 0 but does not count as a wish for sound yet: both
        // libraries must still be absent afterwards.
        ctl.send("audio 1");
        QVERIFY(ctl.waitForLine("result audio 0"));
        QCOMPARE(mapped(ctl.pid(), "libpulse"), QStringList());
        QCOMPARE(mapped(ctl.pid(), "libsystemd"), QStringList());

        // Asking for the devices is the step that needs the sound server, so from here on the
        // library has to be mapped.
        ctl.send("query");
        QVERIFY2(ctl.waitForLine("result query 0"), qPrintable(ctl.lines().join('\n')));
        // the null sink and source of the fixture are there (index 0 is a real device)
        const QString devices = ctl.waitForMatch(QRegularExpression("^devices \\d+ \\d+ "));
        QVERIFY2(!devices.isEmpty(), qPrintable(ctl.lines().join('\n')));
        QVERIFY2(!mapped(ctl.pid(), "libpulse").isEmpty(), qPrintable(ctl.lines().join('\n')));
        ctl.send("quit");
        QCOMPARE(ctl.finish(), 0);
    }

    void reportsAFailedStart()
    {
        Sipctl ctl;
        // This only shows that the process could be launched. The missing CA file makes the engine
        // inside it fail, which the exit code and the single output line report.
        QVERIFY(ctl.start(TestPki::shared().dir + "/no-such-ca.pem"));
        QCOMPARE(ctl.finish(), 1);
        const QStringList lines = ctl.lines();
        // A failed comparison leaves the test function, so lines[0] below is read only when it
        // exists. One line also means that "ready" was not printed.
        QCOMPARE(lines.size(), 1);
        // The error number is left open, but a failed start that reports 0 would look like success
        // and is rejected.
        QVERIFY2(lines[0].startsWith("start-failed ") && lines[0] != "start-failed 0", qPrintable(lines[0]));
    }

    void registersWithTheRegistrar()
    {
        KamailioFixture kamailio;
        QString error;
        QVERIFY2(kamailio.start(&error), qPrintable(error));
        Sipctl ctl;
        QVERIFY(ctl.start(TestPki::shared().caFile));
        QVERIFY(ctl.waitForLine("ready"));
        ctl.send(QStringLiteral("configure 127.0.0.1 %1 tls velmora.test alice alice alice-secret -")
                     .arg(kamailio.tlsPort()).toUtf8());
        QVERIFY(ctl.waitForLine("result configure 0"));
        ctl.send("register");
        QVERIFY2(ctl.waitForLine("reg registered -"), qPrintable(ctl.lines().join('\n')));
        const int registering = ctl.indexOf("reg registering -");
        QVERIFY(registering > 0 && registering < ctl.indexOf("reg registered -"));
        QVERIFY(ctl.lines().contains("result register 0"));
        ctl.send("unregister");
        QVERIFY(ctl.waitForLine("reg disconnected -"));
        ctl.send("quit");
        QCOMPARE(ctl.finish(), 0);
        // The password went in with configure and must not come back in the output, whether in a
        // state line or in a message.
        QVERIFY(!ctl.all().contains("alice-secret"));
    }

    // With autoclaim on, an offered INVITE is claimed at once; answer connects it.
    void autoclaimsAndAnswersAnIncomingCall()
    {
        KamailioFixture kamailio;
        QString error;
        QVERIFY2(kamailio.start(&error), qPrintable(error));
        // the answered call's audio needs a sound server: a call whose audio fails is ended
        PulseFixture pulse;
        QVERIFY2(pulse.start(&error), qPrintable(error));
        Sipctl ctl;
        QVERIFY(ctl.start(TestPki::shared().caFile, pulse.environment()));
        QVERIFY(ctl.waitForLine("ready"));
        ctl.send(QStringLiteral("configure 127.0.0.1 %1 tls velmora.test alice alice alice-secret -")
                     .arg(kamailio.tlsPort()).toUtf8());
        ctl.send("register");
        ctl.send("autoclaim on");
        // The registrar can route a call to alice only once her contact is stored, so the INVITE
        // has to wait for this line.
        QVERIFY2(ctl.waitForLine("reg registered -"), qPrintable(ctl.lines().join('\n')));
        QVERIFY(ctl.waitForLine("result autoclaim 0"));

        SippRunner uac;
        // The call enters the proxy over UDP while alice is registered over TLS. "-m 1" ends SIPp
        // after one call, and the "-key" pairs fill in the scenario's fields, here the linked ID
        // and the caller's number that the offer must repeat.
        QVERIFY(uac.start("uac_linked.xml",
                          {QStringLiteral("127.0.0.1:%1").arg(kamailio.udpPort()), "-i", "127.0.0.1", "-p",
                           QString::number(freeSippPort(1)), "-mi", "127.0.0.1", "-mp",
                           QString::number(freeSippPort(4)), "-s", "alice", "-m", "1", "-key", "hdrs",
                           "X-Velmora-Linked-ID: ctl-1", "-key", "from_user", "+351210000009"},
                          20000));
        const QString offer = ctl.waitForMatch(QRegularExpression(
            "^offer [0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12} ctl-1 \\+351210000009 alice velmora\\.test$"));
        QVERIFY2(!offer.isEmpty(), qPrintable(ctl.lines().join('\n')));
        // The line reads "offer <id> ctl-1 ...", so field 1 is the call's UUID, which the later
        // commands and state lines use.
        const QString id = offer.split(' ')[1];
        QVERIFY2(ctl.waitForLine("call " + id + " incoming -"), qPrintable(ctl.lines().join('\n')));
        QVERIFY(ctl.indexOf(offer) < ctl.indexOf("call " + id + " incoming -"));
        // The test sends no claim command, so this result can only come from the automatic claim.
        QVERIFY(ctl.waitForLine("result claim 0"));
        ctl.send(("answer " + id).toUtf8());
        QVERIFY2(ctl.waitForLine("call " + id + " active -"), qPrintable(ctl.lines().join('\n')));
        ctl.send(("hangup " + id).toUtf8());
        QVERIFY(ctl.waitForLine("call " + id + " ended normal-clearing"));
        // SIPp exits with 0 only if its call ran through the scenario as written, so the caller's
        // side of the answer and the hangup is checked too.
        const SippResult r = uac.wait();
        QVERIFY2(r.exitCode == 0, qPrintable(r.output.right(2000)));
        ctl.send("quit");
        QCOMPARE(ctl.finish(), 0);
    }
};

VELMORA_ISOLATED_NETWORK_TEST_MAIN(TstSipctl)
#include "tst_sipctl.moc"
