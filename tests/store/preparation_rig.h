// A signed-in state store for the phone-preparation tests: the real API client against the
// service double, the phone model over a scripted driver, a scripted push service, a realtime
// feed of the test's own, an injected network-path source and a sleeper whose waits the test
// ends (virtual time).
#pragma once

#include "../phone/scripted_driver.h"
#include "store_rig.h"

#include "platform/log.h"
#include "support/service_double.h"
#include "support/temp_env.h"

#include <QCoro/QCoroTimer>
#include <QJsonDocument>

namespace velmora::test {

// The store's sleeper under the test's control: every wait is recorded and ends when the test
// elapses it or its task is cancelled.
class ScriptedSleep {
    struct Wait {
        std::chrono::milliseconds duration;
        std::shared_ptr<bool> done;
        CancellationToken cancel;
    };
    struct State {
        std::vector<Wait> pending;
        QList<qint64> requested;  // seconds, in order
    };

    static QCoro::Task<void> wait(std::shared_ptr<State> state, std::chrono::milliseconds duration,
                                  CancellationToken cancel)
    {
        auto done = std::make_shared<bool>(false);
        state->pending.push_back({duration, done, cancel});
        state->requested.push_back(duration.count() / 1000);
        while (!*done && !cancel.isCancelled())
            co_await QCoro::sleepFor(std::chrono::milliseconds(2));
        std::erase_if(state->pending, [&](const Wait &w) { return w.done == done; });
    }

public:
    store::StoreSleep function() const
    {
        return [state = state_](std::chrono::milliseconds duration, CancellationToken cancel) {
            return wait(state, duration, std::move(cancel));
        };
    }
    // Waits not yet ended, not cancelled.
    int pending() const
    {
        return int(std::count_if(state_->pending.begin(), state_->pending.end(),
                                 [](const Wait &w) { return !*w.done && !w.cancel.isCancelled(); }));
    }
    // Ends the oldest running wait as if its time had passed; false when none runs.
    bool elapse()
    {
        for (Wait &w : state_->pending) {
            if (!*w.done && !w.cancel.isCancelled()) {
                *w.done = true;
                return true;
            }
        }
        return false;
    }
    // Waits for a running wait (bounded), then ends it; the seconds it was asked for, or -1.
    qint64 elapseNext(std::chrono::milliseconds timeout = std::chrono::seconds(5))
    {
        if (!waitUntil([this] { return pending() > 0; }, timeout))
            return -1;
        const auto it = std::find_if(state_->pending.begin(), state_->pending.end(),
                                     [](const Wait &w) { return !*w.done && !w.cancel.isCancelled(); });
        const qint64 seconds = it->duration.count() / 1000;
        elapse();
        return seconds;
    }
    const QList<qint64> &requested() const { return state_->requested; }

private:
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

inline QJsonObject tenantJson(qint64 id, const QString &slug)
{
    return {{"id", id}, {"name", "Equipa " + slug}, {"slug", slug}};
}

// GET "/api/mobile/v1/auth/me": user 42 of tenant 7 "acme", device "dev-1", optionally a
// selected tenant and a preferred extension.
inline QJsonObject meJson(const QString &selected = QString(), std::optional<std::pair<qint64, QString>> preferred = {})
{
    QJsonObject user{{"id", 42}, {"name", "Ana Lima"}, {"email", "ana@acme.pt"}, {"role", "agent"},
                     {"tenant", tenantJson(7, "acme")}};
    QJsonObject device{{"id", "dev-1"}, {"installation_id", installationId()}};
    if (!selected.isEmpty())
        device.insert("selected_tenant", tenantJson(9, selected));
    if (preferred)
        device.insert("preferred_extension", QJsonObject{{"id", preferred->first}, {"number", preferred->second}});
    return {{"user", user}, {"device", device}};
}

// GET "/api/mobile/v1/sip/credentials" for extension `number` of `tenant`.
inline QJsonObject credentialsJson(const QString &tenant = "acme", const QString &number = "201",
                                   const QString &transport = "tls")
{
    return {{"credentials", QJsonObject{{"number", number}, {"tenant", tenant}, {"host", "sip.acme.test"},
                                        {"port", 5061}, {"transport", transport}, {"domain", "acme.test"},
                                        {"username", number}, {"authorization_user", number},
                                        {"password", "pw-" + number}, {"display_name", "Ana"}}}};
}

struct PreparationRig {
    ClientRig client;
    std::shared_ptr<phone::test::ScriptedDriver> driver = std::make_shared<phone::test::ScriptedDriver>();
    std::unique_ptr<phone::NativePhone> phone;
    bool microphoneGranted = true;
    std::shared_ptr<ScriptedPush> push = std::make_shared<ScriptedPush>();
    // Another push service for the store, and its push-sync flag (none: `push`, the default).
    std::shared_ptr<push::VelmoraPushManaging> pushService;
    std::optional<bool> pushSyncEnabled;
    std::unique_ptr<UserDefaults> defaults =
        std::make_unique<UserDefaults>(makeTempDir("velmora-prep-defaults") + "/Velmora.conf");
    std::unique_ptr<storage::VelmoraKeychainStore> keychain = std::make_unique<storage::VelmoraKeychainStore>(
        QString::fromLatin1(storage::VelmoraKeychainStore::defaultService),
        std::make_shared<storage::MemoryKeychainBackend>(), *defaults);
    push::VelmoraDeviceAvailability availability{defaults.get(), *keychain};
    std::unique_ptr<MobileDiagnostics> diagnostics;
    std::unique_ptr<realtime::IncomingRealtime> feed;
    std::shared_ptr<ScriptedPathSource::Shared> paths = std::make_shared<ScriptedPathSource::Shared>();
    ScriptedSleep sleep;
    bool scriptedSleep = true;
    store::StoreSleep ownSleep;  // the store's sleeper instead of `sleep` when set
    bool realMonitor = false;  // the rtnetlink monitor instead of the injected source
    std::unique_ptr<store::AppStore> store;
    // A phone of the test's own (over the real call stack) instead of the scripted one.
    phone::NativePhone *external = nullptr;
    // A push service of the test's own instead of the scripted one.
    std::shared_ptr<push::VelmoraPushManaging> externalPush;

    PreparationRig()
    {
        client.signedIn(makeSession("s-1", "access-1", "refresh-1"));
        phone::NativePhone::Environment environment;
        environment.coordinator = driver;
        environment.microphone = phone::MicrophoneAccess([this]() -> QCoro::Task<bool> { return granted(this); });
        phone = std::make_unique<phone::NativePhone>(driver, std::int64_t(20000000000), environment);
        diagnostics = makeJournalDiagnostics("velmora-prep-journal");
        feed = makeRealtimeFeed(*client.api);
        // The tests read the feed's scope; they never connect it.
        feed->setForeground(false);
    }
    ~PreparationRig()
    {
        store.reset();
        // Lets the waits the store's release cancelled end.
        QTest::qWait(20);
    }

    static QCoro::Task<bool> granted(PreparationRig *rig) { co_return rig->microphoneGranted; }

    // The store, signed in with `me` (phase and context set directly) and the first path seen.
    store::AppStore &makeStore(const QJsonObject &me = meJson())
    {
        store::AppStoreOptions options;
        options.realtime = feed.get();
        options.diagnostics = diagnostics.get();
        options.defaults = defaults.get();
        if (!realMonitor)
            options.pathSource = [paths = paths] { return std::make_unique<ScriptedPathSource>(paths); };
        if (ownSleep)
            options.sleep = ownSleep;
        else if (scriptedSleep)
            options.sleep = sleep.function();
        std::shared_ptr<push::VelmoraPushManaging> service = pushService ? pushService : externalPush;
        if (!service)
            service = push;
        store = std::make_unique<store::AppStore>(*client.api, external ? *external : *phone, false, service,
                                                  pushSyncEnabled, &availability,
                                                  std::make_shared<storage::MemoryCallNoteDraftVault>(), options);
        store::AppStoreProbe::setContext(*store, api::MobileContext::fromJson(me));
        store::AppStoreProbe::setPhase(*store, store::AppStore::Phase::signedIn);
        return *store;
    }

    // The phone configured for extension 201 of "acme" (through a preparation) with the driver
    // then reporting `registration`.
    void configure(ServiceDouble &service, const QString &registration)
    {
        service.once("GET", "/api/mobile/v1/sip/credentials", ServiceDouble::Reply::json(200, credentialsJson()));
        QCoro::waitFor(store->prepareNativePhone(false, store::AppStore::Reason::manual));
        setRegistration(registration);
        driver->log.clear();
    }

    // The driver's registration, seen by the phone.
    void setRegistration(const QString &registration)
    {
        driver->registrationState = registration;
        phone->refresh();
    }

    // The coordinator's registration-changed notification.
    static void postRegistrationChanged()
    {
        NotificationCenter::defaultCenter().post(QStringLiteral("velmora.app.registrationChanged"));
    }

    // Runs the event loop briefly so that queued tasks start.
    static void settle(int ms = 30) { QTest::qWait(ms); }
};

}  // namespace velmora::test
