// What the velmora-storectl tests share: a default route over a veth link in the private network,
// the service double's bodies for the signed-in user and alice's SIP account at the kamailio
// fixture, the program's environment and arguments, and a session of an earlier run.
#pragma once

#include "api/client/client_rig.h"
#include "engine/sipctl_process.h"

#include "platform/user_defaults.h"
#include "storage/keychain_store.h"
#include "storage/secret_service_backend.h"
#include "storage/session_vault.h"
#include "support/child_process.h"
#include "support/kamailio_fixture.h"
#include "support/keyring_fixture.h"
#include "support/service_double.h"
#include "support/temp_env.h"
#include "support/test_pki.h"

#include <QJsonObject>
#include <QProcessEnvironment>
#include <QStringList>

namespace velmora::test {

// The keychain service the application stores its items under.
inline const QString storectlKeychainService = QString::fromLatin1(storage::VelmoraKeychainStore::defaultService);

// A veth pair in the test's network namespace, its "va0" end up and carrying the default route;
// false with the failing command in `error`.
inline bool addVethDefaultRoute(QString *error)
{
    const QList<QStringList> commands{{"link", "add", "va0", "type", "veth", "peer", "name", "vb0"},
                                      {"addr", "add", "10.203.0.1/24", "dev", "va0"},
                                      {"link", "set", "vb0", "up"},
                                      {"link", "set", "va0", "up"},
                                      {"route", "add", "default", "dev", "va0"}};
    for (const QStringList &args : commands) {
        QByteArray output;
        if (runCommand("ip", args, &output) != 0) {
            *error = "ip " + args.join(' ') + " failed: " + QString::fromUtf8(output);
            return false;
        }
    }
    return true;
}

// The test process's own surroundings: the veth default route, private user defaults and data
// home, and `keyring` started unlocked; false with the reason in `error`.
inline bool setUpStorectlSurroundings(KeyringFixture &keyring, QString *error)
{
    if (!addVethDefaultRoute(error))
        return false;
    isolateUserDefaults();
    isolateDataHome();
    return keyring.start(KeyringFixture::Mode::Unlocked, error);
}

// Empties the application's keychain, so that nothing of an earlier test stays.
inline void clearStorectlKeychain()
{
    storage::VelmoraKeychainStore store(storectlKeychainService, std::make_shared<storage::SecretServiceBackend>());
    store.deleteAll();
}

// The signed-in user Ana Lima, agent of tenant "acme".
inline QJsonObject storectlUserJson()
{
    return {{"id", 42}, {"name", "Ana Lima"}, {"email", "ana@acme.pt"}, {"role", "agent"},
            {"tenant", QJsonObject{{"id", 7}, {"name", "Acme"}, {"slug", "acme"}}}};
}

// POST "/api/mobile/v1/auth/login": session "s-1" ("access-1", "refresh-1") of Ana Lima.
inline QJsonObject storectlLoginBody()
{
    QJsonObject auth = authBody("s-1", "access-1", "refresh-1");
    auth.insert("user", storectlUserJson());
    return auth;
}

// GET "/api/mobile/v1/auth/me": the user and this installation's device "dev-1", with or without
// a preferred extension.
inline QJsonObject storectlMeBody(bool preferred = false)
{
    QJsonObject device{{"id", "dev-1"}, {"installation_id", installationId()}};
    if (preferred)
        device.insert("preferred_extension", QJsonObject{{"id", 11}, {"number", "alice"}});
    return {{"user", storectlUserJson()}, {"device", device}};
}

// GET "/api/mobile/v1/sip/credentials": alice at the kamailio fixture, as the account of `tenant`.
inline QJsonObject storectlCredentialsBody(const KamailioFixture &kamailio, const QString &tenant = "acme")
{
    return {{"credentials", QJsonObject{{"number", "alice"}, {"tenant", tenant}, {"host", "127.0.0.1"},
                                        {"port", kamailio.tlsPort()}, {"transport", "tls"},
                                        {"domain", kamailio.domain()}, {"username", "alice"},
                                        {"authorization_user", "alice"}, {"password", "alice-secret"},
                                        {"display_name", "Alice"}}}};
}

// The program's environment: its configuration and data under `config` and `data`, no display.
inline QProcessEnvironment storectlEnvironment(const QString &config, const QString &data)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", config);
    env.insert("XDG_DATA_HOME", data);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    return env;
}

// The program's arguments: the service double's origin and the test CA for the API and SIP.
inline QStringList storectlArguments()
{
    return {"--api-origin", ServiceDouble::origin(), "--api-ca", TestPki::shared().caFile,
            "--sip-ca", TestPki::shared().caFile};
}

// Starts the program named by VELMORA_STORECTL over `config` and `data`; true once it is "ready".
inline bool startStorectl(SipctlProcess &process, const QString &config, const QString &data)
{
    return process.start(qEnvironmentVariable("VELMORA_STORECTL"), storectlArguments(),
                         storectlEnvironment(config, data)) &&
           process.waitForLine("ready", 15000);
}

// The settings file of a run over `config`.
inline QString storectlSettings(const QString &config) { return config + "/Velmora/Velmora.conf"; }

// The keychain's first-run reset counts as done for a run over `config`, so that seeded items stay.
inline void markStorectlInstalled(const QString &config)
{
    UserDefaults defaults(storectlSettings(config));
    defaults.setValue(QStringLiteral("velmora.app.installation-initialized-v1"), true);
}

// A session of an earlier run ("s-1", "access-1", "refresh-1") in the keychain.
inline void storeStorectlSession(const QString &config)
{
    UserDefaults defaults(storectlSettings(config));
    storage::VelmoraKeychainStore store(storectlKeychainService, std::make_shared<storage::SecretServiceBackend>(),
                                        defaults);
    storage::KeychainSessionVault(store, defaults).save(makeSession("s-1", "access-1", "refresh-1"));
}

}  // namespace velmora::test
