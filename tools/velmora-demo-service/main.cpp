// velmora-demo-service: the peers of the demo (service double with the demo tenant, kamailio,
// sipp) in one process, driven from standard input; see demo_service.h. A test program, never
// installed. `--signed-in` first stores the session of an earlier sign-in in the keychain (the
// Secret Service of the session bus) under $XDG_CONFIG_HOME, so that the program restores it;
// `--ring-seconds N` sets how long a `ring` rings.
#include "demo_service.h"

#include "platform/user_defaults.h"
#include "storage/keychain_store.h"
#include "storage/secret_service_backend.h"
#include "storage/session_vault.h"
#include "support/demo_tenant.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QStringList>

#include <csignal>
#include <cstdio>

using namespace velmora;

namespace {

QString serviceTime(qint64 seconds)
{
    return QDateTime::currentDateTimeUtc().addSecs(seconds).toString(Qt::ISODateWithMs);
}

// The keychain holds the demo session and its first-run reset counts as done.
void storeSession()
{
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty())
        config = QDir::homePath() + "/.config";
    UserDefaults defaults(config + "/Velmora/Velmora.conf");
    defaults.setValue(QStringLiteral("velmora.app.installation-initialized-v1"), true);
    storage::VelmoraKeychainStore store(QString::fromLatin1(storage::VelmoraKeychainStore::defaultService),
                                        std::make_shared<storage::SecretServiceBackend>(), defaults);
    api::MobileSession session;
    session.accessToken = QString::fromLatin1(test::demo::accessToken);
    session.accessExpiresAt = serviceTime(3600);
    session.refreshToken = QString::fromLatin1(test::demo::refreshToken);
    session.refreshExpiresAt = serviceTime(30 * 86400);
    session.sessionId = QString::fromLatin1(test::demo::sessionId);
    session.deviceId = QStringLiteral("demo-device");
    session.installationId = QStringLiteral("5d0e6f1a-3b2c-4d8e-9f7a-1c2b3d4e5f60");
    storage::KeychainSessionVault(store, defaults).save(session);
}

void quitOnSignal(int) { QCoreApplication::quit(); }

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    demo::DemoService::Options options;
    const QStringList args = app.arguments().mid(1);
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--signed-in")) {
            options.signedIn = true;
        } else if (args[i] == QLatin1String("--ring-seconds") && i + 1 < args.size() && args[i + 1].toInt() > 0) {
            options.ringSeconds = args[++i].toInt();
        } else {
            std::fprintf(stderr, "usage: velmora-demo-service [--signed-in] [--ring-seconds N]\n");
            return 2;
        }
    }
    if (options.signedIn)
        storeSession();
    std::signal(SIGTERM, quitOnSignal);
    std::signal(SIGINT, quitOnSignal);
    demo::DemoService service(options);
    QObject::connect(&service, &demo::DemoService::quitRequested, &app, &QCoreApplication::quit);
    QString error;
    if (!service.start(&error)) {
        std::fprintf(stderr, "velmora-demo-service: %s\n", qPrintable(error));
        return 1;
    }
    return app.exec();
}
