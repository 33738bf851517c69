// A store in test mode over the real API client against the service double (the session in a
// memory keychain) and a phone over the scripted call driver (its clock the test's own), for the
// call screens' tests: signIn() signs in as extension 201 of tenant "acme".
#pragma once

#include "store/store_rig.h"
#include "../phone/scripted_driver.h"

#include "storage/memory_keychain_backend.h"
#include "support/service_double.h"
#include "support/temp_env.h"

#include <QDateTime>
#include <QJsonArray>
#include <QTest>

#include <memory>

namespace velmora::test {

struct SignedInStoreRig {
    SignedInStoreRig()
        : defaults(std::make_unique<UserDefaults>(makeTempDir("velmora-call-ui") + "/Velmora.conf")),
          keychainStore(std::make_unique<storage::VelmoraKeychainStore>(
              QString::fromLatin1(storage::VelmoraKeychainStore::defaultService),
              std::make_shared<storage::MemoryKeychainBackend>(), *defaults)),
          vault(std::make_shared<storage::KeychainSessionVault>(*keychainStore, *defaults))
    {
        api = makeDoubleApi(vault, defaults.get());
        driver->registrationState = QStringLiteral("registered");
        phone::NativePhoneEnvironment environment;
        environment.coordinator = driver;
        environment.notifications = &phoneCenter;
        environment.now = [clock = clock] { return *clock; };
        phone = std::make_unique<phone::NativePhone>(driver, 20'000'000'000, std::move(environment));
        diagnostics = makeJournalDiagnostics("velmora-call-ui-journal");
        feed = makeRealtimeFeed(*api);
        store = std::make_unique<store::AppStore>(*api, *phone, true, push, std::nullopt, nullptr,
                                                  std::make_shared<storage::MemoryCallNoteDraftVault>(),
                                                  scriptedStoreOptions(feed.get(), diagnostics.get(), defaults.get(), paths));
    }
    ~SignedInStoreRig()
    {
        store.reset();
        phone.reset();
    }

    // The views' initial properties: "store" and "phone".
    QVariantMap properties()
    {
        return {{QStringLiteral("store"), QVariant::fromValue(static_cast<QObject *>(store.get()))},
                {QStringLiteral("phone"), QVariant::fromValue(static_cast<QObject *>(phone.get()))}};
    }

    // The driver's calls, then the phone refreshed.
    void showCalls(QList<phone::NativeCall> calls)
    {
        driver->callList = std::move(calls);
        phone->refresh();
    }

    // The service's answers to the sign-in: the session, the user of "acme", extension 201.
    static void scriptSignIn(ServiceDouble &service)
    {
        service.on("POST", "/api/mobile/v1/auth/login", ServiceDouble::Reply::json(200, acmeSignInBody()));
        service.on("GET", "/api/mobile/v1/sip/credentials", ServiceDouble::Reply::json(200, acmeCredentialsBody()));
    }

    // Signs in and waits until the sign-in's own section loads are answered, so that a test's
    // scripts meet only the requests of its screen.
    bool signIn(ServiceDouble &service)
    {
        if (!run(store->signIn(QStringLiteral("ana@acme.pt"), QStringLiteral("pw"))).done ||
            store->phase() != store::AppStore::Phase::signedIn)
            return false;
        if (!waitUntil([&] { return phone->tenant() == "acme"; }))
            return false;
        store::AppStoreProbe::setForegroundFlag(*store, false);
        if (!waitUntil([&] { return !store->refreshing(); }))
            return false;
        QTest::qWait(50);
        service.clearRequests();
        return true;
    }

    std::shared_ptr<QDateTime> clock = std::make_shared<QDateTime>(QDateTime::currentDateTimeUtc());
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<storage::VelmoraKeychainStore> keychainStore;
    std::shared_ptr<storage::KeychainSessionVault> vault;
    std::unique_ptr<api::MobileAPI> api;
    std::shared_ptr<phone::test::ScriptedDriver> driver = std::make_shared<phone::test::ScriptedDriver>();
    NotificationCenter phoneCenter;
    std::unique_ptr<phone::NativePhone> phone;
    std::shared_ptr<ScriptedPush> push = std::make_shared<ScriptedPush>();
    std::unique_ptr<MobileDiagnostics> diagnostics;
    std::unique_ptr<realtime::IncomingRealtime> feed;
    std::shared_ptr<ScriptedPathSource::Shared> paths = std::make_shared<ScriptedPathSource::Shared>();
    std::unique_ptr<store::AppStore> store;
};

}  // namespace velmora::test
