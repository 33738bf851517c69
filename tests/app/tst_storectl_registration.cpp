// velmora-storectl (named by VELMORA_STORECTL) on the registration road: the service double
// answering the SIP account with alice at the kamailio fixture, gnome-keyring, the API client,
// the real coordinator and engine over TLS. Sign-in registers; an account of another tenant,
// a failed request and a missing account (404) end as the texts and states a user sees; a
// desktop refresh that finds a preferred extension registers again. Runs in a private network
// namespace with a veth link carrying the default route.
#include "storectl_rig.h"

#include "api/client/client_rig.h"
#include "engine/sipctl_process.h"

#include "storage/keychain_store.h"
#include "storage/secret_service_backend.h"
#include "support/child_process.h"
#include "support/kamailio_fixture.h"
#include "support/keyring_fixture.h"
#include "support/private_network.h"
#include "support/pulse_fixture.h"
#include "support/service_double.h"
#include "support/temp_env.h"
#include "support/test_pki.h"

#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

using namespace velmora;
using namespace velmora::test;
using namespace std::chrono_literals;

namespace {

const QByteArray kCredentials = "/api/mobile/v1/sip/credentials";
const QString otherTenantText = QStringLiteral("A conta SIP não pertence à equipa selecionada.");

QJsonObject loginBody()
{
    QJsonObject auth = authBody("s-1", "access-1", "refresh-1");
    auth.insert("user", storectlUserJson());
    return auth;
}

}  // namespace

class TstStorectlRegistration : public QObject {
    Q_OBJECT

    KeyringFixture keyring;
    std::unique_ptr<ServiceDouble> service;
    KamailioFixture kamailio;
    PulseFixture pulse;
    std::unique_ptr<SipctlProcess> ctl;

    bool startStorectl()
    {
        ctl = std::make_unique<SipctlProcess>();
        return test::startStorectl(*ctl, makeTempDir("velmora-storectl-config"), makeTempDir("velmora-storectl-data")) &&
               ctl->waitForLine("phase signedOut", 10000);
    }

    QString output() { return ctl->lines().join('\n'); }

    // Every "registration STATE" line is followed by its "registration-cause CAUSE|-" line.
    void checkCauseLines()
    {
        const QStringList lines = ctl->lines();
        for (int i = 0; i < lines.size(); ++i) {
            if (lines[i].startsWith("registration "))
                QVERIFY2(i + 1 < lines.size() && lines[i + 1].startsWith("registration-cause "), qPrintable(output()));
            if (lines[i].startsWith("registration-cause "))
                QVERIFY2(i > 0 && lines[i - 1].startsWith("registration "), qPrintable(output()));
        }
    }

    // REGISTER requests kamailio has seen so far.
    int registers() const { return int(kamailio.log().count(QRegularExpression("REQ REGISTER "))); }

    // Sends a command and waits for its "done" line; the index of the first line after it was sent.
    int command(const QString &line, int timeoutMs = 15000)
    {
        const int from = int(ctl->lines().size());
        ctl->send(line.toUtf8());
        if (!ctl->waitForLine("done " + line.section(' ', 0, 0), timeoutMs, from))
            return -1;
        return from;
    }

    bool signIn()
    {
        service->on("POST", "/api/mobile/v1/auth/login", ServiceDouble::Reply::json(200, loginBody()));
        return command("sign-in ana@acme.pt pw-typed") >= 0;
    }

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(setUpStorectlSurroundings(keyring, &error), qPrintable(error));
        QVERIFY2(kamailio.start(&error), qPrintable(error));
        QVERIFY2(pulse.start(&error), qPrintable(error));
    }

    void init()
    {
        clearStorectlKeychain();
        service = std::make_unique<ServiceDouble>();
        QVERIFY(service->listen());
    }

    void cleanup()
    {
        if (ctl) {
            checkCauseLines();
            if (ctl->running()) {
                ctl->send("quit");
                QCOMPARE(ctl->finish(15000), 0);
            }
            QVERIFY(!ctl->all().contains("alice-secret"));
            QVERIFY(!ctl->all().contains("pw-typed"));
            ctl.reset();
        }
        service.reset();
    }

    // The selected tenant's account registers; then, while registered: a failed request and an
    // account of another tenant only show in the "sip" section; a missing account switches the
    // phone off (unregistered at kamailio) until a desktop refresh finds a preferred extension.
    void theRegistrationRoad()
    {
        QVERIFY(startStorectl());
        service->once("GET", kCredentials, ServiceDouble::Reply::json(200, storectlCredentialsBody(kamailio)));
        QVERIFY2(signIn(), qPrintable(output()));
        QVERIFY2(ctl->waitForLine("registration registered", 20000), qPrintable(output()));
        QCOMPARE(service->requests("GET", kCredentials).size(), 1);
        QCOMPARE(service->requests("GET", kCredentials).first().header("Authorization"), QByteArray("Bearer access-1"));
        QVERIFY(kamailio.log().contains("REGISTERED sip:alice@velmora.test"));
        QCOMPARE(ctl->indexOf("section sip", 0), -1);

        // 500: the section error, still registered (the stored account registers again).
        service->once("GET", kCredentials, ServiceDouble::Reply::json(500, {{"message", "Falha do serviço."}}));
        int from = command("reconnect");
        QVERIFY2(from >= 0, qPrintable(output()));
        QVERIFY2(ctl->indexOf("section sip Falha do serviço.", from) >= 0, qPrintable(output()));
        QTest::qWait(500);
        QCOMPARE(ctl->lines().mid(from).filter(QRegularExpression("^registration (error|disconnected)")), QStringList());

        // Another tenant's account: the section error; nothing new reaches kamailio.
        service->once("GET", kCredentials, ServiceDouble::Reply::json(200, storectlCredentialsBody(kamailio, "other")));
        const int before = registers();
        from = command("reconnect");
        QVERIFY2(from >= 0, qPrintable(output()));
        QVERIFY2(ctl->indexOf("section sip " + otherTenantText, from) >= 0, qPrintable(output()));
        QTest::qWait(1000);
        QCOMPARE(registers(), before);
        QCOMPARE(ctl->indexOf("phone-error " + otherTenantText, from), -1);

        // 404: the phone off, the coordinator signed out (one more REGISTER: the binding's
        // removal), no reconnect cycle.
        service->on("GET", kCredentials, ServiceDouble::Reply::json(404, {{"message", "Sem extensão."}}));
        const int beforeOff = registers();
        from = command("reconnect");
        QVERIFY2(from >= 0, qPrintable(output()));
        QVERIFY2(ctl->indexOf("extension-unavailable true", from) >= 0, qPrintable(output()));
        QVERIFY2(ctl->waitForLine("registration disconnected", 10000, from), qPrintable(output()));
        QVERIFY2(waitUntil([&] { return registers() > beforeOff; }, 10000), qPrintable(kamailio.log().right(2000)));
        const qsizetype requests = service->requests("GET", kCredentials).size();
        QTest::qWait(3000);
        QCOMPARE(service->requests("GET", kCredentials).size(), requests);
        QCOMPARE(ctl->lines().mid(from).filter(QRegularExpression("^registration registered")), QStringList());

        // The context names a preferred extension now: prepared and registered again.
        service->on("GET", "/api/mobile/v1/auth/me", ServiceDouble::Reply::json(200, storectlMeBody(true)));
        service->on("GET", kCredentials, ServiceDouble::Reply::json(200, storectlCredentialsBody(kamailio)));
        from = command("desktop-refresh", 25000);
        QVERIFY2(from >= 0, qPrintable(output()));
        QVERIFY2(ctl->indexOf("extension-unavailable false", from) >= 0, qPrintable(output()));
        QVERIFY2(ctl->waitForLine("registration registered", 20000, from), qPrintable(output()));
    }

    // The first preparation gets another tenant's account: the phone's error, registration
    // "error", nothing sent to kamailio.
    void anotherTenantsAccountOnTheFirstPreparation()
    {
        QVERIFY(startStorectl());
        const int before = registers();
        service->on("GET", kCredentials, ServiceDouble::Reply::json(200, storectlCredentialsBody(kamailio, "other")));
        QVERIFY2(signIn(), qPrintable(output()));
        QVERIFY2(ctl->waitForLine("phone-error " + otherTenantText, 10000), qPrintable(output()));
        QVERIFY2(ctl->indexOf("registration error") >= 0, qPrintable(output()));
        // The preparation's failure, not the coordinator's: no cause.
        QCOMPARE(ctl->lines().value(ctl->indexOf("registration error") + 1), QStringLiteral("registration-cause -"));
        QCOMPARE(ctl->indexOf("section sip", 0), -1);
        QTest::qWait(1000);
        QCOMPARE(registers(), before);
    }
};

VELMORA_PRIVATE_NETWORK_TEST_MAIN(TstStorectlRegistration)
#include "tst_storectl_registration.moc"
