// A coordinator over a scripted engine whose call-system provider alerts nobody and times
// actions out after a chosen delay; the start requester and the call-change posts it saw.
#pragma once

#include "call_flows_rig.h"
#include "stored_calls.h"

#include <chrono>

namespace velmora::telephony::test {

// A start requester: the call id or the error of each settlement.
struct StartRequester {
    struct Received {
        QString callId;
        std::exception_ptr error;
    };
    // Shared with the completions handed out, so a late settlement still has somewhere to go after
    // the requester is gone. Copies of a requester share one list.
    std::shared_ptr<std::vector<Received>> received = std::make_shared<std::vector<Received>>();

    VelmoraCallCoordinator::StartCompletion completion() const
    {
        return [received = received](const QString &callId, std::exception_ptr error) {
            received->push_back({callId, error});
        };
    }
    int count() const { return int(received->size()); }
    // "never" tells a request that has not been settled from one settled without an error.
    QString last() const { return received->empty() ? QStringLiteral("never") : errorName(received->back().error); }
};

// One call change as "ID STATE CAUSE|-".
inline QString changeLine(const QVariantMap &info)
{
    // A missing cause and an empty one look the same here: call "c1" in state "ended" gives "c1
    // ended -" for both.
    const QString cause = info.value(QStringLiteral("cause")).toString();
    return info.value(QStringLiteral("callId")).toString() + ' ' + info.value(QStringLiteral("state")).toString() + ' ' +
           (cause.isEmpty() ? QStringLiteral("-") : cause);
}

struct OutgoingRig {
    storage::VelmoraKeychainStore keychain{QStringLiteral("velmora.test.outgoing"),
                                           std::make_shared<storage::MemoryKeychainBackend>()};
    std::shared_ptr<VelmoraCallCoordinator> coordinator;
    std::shared_ptr<FakeSipEngine> engine;
    // Built before the constructor body runs, so it is already in place when the coordinator
    // starts and the engine is installed.
    Observed changes{VelmoraCallCoordinator::callChangedNotification};

    explicit OutgoingRig(bool withEngine = true, std::chrono::milliseconds actionTimeout = std::chrono::seconds(45))
    {
        VelmoraCallCoordinator::Fixed fixed;
        fixed.keychain = &keychain;
        fixed.adjustProviderConfiguration = [actionTimeout](callsystem::ProviderConfiguration &configuration) {
            // A short value, such as 50 ms, lets a test see an unanswered action time out without
            // waiting the default 45 seconds.
            configuration.actionTimeout = actionTimeout;
            configuration.showsIncomingCallNotification = false;
            configuration.playsRingtone = false;
            configuration.inhibitsSleep = false;
        };
        coordinator = VelmoraCallCoordinator::make(fixed);
        // Cleared between `make` and `start`, so the coordinator already has no path source
        // factory when it starts.
        coordinator->injected.makeSignallingPathSource = nullptr;
        coordinator->start();
        if (withEngine) {
            engine = std::make_shared<FakeSipEngine>();
            coordinator->install(engine, std::nullopt);
            // Lets the work queued by the install finish first, so that it does not mix with what
            // the test's own steps cause. Without an engine this is skipped and `engine` stays
            // null.
            settle();
        }
    }

    void store(const VelmoraCallRecord &record) { storeCall(*coordinator, record); }
    std::optional<VelmoraCallRecord> stored(const QString &callId) { return storedCall(*coordinator, callId); }
    void settle(int ms = 30)
    {
        // No executor means no queue to drain; the event loop below still runs for `ms`.
        if (const auto executor = coordinator->commandExecutor())
            executor->waitForQueuedWork(std::chrono::milliseconds(5000));
        QTest::qWait(ms);
    }
    QStringList changeLines() const
    {
        QStringList lines;
        for (const QVariantMap &info : changes.received)
            lines << changeLine(info);
        return lines;
    }
    std::shared_ptr<VelmoraSipCommandToken> tokenOf(const callsystem::Action &action)
    {
        // The pending actions may be read only under the coordinator's lock. The token is returned
        // as a shared pointer, so it stays usable after the lock is released and the entry is
        // removed; null means that the action is not pending.
        VelmoraCoordinatorLockGuard guard(coordinator->lock());
        const auto &tokens = coordinator->pendingActionTokens(guard.held());
        const auto it = tokens.find(action.uuid());
        return it == tokens.end() ? nullptr : it->second.second;
    }
};

}  // namespace velmora::telephony::test
