// A call coordinator over a fake engine, a fake call-system surface and a keychain in memory,
// with helpers to run its coroutines and watch its notifications.
#pragma once

#include "telephony_fakes.h"
#include "stored_calls.h"

#include "callsystem/call_system_error.h"
#include "platform/clock.h"
#include "platform/cancellation.h"
#include "platform/notification_center.h"
#include "platform/uuid.h"
#include "storage/keychain_error.h"
#include "storage/memory_keychain_backend.h"
#include "telephony/baresip_engine_error.h"
#include "telephony/coordinator/call_coordinator.h"

#include <QCoro/QCoroTask>
#include <QJsonDocument>
#include <QTest>

#include <deque>
#include <exception>
#include <optional>
#include <vector>

namespace velmora::telephony::test {

// Records requested transactions; answers each later on the main queue with `error`.
class FakeCallSurface final : public VelmoraSystemCallSurface {
public:
    // Stays as the test set it: a requested transaction does not alter it, so a call the
    // coordinator should find has to be put here by hand.
    std::vector<callsystem::Call> shown;
    std::exception_ptr error;
    std::vector<std::shared_ptr<callsystem::Action>> requested;

    void requestTransaction(std::shared_ptr<callsystem::Action> action,
                            callsystem::CallController::Completion completion) override
    {
        requested.push_back(action);
        // The error is copied when the request is made, so changing `error` afterwards affects
        // only later requests. Posting the answer lets the requester return before its completion
        // runs, and since the closure does not capture the surface, the answer does not depend on
        // it still existing.
        MainQueue::post([completion, error = error] { completion(error); });
    }
    std::vector<callsystem::Call> calls() const override { return shown; }
};

// Collects the user info of one notification name while it lives.
class Notifications {
public:
    explicit Notifications(const char *name)
    {
        // The observer captures `this`, so the object must stay where it was built until the
        // destructor removes the token.
        token_ = NotificationCenter::defaultCenter().addObserver(
            QString::fromLatin1(name), nullptr, [this](const Notification &n) { received.push_back(n.userInfo); });
    }
    ~Notifications() { NotificationCenter::defaultCenter().removeObserver(token_); }

    // "state" or "state/cause" per post.
    QStringList states() const
    {
        QStringList out;
        // The presence of the key decides, not its value: "ended" with cause "busy" gives
        // "ended/busy", while a cause that is present but empty gives "ended/".
        for (const QVariantMap &info : received)
            out << (info.contains("cause") ? info.value("state").toString() + '/' + info.value("cause").toString()
                                           : info.value("state").toString());
        return out;
    }

    std::vector<QVariantMap> received;

private:
    NotificationCenter::Token token_;
};

// The transport is a parameter so that a test can also build an account that
// `FakeSipEngine::configure` refuses, which it does for anything but "tls" in any letter case.
inline VelmoraSipAccount testAccount(const QString &transport = QStringLiteral("tls"))
{
    VelmoraSipAccount a;
    a.host = "sip.velmora.test";
    a.port = 5061;
    a.transport = transport;
    a.domain = "velmora.test";
    a.username = "201";
    a.authorizationUser = "201";
    a.password = "not-a-real-password";
    a.displayName = "Ana";
    a.tenantId = "tenant-1";
    a.extensionNumber = "201";
    return a;
}

inline VelmoraCallRecord testRecord(const QString &callId, const QString &direction = QStringLiteral("incoming"),
                                    const QString &state = QStringLiteral("ringing"))
{
    VelmoraCallRecord r;
    // Counted on the uptime clock from this call: a record built at uptime 1000 has the deadline
    // 1030, however late it is stored.
    r.signallingDeadline = clock::uptimeSeconds() + 30;  // rings for a minute, as a new intake does
    r.callId = callId;
    // Fresh for each record, so two records with one call id differ in uuid and generation.
    // Storing the second replaces the first by call id but leaves the first uuid mapped to that
    // id.
    r.uuid = uuid::generate();
    r.lifecycleGeneration = uuid::generate();
    r.state = state;
    r.direction = direction;
    r.from = "+351912345678";
    r.to = "201";
    r.startedAtISO = "2024-05-01T10:00:00Z";
    r.isVisibleToApp = true;
    r.holdMediaReady = true;
    return r;
}

// Members are built in this order: the keychain needs the backend, and the coordinator receives
// the keychain's address and closures over `this`, so a rig must not be copied or moved once
// built. The engine is only created here, and the coordinator is neither started nor given it; a
// test that wants commands to reach the engine installs it itself.
struct CoordinatorRig {
    std::shared_ptr<storage::MemoryKeychainBackend> backend = std::make_shared<storage::MemoryKeychainBackend>();
    storage::VelmoraKeychainStore keychain{QStringLiteral("velmora.test.coordinator"), backend};
    std::shared_ptr<FakeCallSurface> surface = std::make_shared<FakeCallSurface>();
    std::shared_ptr<FakeSipEngine> engine = std::make_shared<FakeSipEngine>();
    std::shared_ptr<VelmoraCallCoordinator> coordinator;
    // Read each time the coordinator asks whether reception is allowed, so flipping it in the
    // middle of a test counts from the next check on.
    bool offline = false;
    std::vector<QString> watched;  // call ids given to watchIncomingRealtime

    CoordinatorRig()
    {
        VelmoraCallCoordinator::Fixed fixed;
        fixed.keychain = &keychain;
        fixed.systemCallSurface = surface;
        coordinator = VelmoraCallCoordinator::make(fixed);
        coordinator->injected.receptionAllowed = [this] { return !offline; };
        // Replaces the real watch: the call id is noted and nothing is started.
        coordinator->injected.watchIncomingRealtime = [this](const VelmoraIncomingCallIdentity &identity,
                                                              const QString &, const QUuid &) {
            watched.push_back(identity.callId);
        };
    }

    void store(const VelmoraCallRecord &record) { storeCall(*coordinator, record); }
    void storeAccount(const VelmoraSipAccount &account)
    {
        // Writes only to the keychain that the coordinator was given; the coordinator itself is
        // not told of the change.
        keychain.write(QJsonDocument(account.toJson()).toJson(QJsonDocument::Compact), "sip-account-v1");
    }
    // Waits until the work queued on the installed executor has run and its completions arrived.
    bool settle()
    {
        const auto executor = coordinator->commandExecutor();
        // False means that the queue was still busy after 5 seconds. Without an executor there is
        // nothing to wait for, and only the event loop is run.
        if (executor && !executor->waitForQueuedWork(std::chrono::milliseconds(5000)))
            return false;
        // Has to follow the queue wait: the completions come from the work that has just run, and
        // they need a running event loop to be delivered.
        QTest::qWait(20);
        return true;
    }
    QStringList engineCommands(const QStringList &ignore = {"updateNetworkPath", "clearPathChanges"}) const
    {
        QStringList out;
        for (const QString &line : engine->log.lines()) {
            // Only the first word is compared, so "updateNetworkPath" drops that command whatever
            // its argument. A list passed by the caller replaces the default one and does not add
            // to it.
            if (!ignore.contains(line.section(' ', 0, 0)))
                out << line;
        }
        return out;
    }
};

// The outcome of a finished coroutine as data: either `value` is set or `failure` is.
template<typename T>
struct Ran {
    std::optional<T> value;
    std::exception_ptr failure;
};
// An optional of void cannot exist, so a flag marks the normal end instead.
template<>
struct Ran<void> {
    bool done = false;
    std::exception_ptr failure;
};

template<typename T>
QCoro::Task<Ran<T>> settleTask(QCoro::Task<T> task)
{
    // Catching everything here turns a throw into a result, so a test can inspect a failure
    // without a try block. The task is taken by value so that this coroutine's frame keeps it
    // alive while suspended.
    Ran<T> ran;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await task;
            ran.done = true;
        } else {
            ran.value = co_await task;
        }
    } catch (...) {
        ran.failure = std::current_exception();
    }
    co_return ran;
}

// Runs a coroutine to its end on a nested event loop.
template<typename T>
Ran<T> runTask(QCoro::Task<T> &&task)
{
    return QCoro::waitFor(settleTask(std::move(task)));
}

// The failure's class and case, as "closed", "cancelled", "callNotFound", "native:57",
// "keychain:-25308", ..., or "none".
inline QString kindOf(const std::exception_ptr &failure)
{
    if (!failure)
        return QStringLiteral("none");
    // Handlers are tried in order, so the specific types must stay above `std::exception`, which
    // would otherwise take those derived from it and return their text. Something that matches no
    // handler leaves the function.
    try {
        std::rethrow_exception(failure);
    } catch (const VelmoraSipCommandExecutorError &e) {
        return QString::fromLatin1(e.what());
    } catch (const VelmoraTelephonyError &e) {
        // Indexed by the numeric value of the kind, so the names must follow the order of the
        // enumerators: value 5 gives "callNotFound". A new kind needs its name at the same
        // position.
        static const char *names[] = {"invalidArgument", "audioRouteFailed", "transactionFailed",
                                      "sipEngineUnavailable", "accountNotConfigured", "callNotFound",
                                      "incomingCallAdmissionClosed", "incomingCallIdentityConflict",
                                      "incomingCallUnavailable", "actionFailed", "actionTimedOut"};
        return QString::fromLatin1(names[static_cast<int>(e.kind())]);
    } catch (const BaresipEngineError &e) {
        return QStringLiteral("native:%1").arg(e.code());
    } catch (const storage::VelmoraKeychainError &e) {
        return QStringLiteral("keychain:%1").arg(e.status());
    } catch (const CancellationError &) {
        return QStringLiteral("cancellation");
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
}

}  // namespace velmora::telephony::test
