// velmora-callctl --phone taking incoming calls: a sipp UAC's INVITE through kamailio reaches
// the phone model, which answers it; with --alert the desktop's notification asks first.
#include "support/private_network.h"
#include "engine/call_rig.h"
#include "engine/sipctl_process.h"

#include "support/child_process.h"
#include "support/kamailio_fixture.h"
#include "support/keyring_fixture.h"
#include "support/notification_server_double.h"
#include "support/pulse_fixture.h"
#include "support/sipp_runner.h"
#include "support/test_pki.h"

#include <QRegularExpression>
#include <QTest>

using namespace velmora::test;

namespace {

// kamailio, a sound server and velmora-callctl --phone (with `extra` arguments) registered as alice.
struct PhoneStack {
    KamailioFixture kamailio;
    PulseFixture pulse;
    SipctlProcess ctl;

    bool start(QString *error, const QStringList &extra = {})
    {
        if (!kamailio.start(error) || !pulse.start(error))
            return false;
        if (!ctl.start(TestPki::shared().caFile, QStringList{"--phone"} + extra) || !ctl.waitForLine("ready", 10000)) {
            *error = "velmora-callctl did not start: " + QString::fromUtf8(ctl.all());
            return false;
        }
        ctl.send(QStringLiteral("configure 127.0.0.1 %1 tls velmora.test alice alice alice-secret Alice tenant-1 201")
                     .arg(kamailio.tlsPort())
                     .toUtf8());
        if (!ctl.waitForLine("phone-registration registered Telefone ligado", 15000)) {
            *error = "not registered: " + ctl.lines().join('\n');
            return false;
        }
        return true;
    }

    // An INVITE to alice through kamailio from a sipp UAC that ACKs a 200 and waits for the BYE.
    bool call(SippRunner &uac, const QString &linked)
    {
        return uac.start("uac_linked.xml",
                         {QStringLiteral("127.0.0.1:%1").arg(kamailio.udpPort()), "-i", "127.0.0.1", "-p",
                          QString::number(freeSippPort(1)), "-mi", "127.0.0.1", "-mp", QString::number(freeSippPort(4)),
                          "-s", "alice", "-m", "1", "-key", "hdrs", "X-Velmora-Linked-ID: " + linked, "-key",
                          "from_user", "351210000001"},
                         30000);
    }

    // The id of the first "phone-call ID incoming Chamada recebida" line, empty when none came.
    QString incomingCall()
    {
        const QString line =
            ctl.waitForMatch(QRegularExpression("^phone-call [0-9a-f-]{36} incoming Chamada recebida$"), 10000);
        return line.section(' ', 1, 1);
    }
};

}  // namespace

class TstCallctlPhoneIncoming : public QObject {
    Q_OBJECT
private slots:
    // An INVITE reaches the configured phone model as a received call; "answer" brings it up
    // and "end" takes it down with the caller's clean end.
    void incomingCallIsAnswered()
    {
        PhoneStack stack;
        QString error;
        QVERIFY2(stack.start(&error), qPrintable(error));
        SippRunner uac;
        QVERIFY(stack.call(uac, "callctl-phone-linked-1"));
        SipctlProcess &ctl = stack.ctl;
        const QString id = stack.incomingCall();
        if (id.isEmpty())
            qWarning("%s", qPrintable(sippFailure(uac.wait())));
        QVERIFY2(!id.isEmpty(), qPrintable(ctl.lines().join('\n') + "\n" + QString::fromUtf8(ctl.errors())));
        ctl.send(("answer " + id).toUtf8());
        QVERIFY2(ctl.waitForLine("phone-call " + id + " active Em chamada", 10000), qPrintable(ctl.lines().join('\n')));
        ctl.send(("end " + id).toUtf8());
        QVERIFY2(ctl.waitForLine("phone-call " + id + " gone -", 10000), qPrintable(ctl.lines().join('\n')));
        const SippResult r = uac.wait();
        QVERIFY2(r.exitCode == 0 && r.output.contains("ANSWERED"), qPrintable(sippFailure(r)));
        ctl.send("quit");
        const int code = ctl.finish();
        QVERIFY2(code == 0, ctl.errors().right(4000).constData());
        QVERIFY(!ctl.all().contains("alice-secret"));
    }

    // --alert: the received call's notification is asked of the desktop's notification server
    // with "Atender" and "Recusar"; declined there, the caller gets 486.
    void alertAsksToAnswerOrDecline()
    {
        KeyringFixture bus;
        NotificationServerDouble notifications;
        QString error;
        QVERIFY2(bus.start(KeyringFixture::Mode::NoSecretService, &error), qPrintable(error));
        QVERIFY2(notifications.start(bus.busAddress(), &error), qPrintable(error));
        PhoneStack stack;
        QVERIFY2(stack.start(&error, {"--alert"}), qPrintable(error));
        SippRunner uac;
        QVERIFY(stack.call(uac, "callctl-phone-linked-2"));
        const QString id = stack.incomingCall();
        QVERIFY2(!id.isEmpty(), qPrintable(stack.ctl.lines().join('\n')));
        QTRY_COMPARE_WITH_TIMEOUT(int(notifications.notifications.size()), 1, 10000);
        const QStringList actions = notifications.notifications[0].actions;
        QVERIFY2(actions.contains("Atender") && actions.contains("Recusar"), qPrintable(actions.join(',')));
        notifications.invokeAction(notifications.notifications[0].id, QStringLiteral("decline"));
        QVERIFY2(stack.ctl.waitForLine("phone-call " + id + " gone -", 10000), qPrintable(stack.ctl.lines().join('\n')));
        const SippResult r = uac.wait();
        QVERIFY2(r.output.contains("FINAL 486"), qPrintable(sippFailure(r)));
        QTRY_VERIFY_WITH_TIMEOUT(!notifications.closed.empty(), 5000);
        stack.ctl.send("quit");
        const int code = stack.ctl.finish();
        QVERIFY2(code == 0, stack.ctl.errors().right(4000).constData());
    }
};

VELMORA_ISOLATED_NETWORK_TEST_MAIN(TstCallctlPhoneIncoming)
#include "tst_callctl_phone_incoming.moc"
