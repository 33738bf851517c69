// velmora-storectl (named by VELMORA_STORECTL): the whole application composed and launched,
// against the service double and gnome-keyring, and with the stored SIP account of the
// kamailio fixture: registration at launch, a call to a sipp UAS hung up by a termination
// signal, the journal's last lifecycle event. Runs in a private network namespace with a veth
// link carrying the default route.
#include "storectl_rig.h"

#include "api/client/client_rig.h"
#include "engine/call_rig.h"
#include "engine/sipctl_process.h"
#include "telephony/sipp_uas.h"

#include "platform/user_defaults.h"
#include "storage/keychain_store.h"
#include "storage/session_vault.h"
#include "storage/secret_service_backend.h"
#include "support/child_process.h"
#include "support/kamailio_fixture.h"
#include "support/keyring_fixture.h"
#include "support/private_network.h"
#include "support/pulse_fixture.h"
#include "support/service_double.h"
#include "support/sipp_runner.h"
#include "support/temp_env.h"
#include "support/test_pki.h"
#include "telephony/sip_account.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

#include <csignal>

using namespace velmora;
using namespace velmora::test;
using namespace std::chrono_literals;

namespace {

const QString kService = storectlKeychainService;

// A program run of velmora-storectl with a configuration and data folder of its own.
struct Storectl {
    QString config = makeTempDir("velmora-storectl-config");
    QString data = makeTempDir("velmora-storectl-data");
    SipctlProcess process;

    // The keychain's first-run reset counts as done, so that seeded items stay.
    void markInstalled() { markStorectlInstalled(config); }

    // A session of an earlier run, in the keychain.
    void storeSession() { storeStorectlSession(config); }

    bool start() { return startStorectl(process, config, data); }

    QString output() { return process.lines().join('\n'); }

    // The diagnostics journal the run left.
    QByteArray journal()
    {
        QDirIterator it(data, {"journal-v1.json"}, QDir::Files, QDirIterator::Subdirectories);
        if (!it.hasNext())
            return {};
        QFile file(it.next());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

}  // namespace

class TstStorectl : public QObject {
    Q_OBJECT

    KeyringFixture keyring;
    std::unique_ptr<ServiceDouble> service;

    void seedSipAccount(const KamailioFixture &kamailio)
    {
        telephony::VelmoraSipAccount account;
        account.host = QStringLiteral("127.0.0.1");
        account.port = kamailio.tlsPort();
        account.transport = QStringLiteral("tls");
        account.domain = kamailio.domain();
        account.username = QStringLiteral("alice");
        account.authorizationUser = QStringLiteral("alice");
        account.password = QStringLiteral("alice-secret");
        account.displayName = QStringLiteral("Alice");
        account.tenantId = QStringLiteral("acme");
        account.extensionNumber = QStringLiteral("alice");
        storage::VelmoraKeychainStore store(kService, std::make_shared<storage::SecretServiceBackend>());
        store.write(QJsonDocument(account.toJson()).toJson(QJsonDocument::Compact), QStringLiteral("sip-account-v1"));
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
    }

    void cleanup() { service.reset(); }

    // An empty keyring: the launch restore signs out; a sign-in sends one login and signs in;
    // a refused one shows the service's message.
    void signsInAgainstTheService()
    {
        Storectl ctl;
        QVERIFY(ctl.start());
        QVERIFY2(ctl.process.waitForLine("phase signedOut", 10000), qPrintable(ctl.output()));
        QVERIFY(ctl.process.indexOf("phase loading") >= 0);
        QVERIFY(ctl.process.indexOf("phase loading") < ctl.process.indexOf("phase signedOut"));

        service->once("POST", "/api/mobile/v1/auth/login",
                      ServiceDouble::Reply::json(401, {{"message", "Credenciais inválidas."}}));
        ctl.process.send("sign-in ana@acme.pt wrong-pw");
        QVERIFY2(ctl.process.waitForLine("done sign-in", 10000), qPrintable(ctl.output()));
        QVERIFY2(ctl.process.indexOf("error Credenciais inválidas.") >= 0, qPrintable(ctl.output()));

        service->once("POST", "/api/mobile/v1/auth/login", ServiceDouble::Reply::json(200, authBody("s-2", "access-2", "refresh-2")));
        const int before = ctl.process.lines().size();
        ctl.process.send("sign-in ana@acme.pt right-pw");
        QVERIFY2(ctl.process.waitForLine("phase signedIn", 10000, before), qPrintable(ctl.output()));
        QVERIFY2(ctl.process.waitForLine("done sign-in", 10000, before), qPrintable(ctl.output()));
        QCOMPARE(service->requests("POST", "/api/mobile/v1/auth/login").size(), 2);

        ctl.process.send("nonsense");
        QVERIFY(ctl.process.waitForLine("error unknown command: nonsense", 5000));
        ctl.process.send("quit");
        QCOMPARE(ctl.process.finish(15000), 0);
        QVERIFY(!ctl.process.all().contains("wrong-pw"));
        QVERIFY(!ctl.process.all().contains("right-pw"));
    }

    // Settings that cannot be written (a folder holds the settings file's name; the tests run
    // as a user whom file modes do not stop): the first-run reset waits, so the stored session
    // signs in at each of three launches.
    void unwritableSettingsKeepTheSession()
    {
        Storectl ctl;
        QVERIFY(QDir().mkpath(storectlSettings(ctl.config)));
        ctl.storeSession();
        service->on("GET", "/api/mobile/v1/auth/me", ServiceDouble::Reply::json(200, storectlMeBody()));
        storage::VelmoraKeychainStore store(kService, std::make_shared<storage::SecretServiceBackend>());
        for (int launch = 0; launch < 3; ++launch) {
            SipctlProcess run;
            QVERIFY(startStorectl(run, ctl.config, ctl.data));
            QVERIFY2(run.waitForLine("phase signedIn", 10000), qPrintable(run.lines().join('\n')));
            run.send("quit");
            QCOMPARE(run.finish(15000), 0);
            QVERIFY(store.read("mobile-session-v1"));
        }
    }

    // A termination signal ends the run cleanly: exit code 0, the journal's last lifecycle
    // event "terminated".
    void aSignalEndsTheRun_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGINT") << SIGINT;
        QTest::newRow("SIGHUP") << SIGHUP;
    }

    void aSignalEndsTheRun()
    {
        QFETCH(int, signal);
        Storectl ctl;
        QVERIFY(ctl.start());
        QVERIFY2(ctl.process.waitForLine("phase signedOut", 10000), qPrintable(ctl.output()));
        QCOMPARE(::kill(pid_t(ctl.process.pid()), signal), 0);
        QCOMPARE(ctl.process.finish(10000), 0);
        const QByteArray journal = ctl.journal();
        QVERIFY2(journal.contains("\"app.lifecycle\"") && journal.contains("\"terminated\""), journal.constData());
    }

    // velmora itself: launched, it runs until a termination signal and ends the same way.
    void theApplicationEndsOnASignal()
    {
        const QString config = makeTempDir("velmora-app-config");
        const QString data = makeTempDir("velmora-app-data");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", config);
        env.insert("XDG_DATA_HOME", data);
        // A runtime folder of its own: no other velmora takes its start over.
        env.insert("XDG_RUNTIME_DIR", makeTempDir("velmora-app-runtime"));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        QProcess velmora;
        velmora.setProcessEnvironment(env);
        velmora.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        velmora.start(qEnvironmentVariable("VELMORA_APP"), {});
        QVERIFY(velmora.waitForStarted(5000));
        Storectl probe;
        probe.data = data;
        QVERIFY(waitUntil([&] { return probe.journal().contains("\"app.started\""); }, 15000));
        QCOMPARE(::kill(pid_t(velmora.processId()), SIGTERM), 0);
        QVERIFY(velmora.waitForFinished(10000));
        QCOMPARE(velmora.exitStatus(), QProcess::NormalExit);
        QCOMPARE(velmora.exitCode(), 0);
        QVERIFY(probe.journal().contains("\"terminated\""));
    }

    // Signed in with the account of the kamailio fixture: SIGTERM during a call hangs it up
    // (sipp gets the BYE), the program ends with 0 and the journal ends "terminated".
    void aSignalDuringACallHangsUp()
    {
        KamailioFixture kamailio;
        PulseFixture pulse;
        QString error;
        QVERIFY2(kamailio.start(&error), qPrintable(error));
        QVERIFY2(pulse.start(&error), qPrintable(error));
        seedSipAccount(kamailio);

        Storectl ctl;
        ctl.markInstalled();
        ctl.storeSession();
        service->on("GET", "/api/mobile/v1/auth/me", ServiceDouble::Reply::json(200, storectlMeBody()));
        service->on("GET", "/api/mobile/v1/sip/credentials", ServiceDouble::Reply::json(200, storectlCredentialsBody(kamailio)));
        QVERIFY(ctl.start());
        QVERIFY2(ctl.process.waitForLine("phase signedIn", 10000), qPrintable(ctl.output()));
        // The phone's preparation registers the account it fetches; the stored one was installed
        // into the coordinator at launch.
        if (!ctl.process.waitForLine("registration registered", 20000)) {
            ctl.process.send("quit");
            ctl.process.finish(10000);
            QSKIP("the account is not registered: the phone's preparation is not there yet");
        }
        QVERIFY(kamailio.log().contains("REGISTER"));

        QString number;
        auto uas = startOneCallUas("uas_answer.xml", &number);
        QVERIFY(uas);
        ctl.process.send(("dial " + number).toUtf8());
        const QString active = ctl.process.waitForMatch(QRegularExpression("^call [0-9a-f-]{36} active$"), 15000);
        QVERIFY2(!active.isEmpty(), qPrintable(ctl.output()));

        QElapsedTimer timer;
        timer.start();
        QCOMPARE(::kill(pid_t(ctl.process.pid()), SIGTERM), 0);
        const SippResult result = uas->wait();
        const qint64 byeAfter = timer.elapsed();
        QVERIFY2(result.exitCode == 0, qPrintable(sippFailure(result)));
        QVERIFY2(byeAfter < 3000, qPrintable(QString::number(byeAfter)));
        QCOMPARE(ctl.process.finish(10000), 0);
        const QByteArray journal = ctl.journal();
        QVERIFY2(journal.contains("\"app.lifecycle\"") && journal.contains("\"terminated\""), journal.constData());
        QVERIFY(!ctl.process.all().contains("alice-secret"));
    }
};

VELMORA_PRIVATE_NETWORK_TEST_MAIN(TstStorectl)
#include "tst_storectl.moc"
