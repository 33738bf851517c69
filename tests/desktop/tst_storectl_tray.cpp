// velmora-storectl's tray lines (the program named by VELMORA_STORECTL): signed in against the
// service double with the kamailio fixture's alice as the SIP account, sipp calling alice from a
// directory user's extension; the bridge's states as "tray-state" lines and the plug-in's answer
// and decline requests. Runs in a private network namespace with a veth link carrying the default
// route.
#include "../app/storectl_rig.h"

#include "engine/call_rig.h"
#include "engine/sipctl_process.h"

#include "support/kamailio_fixture.h"
#include "support/keyring_fixture.h"
#include "support/private_network.h"
#include "support/pulse_fixture.h"
#include "support/service_double.h"
#include "support/sipp_runner.h"
#include "support/temp_env.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

using namespace velmora;
using namespace velmora::test;

namespace {

const QString idleLine = QStringLiteral("tray-state Telefone ligado | phone | false | - | -");

// A run of velmora-storectl over a configuration and data folder of its own.
struct Storectl {
    QString config = makeTempDir("velmora-storectl-tray-config");
    QString data = makeTempDir("velmora-storectl-tray-data");
    std::unique_ptr<SipctlProcess> process;

    // Started with the session of an earlier run, signed in and registered; false with the reason.
    bool startSignedIn(QString *why)
    {
        markStorectlInstalled(config);
        storeStorectlSession(config);
        process = std::make_unique<SipctlProcess>();
        if (!startStorectl(*process, config, data)) {
            *why = "velmora-storectl did not start";
            return false;
        }
        if (!process->waitForLine("phase signedIn", 15000) || !process->waitForLine("registration registered", 20000)) {
            *why = "not signed in and registered:\n" + output();
            return false;
        }
        return true;
    }

    // Sends a command; the index of the first line after it was sent.
    int send(const QString &command)
    {
        const int from = int(process->lines().size());
        process->send(command.toUtf8());
        return from;
    }

    bool quit()
    {
        process->send("quit");
        const int code = process->finish(15000);
        if (code != 0)
            qWarning("velmora-storectl ended with %d:\n%s\n%s", code, qPrintable(output()), process->errors().constData());
        return code == 0;
    }

    QString output() { return process->lines().join('\n'); }
};

}  // namespace

class TstStorectlTray : public QObject {
    Q_OBJECT

    KeyringFixture keyring;
    std::unique_ptr<ServiceDouble> service;
    std::unique_ptr<KamailioFixture> kamailio;
    std::unique_ptr<PulseFixture> pulse;

    // A sipp caller from extension 300 to alice through kamailio, the exchange's linked id given.
    std::unique_ptr<SippRunner> callAlice(const QString &linkedId)
    {
        auto runner = std::make_unique<SippRunner>();
        if (!runner->start("uac_linked.xml",
                           {QStringLiteral("127.0.0.1:%1").arg(kamailio->udpPort()), "-i", "127.0.0.1", "-p",
                            QString::number(freeSippPort(1)), "-mi", "127.0.0.1", "-mp",
                            QString::number(freeSippPort(4)), "-s", "alice", "-m", "1", "-key", "from_user", "300",
                            "-key", "hdrs", "X-Velmora-Linked-ID: " + linkedId},
                           30000))
            return nullptr;
        return runner;
    }

    // Waits for the ringing state of a call from Carla Reis after `from`; the call's id, or empty.
    static QString ringingId(Storectl &ctl, int from)
    {
        const QString line = ctl.process->waitForMatch(
            QRegularExpression("^tray-state Chamada recebida \\| phone\\.arrow\\.down\\.left\\.fill \\| true \\| (\\S+) \\| "
                               "Carla Reis$"),
            15000, from);
        return line.isEmpty() ? QString() : line.split(" | ").value(3);
    }

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(setUpStorectlSurroundings(keyring, &error), qPrintable(error));
    }

    void init()
    {
        clearStorectlKeychain();
        service = std::make_unique<ServiceDouble>();
        QVERIFY(service->listen());
        kamailio = std::make_unique<KamailioFixture>();
        pulse = std::make_unique<PulseFixture>();
        QString error;
        QVERIFY2(kamailio->start(&error), qPrintable(error));
        QVERIFY2(pulse->start(&error), qPrintable(error));
        service->on("GET", "/api/mobile/v1/auth/me", ServiceDouble::Reply::json(200, storectlMeBody()));
        // Alice's account as extension 201: an INVITE is reported only to a numeric extension.
        QJsonObject credentials = storectlCredentialsBody(*kamailio);
        QJsonObject account = credentials.value("credentials").toObject();
        account.insert("number", "201");
        credentials.insert("credentials", account);
        service->on("GET", "/api/mobile/v1/sip/credentials", ServiceDouble::Reply::json(200, credentials));
        const QJsonObject carla{{"id", 10},
                                {"name", "Carla Reis"},
                                {"extensions", QJsonArray{QJsonObject{{"number", "300"}}}},
                                {"presence", QJsonObject{{"effectiveState", "disponivel"}}}};
        service->on("GET", "/api/directory", ServiceDouble::Reply::json(200, {{"users", QJsonArray{carla}}}));
    }

    void cleanup()
    {
        pulse.reset();
        kamailio.reset();
        service.reset();
    }

    // Registered and idle; a ringing call named after its directory user; answered from the tray
    // (sipp gets its 200), then ended; a second call declined from the tray (sipp gets 486).
    void answerAndDeclineFromTheTray()
    {
        Storectl ctl;
        QString why;
        QVERIFY2(ctl.startSignedIn(&why), qPrintable(why));
        // The directory is in before the first call rings.
        QVERIFY2(ctl.process->waitForLine("user 10 | Carla Reis | 300 | disponivel", 15000), qPrintable(ctl.output()));
        int from = ctl.send("tray-attach");
        QVERIFY2(ctl.process->waitForLine("done tray-attach", 5000, from), qPrintable(ctl.output()));
        // Posted at once, before the command ends.
        const int idle = ctl.process->indexOf(idleLine, from);
        QVERIFY2(idle >= 0 && idle < ctl.process->indexOf("done tray-attach", from), qPrintable(ctl.output()));

        // Answered from the tray.
        from = int(ctl.process->lines().size());
        auto first = callAlice("tray-linked-1");
        QVERIFY(first);
        QString id = ringingId(ctl, from);
        if (id.isEmpty())  // the caller's side of what went wrong
            QFAIL(qPrintable(ctl.output() + "\n" + sippFailure(first->wait())));
        from = ctl.send("tray-action " + id + " answer");
        QVERIFY2(ctl.process->waitForLine("call " + id + " active", 15000, from), qPrintable(ctl.output()));
        QVERIFY2(ctl.process->waitForLine("tray-state Em chamada | phone.fill | true | - | -", 10000, from),
                 qPrintable(ctl.output()));
        from = ctl.send("end " + id);
        QVERIFY2(ctl.process->waitForLine(idleLine, 10000, from), qPrintable(ctl.output()));
        SippResult result = first->wait();
        QVERIFY2(result.exitCode == 0, qPrintable(sippFailure(result)));
        QCOMPARE(sippLog(result, "ANSWERED"), QStringList{"ANSWERED"});

        // Declined from the tray.
        from = int(ctl.process->lines().size());
        auto second = callAlice("tray-linked-2");
        QVERIFY(second);
        id = ringingId(ctl, from);
        if (id.isEmpty())  // the caller's side of what went wrong
            QFAIL(qPrintable(ctl.output() + "\n" + sippFailure(second->wait())));
        from = ctl.send("tray-action " + id + " decline");
        QVERIFY2(ctl.process->waitForLine("call " + id + " -", 15000, from), qPrintable(ctl.output()));
        QVERIFY2(ctl.process->waitForLine(idleLine, 10000, from), qPrintable(ctl.output()));
        result = second->wait();
        QVERIFY2(result.exitCode == 0, qPrintable(sippFailure(result)));
        QCOMPARE(sippLog(result, "FINAL"), QStringList{"FINAL 486"});
        QVERIFY(ctl.quit());
    }
};

VELMORA_PRIVATE_NETWORK_TEST_MAIN(TstStorectlTray)
#include "tst_storectl_tray.moc"
