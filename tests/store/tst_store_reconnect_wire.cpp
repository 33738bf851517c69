// The reconnect back-off on the wire: the state store over the phone model, the real call
// coordinator and engine registering alice at kamailio over TLS, the account from the service
// double, virtual time for the store's waits. kamailio stops while registered: the loop retries
// 1, 2, 5, 10, 30, 30 s, each attempt followed by 8 s; restarted, the phone registers again and
// the counter returns to 0; reconnectPhone() renews at once. A 404 for the account signs the
// coordinator out through the push service: the binding is removed (Expires 0). In a private
// network.
#include "../phone/phone_stack.h"
#include "preparation_rig.h"

#include "push/push_service.h"
#include "support/private_network.h"

#include <QTest>

using namespace velmora;
using namespace velmora::store;
using namespace std::chrono_literals;
using test::PreparationRig;
using test::ServiceDouble;

namespace {

const QByteArray kCredentials = "/api/mobile/v1/sip/credentials";

// alice at the kamailio fixture as the service gives her account (extension 201 of "tenant-1").
QJsonObject aliceCredentials(const test::KamailioFixture &kamailio)
{
    return {{"credentials", QJsonObject{{"number", "201"}, {"tenant", "tenant-1"}, {"host", "127.0.0.1"},
                                        {"port", kamailio.tlsPort()}, {"transport", "tls"},
                                        {"domain", kamailio.domain()}, {"username", "alice"},
                                        {"authorization_user", "alice"}, {"password", "alice-secret"},
                                        {"display_name", "Alice"}}}};
}

}  // namespace

class TstStoreReconnectWire : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        test::isolateUserDefaults();
        test::isolateDataHome();
    }

    void theLoopRetriesUntilKamailioIsBack()
    {
        ServiceDouble service;
        QVERIFY(service.listen());
        phone::test::PhoneStack stack;
        QString error;
        QVERIFY2(stack.start(&error), qPrintable(error));
        PreparationRig rig;
        rig.external = stack.phone.get();
        AppStore &store = rig.makeStore(test::meJson("tenant-1"));
        service.on("GET", kCredentials, ServiceDouble::Reply::json(200, aliceCredentials(stack.kamailio)));

        QVERIFY(test::run(store.prepareNativePhone(false, AppStore::Reason::manual)).done);
        QVERIFY2(test::waitUntil([&] { return stack.phone->registration() == "registered"; }, 15s),
                 qPrintable(stack.phone->registration()));
        QVERIFY(!store.sectionErrors().contains("sip"));
        QVERIFY(!store.reconnectTaskID());

        // kamailio gone: once the registration fails, the loop is scheduled.
        stack.kamailio.stop();
        QVERIFY2(test::waitUntil([&] { return store.reconnectTaskID().has_value(); }, 60s),
                 qPrintable(stack.phone->registration()));
        QList<qint64> waited;
        for (int cycle = 0; cycle < 6; ++cycle) {
            waited << rig.sleep.elapseNext(20s);
            waited << rig.sleep.elapseNext(20s);
        }
        QCOMPARE(waited, (QList<qint64>{1, 8, 2, 8, 5, 8, 10, 8, 30, 8, 30, 8}));
        QCOMPARE(store.reconnectAttempt(), 4);
        QVERIFY(service.requests("GET", kCredentials).size() >= 7);
        QVERIFY(stack.phone->registration() != "registered");

        // kamailio back: the next cycle registers, the counter returns to 0, the loop ends.
        QVERIFY2(stack.kamailio.restart(&error), qPrintable(error));
        QCOMPARE(rig.sleep.elapseNext(20s), qint64(30));
        QVERIFY2(test::waitUntil([&] { return stack.phone->registration() == "registered"; }, 20s),
                 qPrintable(stack.phone->registration()));
        QVERIFY(test::waitUntil([&] { return store.reconnectAttempt() == 0 && !store.reconnectTaskID(); }, 10s));
        QVERIFY(stack.kamailio.log().contains("REGISTERED sip:alice@velmora.test"));

        // The user's reconnect: the counter back to 0 and a renewal at once.
        AppStoreProbe::setReconnectAttempt(store, 3);
        const qsizetype requests = service.requests("GET", kCredentials).size();
        const int registered = int(stack.kamailio.log().count("REGISTERED sip:alice@velmora.test"));
        log::Capture capture;
        QVERIFY(test::run(store.reconnectPhone()).done);
        QCOMPARE(store.reconnectAttempt(), 0);
        QCOMPARE(service.requests("GET", kCredentials).size(), requests + 1);
        QCOMPARE(capture.linesStartingWith("sip.renewal.").size(), 1);
        QVERIFY(test::waitUntil(
            [&] { return stack.kamailio.log().count("REGISTERED sip:alice@velmora.test") > registered; }, 10s));
        QVERIFY(test::waitUntil([&] { return stack.phone->registration() == "registered"; }, 10s));
        QVERIFY(!capture.lines().join('\n').contains("alice-secret"));
        rig.store.reset();
    }

    // No SIP account for the device while registered: push stopped (the coordinator signed out,
    // its last REGISTER removes the binding), the phone stopped, the feed reset, no cycle.
    void aMissingAccountUnregisters()
    {
        ServiceDouble service;
        QVERIFY(service.listen());
        phone::test::PhoneStack stack;
        QString error;
        QVERIFY2(stack.start(&error), qPrintable(error));
        PreparationRig rig;
        rig.external = stack.phone.get();
        auto push = push::VelmoraPushService::make({rig.keychain.get(), rig.defaults.get(), &rig.availability});
        push->coordinatorLogout = [coordinator = stack.rig->coordinator] { return coordinator->logout(); };
        rig.externalPush = push;
        AppStore &store = rig.makeStore(test::meJson("tenant-1"));
        service.once("GET", kCredentials, ServiceDouble::Reply::json(200, aliceCredentials(stack.kamailio)));
        QVERIFY(test::run(store.prepareNativePhone(false, AppStore::Reason::manual)).done);
        QVERIFY2(test::waitUntil([&] { return stack.phone->registration() == "registered"; }, 15s),
                 qPrintable(stack.phone->registration()));
        QVERIFY(rig.feed->foregroundScope());

        service.on("GET", kCredentials, ServiceDouble::Reply::json(404, {{"message", "Sem extensão."}}));
        QVERIFY(test::run(store.prepareNativePhone(true, AppStore::Reason::networkReturned)).done);
        QVERIFY(store.desktopExtensionUnavailable());
        QVERIFY(!rig.feed->foregroundScope());
        QVERIFY(stack.phone->origin().isEmpty());
        QVERIFY(!store.sectionErrors().contains("sip"));
        QVERIFY2(test::waitUntil(
                     [&] {
                         const QStringList sent = stack.trace.sent(QStringLiteral("REGISTER"));
                         return !sent.isEmpty() && sent.last().contains(";expires=0");
                     },
                     10s),
                 qPrintable(stack.trace.sent(QStringLiteral("REGISTER")).join('\n').right(1500)));
        QVERIFY(test::waitUntil([&] { return stack.phone->registration() == "disconnected"; }, 10s));
        PreparationRig::settle(300);
        QVERIFY(!store.reconnectTaskID());
        QCOMPARE(rig.sleep.pending(), 0);
        QCOMPARE(service.requests("GET", kCredentials).size(), 2);
        rig.store.reset();
    }
};

VELMORA_PRIVATE_NETWORK_TEST_MAIN(TstStoreReconnectWire)
#include "tst_store_reconnect_wire.moc"
