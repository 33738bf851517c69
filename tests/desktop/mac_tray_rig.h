// A store over the real client (memory keychain) and a phone over a scripted call driver, for
// the tray bridge's tests.
#pragma once

#include "../store/store_rig.h"

#include "../phone/scripted_driver.h"

namespace velmora::test {

using phone::NativeCall;
using store::AppStore;
using store::AppStoreProbe;
using phone::test::ScriptedDriver;

// One store over the real client (memory keychain) and a phone over a scripted driver.
struct Rig {
    // The initialisers run in the order the members are declared, and the later ones use the
    // earlier: the keychain store takes the defaults, the vault takes both. The members with their
    // own initialisers, such as the driver, are ready before the body runs.
    explicit Rig(bool uiTesting = false)
        : defaults(std::make_unique<UserDefaults>(test::makeTempDir("velmora-tray-defaults") + "/Velmora.conf")),
          keychain(std::make_unique<storage::VelmoraKeychainStore>(
              QString::fromLatin1(storage::VelmoraKeychainStore::defaultService),
              std::make_shared<storage::MemoryKeychainBackend>(), *defaults)),
          vault(std::make_shared<storage::KeychainSessionVault>(*keychain, *defaults)),
          availability(defaults.get(), *keychain)
    {
        api = test::makeDoubleApi(vault, defaults.get());
        phone::NativePhoneEnvironment environment;
        // The scripted driver serves as both the phone's driver and its coordinator.
        environment.coordinator = driver;
        // The phone gets its own centre, apart from the default centre on which the tray's states
        // are counted.
        environment.notifications = &phoneCenter;
        phone = std::make_unique<phone::NativePhone>(driver, 20'000'000'000, std::move(environment));
        diagnostics = test::makeJournalDiagnostics("velmora-tray-journal");
        feed = test::makeRealtimeFeed(*api);
        // Built last, because it takes the API, the phone, the feed and the diagnostics made
        // above, by reference or pointer.
        store = std::make_unique<AppStore>(*api, *phone, uiTesting, push, std::nullopt, &availability,
                                           std::make_shared<storage::MemoryCallNoteDraftVault>(),
                                           test::scriptedStoreOptions(feed.get(), diagnostics.get(), defaults.get(),
                                                                      paths));
    }
    // The store goes before everything it refers to. As the last member it would go first anyway;
    // the explicit reset keeps that order if a member is added below it.
    ~Rig() { store.reset(); }

    // Signed in, registered, presence "disponivel", no call.
    void idle()
    {
        AppStoreProbe::setPhase(*store, AppStore::Phase::signedIn);
        AppStoreProbe::setPresence(*store, api::AgentPresence{"disponivel", "disponivel"});
        // The phone takes over the driver's registration state on refresh(), so setting the field
        // alone would not be enough.
        driver->registrationState = QStringLiteral("registered");
        phone->refresh();
    }

    void setCalls(QList<NativeCall> calls)
    {
        // Replaces the whole list, so a call left out is gone and an empty list ends them all.
        driver->callList = std::move(calls);
        phone->refresh();
    }

    // The order of these members is the order of construction and, reversed, of destruction.
    // Moving one above something it uses breaks the constructor.
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<storage::VelmoraKeychainStore> keychain;
    std::shared_ptr<storage::KeychainSessionVault> vault;
    push::VelmoraDeviceAvailability availability;
    std::unique_ptr<api::MobileAPI> api;
    std::shared_ptr<ScriptedDriver> driver = std::make_shared<ScriptedDriver>();
    NotificationCenter phoneCenter;
    std::unique_ptr<phone::NativePhone> phone;
    std::shared_ptr<test::ScriptedPush> push = std::make_shared<test::ScriptedPush>();
    std::unique_ptr<MobileDiagnostics> diagnostics;
    std::unique_ptr<realtime::IncomingRealtime> feed;
    std::shared_ptr<test::ScriptedPathSource::Shared> paths = std::make_shared<test::ScriptedPathSource::Shared>();
    std::unique_ptr<AppStore> store;
};

}  // namespace velmora::test
