// velmora-storectl (named by VELMORA_STORECTL) with its realtime feed against the service double
// and its WebSocket double, both reached only through --api-origin and --api-ca: after sign-in
// and the phone's preparation the feed takes a ticket, upgrades with the web desk's origin and
// the protocol, authenticates with the ticket and receives a snapshot; an ended call's upsert
// reaches the checkpoint in the Secret Service. Runs in a private network namespace with a veth
// link carrying the default route.
#include "storectl_feed_rig.h"

#include "api/client/service_endpoint.h"
#include "realtime/incoming_realtime.h"
#include "realtime/realtime_checkpoint.h"
#include "realtime/realtime_checkpoint_keychain.h"
#include "realtime/realtime_ticket_request.h"
#include "support/private_network.h"
#include "support/pulse_fixture.h"
#include "support/realtime_double.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace velmora;
using namespace velmora::test;
using namespace std::chrono_literals;

namespace {

const QByteArray kCredentials = "/api/mobile/v1/sip/credentials";
const QByteArray kTickets = "/api/realtime/tickets";
const QString kTicket = storectlTicket();

// An upsert of call "c-9" of acme/alice, ended a few seconds ago.
QJsonObject endedUpsert(const QString &key, qint64 sequence)
{
    const QString endedAt = QDateTime::currentDateTimeUtc().addSecs(-5).toString(Qt::ISODateWithMs);
    const QJsonObject call{{"tenantId", "acme"},
                           {"phase", "ended"},
                           {"canonicalCallId", "c-9"},
                           {"id", "c-9"},
                           {"linkedId", "L-c-9"},
                           {"audience", QJsonObject{{"extensionIds", QJsonArray{"alice"}}}},
                           {"timestamps", QJsonObject{{"endedAt", endedAt}}},
                           {"version", 2}};
    return {{"type", "telephony.call.upsert"}, {"subscriptionKey", key}, {"tenantId", "acme"},
            {"epoch", "e1"},                   {"sequence", sequence},   {"call", call},
            {"callId", "c-9"},                 {"eventId", "ev-9"}};
}

}  // namespace

class TstStorectlRealtime : public QObject {
    Q_OBJECT

    KeyringFixture keyring;
    KamailioFixture kamailio;
    PulseFixture pulse;

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(setUpStorectlSurroundings(keyring, &error), qPrintable(error));
        QVERIFY2(kamailio.start(&error), qPrintable(error));
        QVERIFY2(pulse.start(&error), qPrintable(error));
    }

    void theFeedRunsOnTheClientsEndpoint()
    {
        clearStorectlKeychain();
        ServiceDouble service;
        RealtimeDouble realtime(service);
        QVERIFY(realtime.listen());
        service.on("POST", "/api/mobile/v1/auth/login", ServiceDouble::Reply::json(200, storectlLoginBody()));
        service.on("GET", kCredentials, ServiceDouble::Reply::json(200, storectlCredentialsBody(kamailio)));
        service.on("POST", kTickets, ServiceDouble::Reply::json(200, storectlTicketBody()));
        // After the empty snapshot, the ended call's upsert for the feed's one subscription.
        serveStorectlFeed(realtime, [&realtime](int connection, const QString &key) {
            realtime.send(connection, storectlFrame(endedUpsert(key, 2)));
        });

        SipctlProcess ctl;
        const QString config = makeTempDir("velmora-storectl-config");
        QVERIFY(startStorectl(ctl, config, makeTempDir("velmora-storectl-data")));
        const auto output = [&ctl] { return ctl.lines().join('\n'); };
        QVERIFY2(ctl.waitForLine("phase signedOut", 10000), qPrintable(output()));
        ctl.send("sign-in ana@acme.pt pw-typed");
        QVERIFY2(ctl.waitForLine("done sign-in", 15000), qPrintable(output()));
        QVERIFY2(realtime.waitForFrames(0, 2, 20s), qPrintable(output()));

        QCOMPARE(service.requests("POST", kTickets).first().header("Authorization"), QByteArray("Bearer access-1"));
        const RealtimeDouble::Upgrade upgrade = realtime.upgrades().first();
        QCOMPARE(upgrade.target, QByteArray("/realtime/v1"));
        QCOMPARE(upgrade.header("Origin"), api::ServiceEndpoint::fromBuildSettings().webDeskOrigin.toUtf8());
        QCOMPARE(upgrade.header("Sec-WebSocket-Protocol"), QByteArray("velmora.realtime.v1"));
        const QJsonObject authenticate = QJsonDocument::fromJson(realtime.frames(0).first()).object();
        QCOMPARE(authenticate.value("type").toString(), QStringLiteral("authenticate"));
        QCOMPARE(authenticate.value("ticket").toString(), kTicket);

        // The end reaches the stored checkpoint of session s-1.
        const QString endKey = realtime::IncomingRealtime::digestKey({"acme", "c-9", "c-9", "alice"});
        storage::VelmoraKeychainStore store(storectlKeychainService, std::make_shared<storage::SecretServiceBackend>());
        std::optional<realtime::IncomingRealtimeCheckpoint> stored;
        const bool saved = waitUntil(
            [&] {
                const std::optional<QByteArray> bytes = store.read(realtime::IncomingRealtimeKeychain::account);
                try {
                    stored = bytes ? std::optional(realtime::IncomingRealtimeCheckpoint::decoded(*bytes)) : std::nullopt;
                } catch (...) {
                    stored.reset();
                }
                return stored && !stored->ends.empty();
            },
            15000);
        QVERIFY2(saved, qPrintable(output()));
        QCOMPARE(stored->sessionId, QStringLiteral("s-1"));
        QCOMPARE(stored->ends.size(), std::size_t(1));
        QCOMPARE(stored->ends.front().key, endKey);
        QCOMPARE(realtime.connectionCount(), 1);

        ctl.send("quit");
        QCOMPARE(ctl.finish(15000), 0);
        QVERIFY(!ctl.all().contains(kTicket.toUtf8()));
        QVERIFY(!ctl.all().contains("pw-typed"));
    }
};

VELMORA_PRIVATE_NETWORK_TEST_MAIN(TstStorectlRealtime)
#include "tst_storectl_realtime.moc"
