// velmora-storectl's presence and sign-out commands with the whole application: the service
// double, gnome-keyring, and the real coordinator and SIP engine registering at the kamailio
// fixture. Going offline unregisters and stays so across a restart; leaving offline registers
// again; signing out unregisters and revokes the session. Runs in a private network namespace
// with a veth link carrying the default route. The program is named by VELMORA_STORECTL.
#include "storectl_rig.h"

#include "api/client/client_rig.h"
#include "engine/sipctl_process.h"

#include "platform/user_defaults.h"
#include "storage/keychain_store.h"
#include "storage/secret_service_backend.h"
#include "storage/session_vault.h"
#include "support/child_process.h"
#include "support/kamailio_fixture.h"
#include "support/keyring_fixture.h"
#include "support/private_network.h"
#include "support/pulse_fixture.h"
#include "support/service_double.h"
#include "support/temp_env.h"
#include "support/test_pki.h"

#include <QJsonObject>
#include <QTest>

using namespace velmora;
using namespace velmora::test;

namespace {

const QString kService = storectlKeychainService;
// Both keys are written out in full and looked up directly in the settings the program leaves
// behind, so renaming either one in the application makes this test fail instead of quietly losing
// the offline choice on an update.
const QString offlineMarker = QStringLiteral("velmora.app.device-offline-v1.dev-1");
const QString presenceKey = QStringLiteral("velmora.native.presence.42.7");

QJsonObject presenceBody(const QString &state)
{
    // Manual and effective state are set alike; a test that must tell the two apart needs another
    // body.
    return {{"presence", QJsonObject{{"manualState", state}, {"effectiveState", state}}}};
}

std::optional<QByteArray> keychainItem(const QString &account)
{
    // A new store for each read goes to the Secret Service from the test's own process, so the
    // answer shows what the program stored or removed there, not what it holds in memory. The
    // callers take an empty result as the item being gone.
    storage::VelmoraKeychainStore store(kService, std::make_shared<storage::SecretServiceBackend>());
    return store.read(account);
}

}  // namespace

// The one test runs the program twice over the same directories, keyring and doubles. The second
// run rests on the marker the first one leaves, so the two blocks cannot be swapped or split into
// separate tests as they stand.
class TstStorectlOffline : public QObject {
    Q_OBJECT

    KeyringFixture keyring;

    // Counts over the whole log since kamailio started, across both runs of the program. Removing
    // a binding is a REGISTER too, so a sign-off raises the count just as a registration does;
    // callers compare with a count taken earlier.
    static int registers(const KamailioFixture &kamailio) { return int(kamailio.log().count("REQ REGISTER")); }

    // Whether the phone left "registered" in a line from `from` on.
    static bool leftRegistered(SipctlProcess &ctl, qsizetype from)
    {
        const QStringList lines = ctl.lines();
        for (qsizetype i = from; i < lines.size(); ++i) {
            // The space after "registration" matters: a "registration-cause ..." line does not
            // match the prefix and so cannot pass for a state other than registered.
            if (lines[i].startsWith("registration ") && lines[i] != "registration registered")
                return true;
        }
        return false;
    }

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(setUpStorectlSurroundings(keyring, &error), qPrintable(error));
    }

    void offlineAcrossARestartThenSignOut()
    {
        KamailioFixture kamailio;
        PulseFixture pulse;
        QString error;
        QVERIFY2(kamailio.start(&error), qPrintable(error));
        QVERIFY2(pulse.start(&error), qPrintable(error));
        ServiceDouble service;
        QVERIFY(service.listen());
        service.on("GET", "/api/mobile/v1/auth/me", ServiceDouble::Reply::json(200, storectlMeBody()));
        service.on("GET", "/api/mobile/v1/sip/credentials", ServiceDouble::Reply::json(200, storectlCredentialsBody(kamailio)));
        service.on("POST", "/api/presence/me/heartbeat", ServiceDouble::Reply::json(200, presenceBody("disponivel")));
        service.on("POST", "/api/presence/me/state", ServiceDouble::Reply::json(200, presenceBody("disponivel")));
        service.on("POST", "/api/mobile/v1/auth/logout", ServiceDouble::Reply::raw(204));

        const QString config = makeTempDir("velmora-storectl-config");
        const QString data = makeTempDir("velmora-storectl-data");
        const QString settings = storectlSettings(config);
        markStorectlInstalled(config);
        // The session has to be stored before the program starts. No login route is answered and
        // no sign-in command is sent, so the stored session is how both runs get signed in.
        storeStorectlSession(config);
        const QProcessEnvironment env = storectlEnvironment(config, data);
        const QStringList args = storectlArguments();

        // Signed in and registered; then offline: the marker and the desired presence kept, an
        // un-REGISTER, the stored SIP account gone, and no heartbeat while offline.
        {
            SipctlProcess ctl;
            QVERIFY(ctl.start(qEnvironmentVariable("VELMORA_STORECTL"), args, env));
            QVERIFY2(ctl.waitForLine("registration registered", 20000), ctl.all().constData());
            // The session's last step reads the notification permission (no server: denied).
            QVERIFY2(ctl.waitForLine("notification-status denied", 20000), ctl.all().constData());
            // Shows that the account was there while registered, which gives meaning to the check
            // below that it is gone.
            QVERIFY(keychainItem("sip-account-v1"));
            // Count and line index are taken before the command goes out; taken later, they could
            // already include the un-REGISTER or the state change that the waits look for.
            const int registered = registers(kamailio);
            const qsizetype beforeOffline = ctl.lines().size();

            ctl.send("presence offline");
            QVERIFY2(ctl.waitForLine("offline true", 10000), ctl.all().constData());
            QVERIFY2(ctl.waitForLine("done presence", 10000), ctl.all().constData());
            // A higher count alone could be a renewal of the registration. Together with the
            // phone's own report of leaving "registered", checked next, it stands for the
            // sign-off.
            QVERIFY2(QTest::qWaitFor([&] { return registers(kamailio) > registered; }, 10000),
                     qPrintable(kamailio.log()));
            QVERIFY2(QTest::qWaitFor([&] { return leftRegistered(ctl, beforeOffline); }, 10000), ctl.all().constData());
            QVERIFY(UserDefaults(settings).boolValue(offlineMarker));
            // A missing key becomes an empty string and fails the comparison with a readable
            // message, where dereferencing the empty optional would be undefined.
            QCOMPARE(UserDefaults(settings).stringValue(presenceKey).value_or(QString()), QStringLiteral("offline"));
            QVERIFY(!keychainItem("sip-account-v1"));

            // Heartbeats started before the change may still land.
            QTest::qWait(500);
            // The baseline is read after the pause; a late heartbeat counted after it would look
            // like one sent while offline.
            const qsizetype heartbeats = service.requests("POST", "/api/presence/me/heartbeat").size();
            ctl.send("activate");
            QVERIFY2(ctl.waitForLine("done activate", 10000), ctl.all().constData());
            QTest::qWait(500);
            QCOMPARE(service.requests("POST", "/api/presence/me/heartbeat").size(), heartbeats);
            // Going offline is not reported to the service. The double keeps its requests across
            // both runs, so this zero is also what makes the exact count of one in the second run
            // mean a single state request in the whole test.
            QCOMPARE(service.requests("POST", "/api/presence/me/state").size(), 0);
            ctl.send("quit");
            QCOMPARE(ctl.finish(10000), 0);
        }

        // Started again: offline, nothing registers. Leaving offline sends the state, clears
        // the marker, fetches the account and registers. Signing out unregisters and revokes.
        {
            // kamailio and the double outlive the first process and still hold its traffic, so the
            // second run is measured against these counts, not against zero.
            const int before = registers(kamailio);
            const qsizetype fetched = service.requests("GET", "/api/mobile/v1/sip/credentials").size();
            SipctlProcess ctl;
            QVERIFY(ctl.start(qEnvironmentVariable("VELMORA_STORECTL"), args, env));
            QVERIFY2(ctl.waitForLine("offline true", 15000), ctl.all().constData());
            QVERIFY2(ctl.waitForLine("phase signedIn", 15000), ctl.all().constData());
            // Nothing announces that a registration will not happen, so the test gives it two
            // seconds to show up before comparing for an equal count.
            QTest::qWait(2000);
            QCOMPARE(registers(kamailio), before);
            QVERIFY(!ctl.lines().contains("registration registered"));

            ctl.send("presence disponivel");
            QVERIFY2(ctl.waitForLine("offline false", 10000), ctl.all().constData());
            QVERIFY2(ctl.waitForLine("registration registered", 20000), ctl.all().constData());
            const auto states = service.requests("POST", "/api/presence/me/state");
            QCOMPARE(states.size(), 1);
            QCOMPARE(states.first().json(), (QJsonObject{{"tenant", "acme"}, {"state", "disponivel"}}));
            QVERIFY(!UserDefaults(settings).boolValue(offlineMarker));
            // The first run removed the stored account when it went offline, so registering again
            // needs a new fetch.
            QVERIFY(service.requests("GET", "/api/mobile/v1/sip/credentials").size() > fetched);

            // The application builds the store with push sync off: nothing is uploaded.
            ctl.send("push-sync");
            QVERIFY2(ctl.waitForLine("done push-sync", 10000), ctl.all().constData());
            // The wait for "done push-sync" comes first; without it, zero uploads could just mean
            // that the command had not run yet.
            QCOMPARE(service.requests("PUT", "/api/mobile/v1/push-tokens").size(), 0);

            // The preferred extension by its database id; the phone is prepared again.
            QJsonObject moved = storectlMeBody();
            // toObject() returns a copy, so the changed device has to be put back into the body
            // below or the answer would go out without the extension.
            QJsonObject device = moved["device"].toObject();
            device["preferred_extension"] = QJsonObject{{"id", 42}, {"number", "alice"}};
            moved["device"] = device;
            service.on("PATCH", "/api/mobile/v1/devices/dev-1", ServiceDouble::Reply::json(200, moved));
            const qsizetype fetchedBefore = service.requests("GET", "/api/mobile/v1/sip/credentials").size();
            ctl.send("extension 42");
            QVERIFY2(ctl.waitForLine("done extension", 10000), ctl.all().constData());
            const auto patches = service.requests("PATCH", "/api/mobile/v1/devices/dev-1");
            QCOMPARE(patches.size(), 1);
            // Compared as raw bytes: the id must be the number 42, not the string "42", and no
            // other field may be sent.
            QCOMPARE(patches.first().body, QByteArray(R"({"preferred_extension_id":42})"));
            QCOMPARE(service.requests("GET", "/api/mobile/v1/sip/credentials").size(), fetchedBefore + 1);

            // Lets the REGISTERs of the new preparation arrive before the count is taken. One
            // landing later would satisfy the wait after sign-out even if no binding had been
            // removed.
            QTest::qWait(1000);
            const int online = registers(kamailio);
            const qsizetype beforeSignOut = ctl.lines().size();
            ctl.send("sign-out");
            QVERIFY2(ctl.waitForLine("phase signedOut", 10000), ctl.all().constData());
            QVERIFY2(ctl.waitForLine("done sign-out", 10000), ctl.all().constData());
            const auto logouts = service.requests("POST", "/api/mobile/v1/auth/logout");
            QCOMPARE(logouts.size(), 1);
            // The revocation carries the access token, although the session is gone from the
            // keychain by the time sign-out is done.
            QCOMPARE(logouts.first().header("Authorization"), QByteArray("Bearer access-1"));
            QVERIFY(!keychainItem(QString::fromLatin1(storage::KeychainSessionVault::sessionAccount)));
            QVERIFY2(QTest::qWaitFor([&] { return registers(kamailio) > online; }, 10000), qPrintable(kamailio.log()));
            QVERIFY2(QTest::qWaitFor([&] { return leftRegistered(ctl, beforeSignOut); }, 10000), ctl.all().constData());
            ctl.send("quit");
            QCOMPARE(ctl.finish(10000), 0);
            // Checked after the exit, so everything this run printed is covered, its shutdown
            // included.
            QVERIFY(!ctl.all().contains("alice-secret"));
            QVERIFY(!ctl.all().contains("access-1"));
        }
    }
};

VELMORA_PRIVATE_NETWORK_TEST_MAIN(TstStorectlOffline)
#include "tst_storectl_offline.moc"
