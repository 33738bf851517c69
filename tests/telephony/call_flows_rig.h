// A coordinator over a scripted engine for the call-flow tests: stored records, requesters that
// count their settlements, error names, and the bookkeeping maps read under the lock.
#pragma once

#include "telephony_fakes.h"
#include "stored_calls.h"

#include "callsystem/call_system_error.h"
#include "api/models/mobile_session.h"
#include "diagnostics/mobile_diagnostics.h"
#include "platform/clock.h"
#include "platform/notification_center.h"
#include "platform/uuid.h"
#include "storage/memory_keychain_backend.h"
#include "support/child_process.h"
#include "support/temp_env.h"
#include "telephony/baresip_engine_error.h"
#include "telephony/coordinator/call_coordinator.h"

#include <QTest>

#include <chrono>

namespace velmora::telephony::test {

// The name of an outcome: "none", "closed", "cancelled", a VelmoraTelephonyError case,
// "operationFailed:N", or "other".
inline QString errorName(const std::exception_ptr &error)
{
    // Rethrowing a null exception_ptr is undefined, so the case without an error is settled first.
    if (!error)
        return QStringLiteral("none");
    try {
        std::rethrow_exception(error);
    } catch (const VelmoraSipCommandExecutorError &e) {
        return QString::fromLatin1(e.what());
    } catch (const BaresipEngineError &e) {
        // An error with code 22 becomes "operationFailed:22".
        return QStringLiteral("operationFailed:%1").arg(e.code());
    } catch (const VelmoraTelephonyError &e) {
        // Indexed by the integer value of the error's kind, so the order here must match the enum:
        // value 0 gives "invalidArgument", value 5 "callNotFound". A new case needs its name at
        // the same position.
        static const char *names[] = {"invalidArgument",      "audioRouteFailed",
                                      "transactionFailed",    "sipEngineUnavailable",
                                      "accountNotConfigured", "callNotFound",
                                      "incomingCallAdmissionClosed", "incomingCallIdentityConflict",
                                      "incomingCallUnavailable", "actionFailed",
                                      "actionTimedOut"};
        return QString::fromLatin1(names[static_cast<int>(e.kind())]);
    } catch (...) {
    }
    return QStringLiteral("other");
}

// A requester's completion: how often it ran and with what.
struct Requester {
    // Shared by copies of this requester and by the completions it hands out, so a completion that
    // runs late still has a vector to write to. The vector has no lock: completions and reads must
    // not overlap.
    std::shared_ptr<std::vector<std::exception_ptr>> received = std::make_shared<std::vector<std::exception_ptr>>();

    VelmoraCallCoordinator::ActionCompletion completion() const
    {
        // Captures the shared vector and not this, so the requester may be gone when the
        // completion runs. A null error is stored too and counts as a settlement.
        return [received = received](std::exception_ptr error) { received->push_back(error); };
    }
    int count() const { return int(received->size()); }
    // "never" means the completion has not run; "none" means it last ran without an error.
    QString last() const { return received->empty() ? QStringLiteral("never") : errorName(received->back()); }
};

// Collects the notifications of one name while it lives.
class Observed {
public:
    explicit Observed(const char *name)
    {
        // The callback keeps a pointer to this object, so an Observed must stay where it was built
        // until its destructor removes the observer.
        token_ = NotificationCenter::defaultCenter().addObserver(
            QString::fromLatin1(name), nullptr,
            [this](const Notification &n) { received.push_back(n.userInfo); },
            NotificationCenter::Delivery::PostingThread);
    }
    ~Observed() { NotificationCenter::defaultCenter().removeObserver(token_); }
    std::vector<QVariantMap> received;

private:
    NotificationCenter::Token token_;
};

inline VelmoraCallRecord makeCallRecord(const QString &callId, const QString &direction = QStringLiteral("outgoing"),
                                        const QString &state = QStringLiteral("active"))
{
    // The uuid and the lifecycle generation are new on each call, so two records made with the
    // same callId are still different calls. The deadline counts from the uptime clock: made at
    // uptime 100, it is 130. The start time is fixed, which keeps comparisons stable.
    VelmoraCallRecord r;
    r.signallingDeadline = clock::uptimeSeconds() + 30;
    r.callId = callId;
    r.uuid = uuid::generate();
    r.lifecycleGeneration = uuid::generate();
    r.state = state;
    r.direction = direction;
    r.from = QStringLiteral("201");
    r.to = QStringLiteral("+351912345678");
    r.startedAtISO = QStringLiteral("2024-05-01T10:00:00.000Z");
    r.isVisibleToApp = true;
    r.holdMediaReady = true;
    return r;
}

// Gives the test data and configuration folders of its own; call it before anything records.
inline void isolateTestFolders()
{
    velmora::test::isolateDataHome();
    velmora::test::isolateUserDefaults();
}

// Starts the shared diagnostics once (under a session of its own, so that no keychain is read)
// and hands out its recorded events.
inline std::vector<MobileDiagnosticEvent> diagnosticEvents()
{
    // The diagnostics object is shared by the whole process, so the result can include events from
    // earlier tests; compare before and after, or look for specific events. isolateTestFolders()
    // has to run before the first use.
    MobileDiagnostics &diagnostics = MobileDiagnostics::shared();
    api::MobileSession session;
    session.deviceId = QStringLiteral("device-test");
    session.sessionId = QStringLiteral("session-test");
    diagnostics.start(session);
    // Drained before the snapshot, with up to 5 s allowed, so that events still on their way can
    // reach the journal.
    diagnostics.drain(std::chrono::seconds(5));
    return diagnostics.snapshot().journal.events;
}

// Ties a started coordinator to an in-memory keychain and, unless told otherwise, a fake engine. A
// test stores records, registers or requests actions, calls settle() and then looks at the
// requesters, the stored records and bookkeepingLeft(). The helpers that read the coordinator's
// maps take its lock themselves, so don't call them with that lock held.
struct CallFlowsRig {
    // Declared before the coordinator, and so destroyed after the rig's reference to it, because
    // the coordinator is given a plain pointer to this member. For the same reason the rig must
    // not be moved or copied.
    storage::VelmoraKeychainStore keychain{QStringLiteral("velmora.test.call-flows"),
                                           std::make_shared<storage::MemoryKeychainBackend>()};
    std::shared_ptr<VelmoraCallCoordinator> coordinator;
    std::shared_ptr<FakeSipEngine> engine;

    // With withEngine false, engine stays null, so blockQueue() can't be used.
    explicit CallFlowsRig(bool withEngine = true)
    {
        VelmoraCallCoordinator::Fixed fixed;
        fixed.keychain = &keychain;
        coordinator = VelmoraCallCoordinator::make(fixed);
        // Cleared before start(), so the coordinator is already without this factory when it
        // starts.
        coordinator->injected.makeSignallingPathSource = nullptr;
        coordinator->start();
        if (withEngine) {
            engine = std::make_shared<FakeSipEngine>();
            coordinator->install(engine, std::nullopt);
            // Lets work queued by the install finish, so that a test begins with a quiet queue.
            settle();
        }
    }

    void store(const VelmoraCallRecord &record) { storeCall(*coordinator, record); }
    std::optional<VelmoraCallRecord> stored(const QString &callId) { return storedCall(*coordinator, callId); }
    bool registerRequested(const VelmoraCallCoordinator::ActionPointer &action, const Requester &requester)
    {
        // guard.held() hands the call proof that the lock is taken; the guard keeps it until the
        // return.
        VelmoraCoordinatorLockGuard guard(coordinator->lock());
        return coordinator->registerRequestedAction(guard.held(), action, requester.completion());
    }
    // Lets queued commands run and their completions arrive.
    void settle(int ms = 30)
    {
        // There may be no executor, as in a rig without an engine. The queue is waited for first
        // and the event loop runs second, because completions that finished commands post to this
        // thread need the loop to arrive.
        if (const auto executor = coordinator->commandExecutor())
            executor->waitForQueuedWork(std::chrono::milliseconds(5000));
        QTest::qWait(ms);
    }
    // What is left of the actions' bookkeeping, one word per non-empty map.
    QStringList bookkeepingLeft()
    {
        // One guard covers all the reads, so the list shows a single moment. An empty list means
        // nothing was left behind; a leftover token and end cause give "tokens", "endCauses".
        QStringList left;
        VelmoraCoordinatorLockGuard guard(coordinator->lock());
        VelmoraCallCoordinator &c = *coordinator;
        if (!c.pendingActionCompletions(guard.held()).empty())
            left << "completions";
        if (!c.pendingActionAdmissionEpochs(guard.held()).empty())
            left << "epochs";
        if (!c.pendingRequestedActions(guard.held()).empty())
            left << "requested";
        if (!c.pendingActionTokens(guard.held()).empty())
            left << "tokens";
        if (!c.pendingHoldConfirmations(guard.held()).empty())
            left << "holdConfirmations";
        if (!c.pendingIncomingAnswers(guard.held()).empty())
            left << "incomingAnswers";
        if (!c.pendingEndCauses(guard.held()).empty())
            left << "endCauses";
        if (!c.latestMuteActionIds(guard.held()).empty())
            left << "latestMute";
        if (!c.latestHoldActionIds(guard.held()).empty())
            left << "latestHold";
        if (!c.holdTransitionReservations(guard.held()).empty())
            left << "reservations";
        return left;
    }
    std::shared_ptr<VelmoraSipCommandToken> tokenOf(const callsystem::Action &action)
    {
        VelmoraCoordinatorLockGuard guard(coordinator->lock());
        const auto &tokens = coordinator->pendingActionTokens(guard.held());
        const auto it = tokens.find(action.uuid());
        // The map's value is a pair whose second part is the token. Null means the action has no
        // entry.
        return it == tokens.end() ? nullptr : it->second.second;
    }
    // Occupies the executor's queue with a command held at the engine's gate.
    void blockQueue()
    {
        // The gate is closed before the command is submitted, or the command could run straight
        // through.
        engine->hold("reregister");
        coordinator->commandExecutor()->submit(uuid::generate(), std::nullopt, std::make_shared<VelmoraSipCommandToken>(),
                                               [](SipEngine &e) { e.reregister(); }, {});
        // Returns once the command sits at the gate, so whatever is submitted next queues behind
        // it. A failed QVERIFY leaves only this helper; the calling test goes on.
        QVERIFY(engine->waitUntilHeld("reregister", 5000));
    }
};

}  // namespace velmora::telephony::test
