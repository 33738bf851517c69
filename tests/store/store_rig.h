// A state store for one test: the real API client (the service double's origin, a session vault
// over a keychain of the test's choosing), the phone model over the call coordinator without an
// engine, a push service or a scripted one, a realtime feed and diagnostics of the test's own,
// private user defaults and an injected network-path source.
#pragma once

#include "../api/client/client_rig.h"
#include "../telephony/coordinator_rig.h"

#include "diagnostics/mobile_diagnostics.h"
#include "phone/native_phone.h"
#include "phone/system_call_driver.h"
#include "platform/notification_center.h"
#include "platform/user_defaults.h"
#include "push/device_availability.h"
#include "push/push_managing.h"
#include "realtime/incoming_realtime.h"
#include "realtime/realtime_checkpoint.h"
#include "realtime/websocket_realtime_socket.h"
#include "storage/call_note_draft_vault.h"
#include "storage/keychain_store.h"
#include "storage/secret_service_backend.h"
#include "storage/session_vault.h"
#include "support/temp_env.h"
#include "store/app_store.h"
#include "app_store_probe.h"

#include <QJsonObject>
#include <QSignalSpy>

#include <deque>
#include <memory>

namespace velmora::test {

// A network-path source whose paths the test hands in.
class ScriptedPathSource final : public store::StorePathSource {
public:
    struct Shared {
        Report report;
        int starts = 0;
        int cancels = 0;
    };

    explicit ScriptedPathSource(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    void start(Report report) override
    {
        ++shared_->starts;
        shared_->report = std::move(report);
    }
    void cancel() override
    {
        ++shared_->cancels;
        shared_->report = nullptr;
    }

private:
    std::shared_ptr<Shared> shared_;
};

// A push service whose disable answers as the test says, counting the calls.
class ScriptedPush final : public push::VelmoraPushManaging {
public:
    void enableRegistration(EnableCompletion completion) override
    {
        ++enables;
        completion({}, std::make_exception_ptr(api::APIError::message(QStringLiteral("no tokens"))));
    }
    void disableRegistration(DisableCompletion completion) override
    {
        ++disables;
        completion(disableError);
    }
    QStringList missingPurposes(const QList<push::VelmoraPushTokenRecord> &) const override { return {}; }
    void notificationPermission(PermissionCompletion completion) override { completion(QStringLiteral("denied")); }

    int enables = 0;
    int disables = 0;
    std::exception_ptr disableError;
};

inline network::Path makePath(bool available, std::map<QString, network::InterfaceKind> kinds)
{
    network::Path path;
    path.available = available;
    if (available) {
        for (const auto &[name, kind] : kinds) {
            path.interfaces.insert(name);
            path.kinds[name] = kind;
        }
    }
    return path;
}

// The phone model over a call coordinator of the test's own (its stored account in `keychain`),
// without an engine.
struct PhoneRig {
    std::shared_ptr<telephony::test::FakeCallSurface> surface = std::make_shared<telephony::test::FakeCallSurface>();
    std::shared_ptr<telephony::VelmoraCallCoordinator> coordinator;
    std::unique_ptr<phone::NativePhone> phone;
};

inline std::unique_ptr<PhoneRig> makePhone(storage::VelmoraKeychainStore &keychain)
{
    auto rig = std::make_unique<PhoneRig>();
    telephony::VelmoraCallCoordinator::Fixed fixed;
    fixed.keychain = &keychain;
    fixed.systemCallSurface = rig->surface;
    rig->coordinator = telephony::VelmoraCallCoordinator::make(fixed);
    rig->phone = std::make_unique<phone::NativePhone>(std::make_shared<phone::SystemCallDriver>(rig->coordinator),
                                                      std::int64_t(20000000000));
    return rig;
}

// A realtime feed of the test's own over `api`, its checkpoint in memory.
inline std::unique_ptr<realtime::IncomingRealtime> makeRealtimeFeed(api::MobileAPI &api)
{
    using realtime::IncomingRealtime;
    IncomingRealtime::Settings settings;
    settings.endpoint = doubleEndpoint();
    const QSslConfiguration tls = api::ProductionTransport::tlsConfiguration(TestPki::shared().caFile);
    return std::make_unique<IncomingRealtime>(
        [&api](CancellationToken cancel) { return api.realtimeTicket(std::move(cancel)); },
        [tls](const QNetworkRequest &request) -> std::shared_ptr<realtime::IncomingRealtimeSocket> {
            return std::make_shared<realtime::WebSocketIncomingRealtimeSocket>(request, tls);
        },
        std::make_shared<realtime::MemoryIncomingRealtimeCheckpointStorage>(),
        [] { return QDateTime::currentDateTimeUtc(); }, [](const realtime::IncomingRealtimeScope &) {},
        [](std::int64_t attempt) { return IncomingRealtime::defaultRetryDelay(attempt); }, settings);
}

// The stored form ("sip-account-v1") of a SIP account of tenant "acme".
inline QByteArray sipAccountBytes()
{
    telephony::VelmoraSipAccount account;
    account.host = QStringLiteral("sip.acme.test");
    account.port = 5061;
    account.transport = QStringLiteral("tls");
    account.domain = QStringLiteral("acme.test");
    account.username = QStringLiteral("201");
    account.authorizationUser = QStringLiteral("201");
    account.password = QStringLiteral("s3cret-pw");
    account.tenantId = QStringLiteral("acme");
    account.extensionNumber = QStringLiteral("201");
    return QJsonDocument(account.toJson()).toJson(QJsonDocument::Compact);
}

// A store's storage of the test's own: private user defaults in a fresh folder named after
// `prefix`, the keychain in gnome-keyring (reset as a first launch does), the session vault, the
// device availability and the call-note drafts over it.
struct KeyringStorage {
    explicit KeyringStorage(const QString &prefix)
        : defaults(std::make_unique<UserDefaults>(makeTempDir(prefix) + "/Velmora.conf")),
          keychain(std::make_unique<storage::VelmoraKeychainStore>(
              QString::fromLatin1(storage::VelmoraKeychainStore::defaultService),
              std::make_shared<storage::SecretServiceBackend>(), *defaults)),
          vault(std::make_shared<storage::KeychainSessionVault>(*keychain, *defaults)),
          availability(defaults.get(), *keychain),
          drafts(std::make_shared<storage::SecureCallNoteDraftVault>(*keychain))
    {
        // As a launch does before anything reads the keychain.
        keychain->resetOnFirstRun();
    }

    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<storage::VelmoraKeychainStore> keychain;
    std::shared_ptr<storage::KeychainSessionVault> vault;
    push::VelmoraDeviceAvailability availability;
    std::shared_ptr<storage::SecureCallNoteDraftVault> drafts;
};

// The real API client against the service double over `vault` and `defaults`, recording its
// diagnostics.
inline std::unique_ptr<api::MobileAPI> makeDoubleApi(std::shared_ptr<storage::SessionVault> vault,
                                                     UserDefaults *defaults)
{
    api::MobileAPIOptions options;
    options.endpoint = doubleEndpoint();
    options.defaults = defaults;
    options.diagnostics = std::make_shared<RecordingDiagnostics>();
    return std::make_unique<api::MobileAPI>(
        std::move(vault), std::make_shared<api::ProductionTransport>(options.endpoint.extraCaFile), options);
}

// Diagnostics of the test's own: the journal in a fresh folder named after `prefix`, no metrics,
// no session.
inline std::unique_ptr<MobileDiagnostics> makeJournalDiagnostics(const QString &prefix)
{
    MobileDiagnosticsOptions options;
    options.journalPath = makeTempDir(prefix) + "/journal.json";
    options.metricKitEnabled = false;
    options.loadSession = [] { return std::optional<api::MobileSession>(); };
    return std::make_unique<MobileDiagnostics>(options);
}

// A store's options over the test's feed, diagnostics and defaults, the paths handed in by `paths`.
inline store::AppStoreOptions scriptedStoreOptions(realtime::IncomingRealtime *feed, MobileDiagnostics *diagnostics,
                                                   UserDefaults *defaults,
                                                   std::shared_ptr<ScriptedPathSource::Shared> paths)
{
    store::AppStoreOptions options;
    options.realtime = feed;
    options.diagnostics = diagnostics;
    options.defaults = defaults;
    options.pathSource = [paths = std::move(paths)] { return std::make_unique<ScriptedPathSource>(paths); };
    return options;
}

// Runs the event loop until `done` holds, at most `timeout`.
template<typename F>
bool waitUntil(F done, std::chrono::milliseconds timeout = std::chrono::seconds(5))
{
    return QTest::qWaitFor(done, int(timeout.count()));
}

// The sign-in answer for Ana Lima, an agent of tenant "acme" (session "s-1", device "dev-1").
inline QJsonObject acmeSignInBody()
{
    QJsonObject auth = authBody("s-1", "access-1", "refresh-1");
    auth.insert("user", QJsonObject{{"id", 42}, {"name", "Ana Lima"}, {"email", "ana@acme.pt"}, {"role", "agent"},
                                    {"tenant", QJsonObject{{"id", 7}, {"name", "Acme"}, {"slug", "acme"}}}});
    auth.insert("device", QJsonObject{{"id", "dev-1"}, {"installation_id", installationId()}});
    return auth;
}

// The SIP account of extension 201 of tenant "acme".
inline QJsonObject acmeCredentialsBody()
{
    return {{"credentials", QJsonObject{{"number", "201"}, {"tenant", "acme"}, {"host", "127.0.0.1"}, {"port", 5061},
                                        {"transport", "tls"}, {"domain", "acme.test"}, {"username", "201"},
                                        {"authorization_user", "201"}, {"password", "pw-201"},
                                        {"display_name", "Ana"}}}};
}

}  // namespace velmora::test
