// An API client for one test: a real ProductionTransport that trusts the test CA and talks to
// the service double, a session vault over the in-memory keychain, private user defaults and
// a recorder of the diagnostics hand-offs.
#pragma once

#include "api/client/mobile_api.h"
#include "api/client/production_transport.h"
#include "api/models/api_error.h"
#include "api/models/url_error.h"
#include "platform/notification_center.h"
#include "platform/user_defaults.h"
#include "storage/keychain_store.h"
#include "storage/memory_keychain_backend.h"
#include "storage/session_vault.h"
#include "support/service_double.h"
#include "support/temp_env.h"
#include "support/test_pki.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>

#include <atomic>
#include <memory>

namespace velmora::test {

// Keeps what the client hands to diagnostics.
class RecordingDiagnostics final : public api::APIDiagnostics {
public:
    // Events stay in the order in which the client reported them.
    void recordRequest(const api::APIRequestEvent &event) override { events.append(event); }
    void unbind() override { ++unbinds; }

    QList<api::APIRequestEvent> events;
    int unbinds = 0;
};

// Counts the session-expired notifications while it lives.
class ExpiryCounter {
public:
    ExpiryCounter()
        : token_(NotificationCenter::defaultCenter().addObserver(
              QString::fromLatin1(api::MobileAPI::sessionExpiredNotification), nullptr,
              [this](const Notification &n) {
                  // Counts just the bare form of the notification: a post that carries an object
                  // or user info is passed over.
                  if (n.object == nullptr && n.userInfo.isEmpty())
                      ++count_;
              }))
    {
    }
    // The observer captured `this`, so it has to be removed before the counter goes away.
    ~ExpiryCounter() { NotificationCenter::defaultCenter().removeObserver(token_); }
    int count() const { return count_.load(); }

private:
    // Declared before token_ so that the count is initialised by the time the observer is
    // registered. Being atomic, it also takes posts from other threads.
    std::atomic<int> count_{0};
    NotificationCenter::Token token_;
};

// Points a client at the service double. ClientRig uses the result twice: the whole endpoint goes
// into the client's options, and extraCaFile goes to the transport.
inline api::ServiceEndpoint doubleEndpoint()
{
    api::ServiceEndpoint e;
    e.baseURL = QUrl(ServiceDouble::origin());
    e.webDeskOrigin = QStringLiteral("https://desk.velmora.test");
    e.extraCaFile = TestPki::shared().caFile;
    return e;
}

// A service timestamp `seconds` from now.
inline QString serverTime(qint64 seconds)
{
    // A negative value gives a time in the past: -60 makes a token that expired a minute ago.
    // ISODate writes whole seconds, and the UTC time ends in "Z".
    return QDateTime::currentDateTimeUtc().addSecs(seconds).toString(Qt::ISODate);
}

// One fixed id, shared by authBody() and makeSession(), so that an answer and a stored session
// name the same installation.
inline const QString &installationId()
{
    static const QString id = QStringLiteral("4f7c9a52-1d3e-4b6a-9c8d-2e5f7a9b1c3d");
    return id;
}

// The body of a sign-in or refresh answer.
inline QJsonObject authBody(const QString &sessionId, const QString &access, const QString &refresh,
                            qint64 accessLifetime = 900, qint64 refreshLifetime = 86400)
{
    const QJsonObject tenant{{"id", 7}, {"name", "Loja Norte"}, {"slug", "loja-norte"}};
    return QJsonObject{
        {"access_token", access},
        {"access_expires_at", serverTime(accessLifetime)},
        {"refresh_token", refresh},
        {"refresh_expires_at", serverTime(refreshLifetime)},
        {"session", QJsonObject{{"id", sessionId}}},
        {"user", QJsonObject{{"id", 42}, {"name", "Ana Lima"}, {"email", "ana@loja.pt"}, {"role", "agent"},
                             {"tenant", tenant}}},
        {"device", QJsonObject{{"id", "dev-1"}, {"installation_id", installationId()}}},
    };
}

// The stored counterpart of authBody(): the same arguments give the same tokens, session, device
// and installation. The default lifetimes are 15 minutes for access and one day for refresh.
// Expiry times are taken from the clock on each call, so two calls may differ by a second.
inline api::MobileSession makeSession(const QString &sessionId, const QString &access, const QString &refresh,
                                      qint64 accessLifetime = 900, qint64 refreshLifetime = 86400)
{
    api::MobileSession s;
    s.accessToken = access;
    s.accessExpiresAt = serverTime(accessLifetime);
    s.refreshToken = refresh;
    s.refreshExpiresAt = serverTime(refreshLifetime);
    s.sessionId = sessionId;
    s.deviceId = QStringLiteral("dev-1");
    s.installationId = installationId();
    return s;
}

struct ClientRig {
    explicit ClientRig(api::ServiceEndpoint endpoint = doubleEndpoint(),
                       api::ProductionTransport::Limits limits = api::ProductionTransport::Limits())
        : defaults(std::make_unique<UserDefaults>(makeTempDir("velmora-api-defaults") + "/Velmora.conf")),
          keychain(std::make_shared<storage::MemoryKeychainBackend>()),
          store(std::make_unique<storage::VelmoraKeychainStore>(
              QString::fromLatin1(storage::VelmoraKeychainStore::defaultService), keychain, *defaults)),
          vault(std::make_shared<storage::KeychainSessionVault>(*store, *defaults)),
          diagnostics(std::make_shared<RecordingDiagnostics>()),
          transport(std::make_shared<api::ProductionTransport>(endpoint.extraCaFile, limits))
    {
        api::MobileAPIOptions options;
        options.endpoint = endpoint;
        // A plain pointer: the rig keeps ownership, so `defaults` has to outlive the client.
        options.defaults = defaults.get();
        options.diagnostics = diagnostics;
        api = std::make_unique<api::MobileAPI>(vault, transport, options);
    }

    // Stores `session` as a previous run left it, and loads it into the client.
    void signedIn(const api::MobileSession &session)
    {
        // Saving through the vault and then restoring takes the client through its own loading
        // path, instead of setting its state directly.
        vault->save(session);
        // A failed restore ends the test process at once, since whatever followed would run
        // without the session it assumes.
        if (!api->restore())
            qFatal("client rig: the stored session did not restore");
    }

    std::optional<QByteArray> storedSession() const
    {
        // Reads the backend directly, past the vault and the client, so a test can check what was
        // really stored.
        return keychain->value(QString::fromLatin1(storage::VelmoraKeychainStore::defaultService),
                               QString::fromLatin1(storage::KeychainSessionVault::sessionAccount));
    }

    bool pendingLogout() const
    {
        return defaults->boolValue(QString::fromLatin1(storage::KeychainSessionVault::pendingLogoutKey));
    }

    // The order of these members matters. They are initialised from top to bottom, and each is
    // built from those above it: the store from the keychain and the defaults, the vault from the
    // store and the defaults, the client from the vault and the transport. Destruction runs the
    // other way, so the rig lets go of the client first and of the defaults last.
    std::unique_ptr<UserDefaults> defaults;
    std::shared_ptr<storage::MemoryKeychainBackend> keychain;
    std::unique_ptr<storage::VelmoraKeychainStore> store;
    std::shared_ptr<storage::KeychainSessionVault> vault;
    std::shared_ptr<RecordingDiagnostics> diagnostics;
    std::shared_ptr<api::ProductionTransport> transport;
    std::unique_ptr<api::MobileAPI> api;
};

// What a task ended with: its value, or what it threw.
template<typename T>
struct Outcome {
    // After settle() either this or `failure` is set, not both.
    std::optional<T> value;
    std::exception_ptr failure;
};
// An optional cannot hold void, so a flag marks the normal end; it stays false when the task
// threw.
template<>
struct Outcome<void> {
    bool done = false;
    std::exception_ptr failure;
};

// Takes the task by value, so the coroutine's frame owns it for as long as it is awaited.
template<typename T>
QCoro::Task<Outcome<T>> settle(QCoro::Task<T> task)
{
    Outcome<T> outcome;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await task;
            outcome.done = true;
        } else {
            outcome.value = co_await task;
        }
    } catch (...) {
        // Keeps the exception with its original type, so the helpers below can rethrow it and sort
        // it by type.
        outcome.failure = std::current_exception();
    }
    co_return outcome;
}

// Runs the task to its end. QCoro 0.8's waitFor() never returns when the task throws, so the
// task is settled inside a coroutine that cannot throw.
template<typename T>
Outcome<T> run(QCoro::Task<T> &&task)
{
    return QCoro::waitFor(settle(std::move(task)));
}

// For tests that expect an error: the value of a task that succeeds is dropped, and the result is
// then null.
template<typename T>
std::exception_ptr failureOf(QCoro::Task<T> &&task)
{
    return run(std::move(task)).failure;
}

// A readable line for a failure (or "none").
inline QByteArray describe(const std::exception_ptr &failure)
{
    if (!failure)
        return "none";
    try {
        // An exception_ptr cannot be inspected in place; rethrowing it is the way to reach the
        // type and the message.
        std::rethrow_exception(failure);
    } catch (const std::exception &e) {
        return QByteArray("exception: ") + e.what();
    } catch (...) {
    }
    return "unknown exception";
}

}  // namespace velmora::test

namespace velmora::test {

// Gives the APIError that a task ended with. No failure and a failure of another type both yield
// nullopt, so a test that must tell them apart should look at the pointer or at describe().
inline std::optional<api::APIError> apiErrorIn(const std::exception_ptr &failure)
{
    if (!failure)
        return std::nullopt;
    try {
        std::rethrow_exception(failure);
    } catch (const api::APIError &e) {
        // Returned as a copy, which stays valid after the exception object is gone.
        return e;
    } catch (...) {
    }
    return std::nullopt;
}

// The same lookup for transport-level errors: an exception that is not a URLError gives nullopt
// here.
inline std::optional<api::URLError> urlErrorIn(const std::exception_ptr &failure)
{
    if (!failure)
        return std::nullopt;
    try {
        std::rethrow_exception(failure);
    } catch (const api::URLError &e) {
        return e;
    } catch (...) {
    }
    return std::nullopt;
}

}  // namespace velmora::test
