// velmora-callctl --phone through its standard input against kamailio and a sipp UAS: the
// commands reach the phone model, whose fields come back as "phone-..." lines.
#include "support/private_network.h"
#include "../telephony/sipp_uas.h"
#include "engine/call_rig.h"
#include "engine/sipctl_process.h"

#include "support/kamailio_fixture.h"
#include "support/pulse_fixture.h"
#include "support/test_pki.h"

#include <QRegularExpression>
#include <QTest>

using namespace velmora::test;

// One process is driven through its whole life in a single test, and the order counts: the refused
// commands come before registration, the call needs the registration, and the mute and end
// commands need the id read from the call's first active line.
class TstCallctlPhone : public QObject {
    Q_OBJECT
private slots:
    void phoneLines()
    {
        KamailioFixture kamailio;
        PulseFixture pulse;
        QString error;
        QVERIFY2(kamailio.start(&error) && pulse.start(&error), qPrintable(error));
        SipctlProcess ctl;
        QVERIFY(ctl.start(TestPki::shared().caFile, {"--phone"}));
        QVERIFY(ctl.waitForLine("ready", 10000));
        ctl.send("nonsense");
        QVERIFY(ctl.waitForLine("error unknown command: nonsense"));
        // Only the transport differs from the configure line that succeeds further down: udp,
        // though the port given is kamailio's TLS port. The refusal must leave the process able to
        // take a second configure.
        ctl.send(QStringLiteral("configure 127.0.0.1 %1 udp velmora.test alice alice alice-secret Alice tenant-1")
                     .arg(kamailio.tlsPort())
                     .toUtf8());
        QVERIFY(ctl.waitForLine(QString::fromUtf8("phone-error A configuração SIP recebida não é válida.")));
        // Nothing is registered yet, so the dial has to come back as a phone error.
        ctl.send("dial 300");
        QVERIFY(ctl.waitForLine(
            QString::fromUtf8("phone-error Aguarda a ligação do telefone ou termina a chamada atual.")));

        ctl.send(QStringLiteral("configure 127.0.0.1 %1 tls velmora.test alice alice alice-secret Alice tenant-1")
                     .arg(kamailio.tlsPort())
                     .toUtf8());
        QVERIFY2(ctl.waitForLine("phone-registration registered Telefone ligado", 15000),
                 qPrintable(ctl.lines().join('\n')));
        QVERIFY(ctl.lines().contains(QString::fromUtf8("phone-registration registering A ligar à central…")));
        QVERIFY(ctl.lines().contains("registration registered -"));
        QVERIFY(ctl.lines().contains("phone-error -"));

        QString number;
        auto uas = startOneCallUas("uas_answer.xml", &number);
        QVERIFY(uas);
        ctl.send(("dial " + number).toUtf8());
        // The pattern has no capture group; the id is cut out as the second space-separated field,
        // so "phone-call ID active Em chamada" yields ID.
        const QString active = ctl.waitForMatch(QRegularExpression("^phone-call [0-9a-f-]{36} active Em chamada$"), 10000);
        QVERIFY2(!active.isEmpty(), qPrintable(ctl.lines().join('\n')));
        const QString id = active.section(' ', 1, 1);
        QVERIFY(ctl.lines().contains(QString::fromUtf8("phone-call %1 dialing A ligar…").arg(id)));
        ctl.send(("mute " + id + " on").toUtf8());
        QVERIFY(ctl.waitForLine("call " + id + " active -", 5000));
        // An identical active line was already printed when the call was answered. Counting the
        // lines before sending "calls" lets the wait start after it, so only a fresh answer
        // counts.
        const int before = int(ctl.lines().size());
        ctl.send("calls");
        QVERIFY(ctl.waitForLine("phone-call " + id + " active Em chamada", 5000, before));
        ctl.send(("end " + id).toUtf8());
        QVERIFY2(ctl.waitForLine("phone-call " + id + " gone -", 10000), qPrintable(ctl.lines().join('\n')));
        ctl.send("quit");
        QCOMPARE(ctl.finish(), 0);
        // Checked after the process has finished, so that its output is complete. The password
        // went in with both configure commands and must not be echoed by either.
        QVERIFY(!ctl.all().contains("alice-secret"));
        QCOMPARE(uas->wait().exitCode, 0);
    }
};

VELMORA_ISOLATED_NETWORK_TEST_MAIN(TstCallctlPhone)
#include "tst_callctl_phone.moc"
