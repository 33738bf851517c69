// A coordinator for the hold tests: a call-system surface that can show every call held (or
// not) whatever the call system says, the hold flow's timers on a manual schedule and its
// state waits on counted sleeps that take no real time.
#pragma once

#include "call_flows_rig.h"
#include "manual_schedule.h"
#include "outgoing_rig.h"
#include "stored_calls.h"

#include <QCoro/QCoroTimer>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>

namespace velmora::telephony {

// Reaches the hold flow's timers and sleeps.
struct HoldFlowProbe {
    static void useSchedule(VelmoraCallCoordinator &coordinator, test::ManualSchedule &schedule)
    {
        coordinator.scheduleHoldConfirmationTimeout_ = schedule.scheduler();
        coordinator.scheduleLeftHoldReservationRelease_ = schedule.scheduler();
    }
    static void useSleep(VelmoraCallCoordinator &coordinator, VelmoraCallCoordinator::HoldStateSleep sleep)
    {
        coordinator.holdStateSleep_ = std::move(sleep);
    }
};

namespace test {

// The call system's calls, with the calls in `shown` on hold or not as it says (added when the
// call system does not know them).
class ShownHoldSurface final : public VelmoraSystemCallSurface {
public:
    std::map<QUuid, bool> shown;

    void requestTransaction(std::shared_ptr<callsystem::Action> action,
                            callsystem::CallController::Completion completion) override
    {
        inner_.requestTransaction(std::move(action), std::move(completion));
    }
    std::vector<callsystem::Call> calls() const override
    {
        std::vector<callsystem::Call> calls = inner_.calls();
        for (const auto &[uuid, held] : shown) {
            auto it = std::find_if(calls.begin(), calls.end(), [&](const callsystem::Call &c) { return c.uuid == uuid; });
            if (it == calls.end())
                it = calls.insert(calls.end(), callsystem::Call{uuid});
            it->isOnHold = held;
        }
        return calls;
    }

private:
    VelmoraCallKitSystemCallSurface inner_;
};

struct HoldRig {
    storage::VelmoraKeychainStore keychain{QStringLiteral("velmora.test.hold"),
                                           std::make_shared<storage::MemoryKeychainBackend>()};
    std::shared_ptr<ShownHoldSurface> surface = std::make_shared<ShownHoldSurface>();
    std::shared_ptr<VelmoraCallCoordinator> coordinator;
    std::shared_ptr<FakeSipEngine> engine;
    Observed changes{VelmoraCallCoordinator::callChangedNotification};
    ManualSchedule schedule;
    // The time the state waits slept, counted, not spent.
    std::shared_ptr<std::chrono::nanoseconds> slept = std::make_shared<std::chrono::nanoseconds>(0);
    // Called with the total after each counted sleep (main thread).
    std::shared_ptr<std::function<void(std::chrono::nanoseconds)>> onSlept =
        std::make_shared<std::function<void(std::chrono::nanoseconds)>>();

    // scripted: a scripted engine, the manual schedule and the counted sleeps; otherwise the
    // real timers and no engine (the caller installs one).
    explicit HoldRig(bool scripted = true)
    {
        VelmoraCallCoordinator::Fixed fixed;
        fixed.keychain = &keychain;
        fixed.systemCallSurface = surface;
        fixed.adjustProviderConfiguration = [](callsystem::ProviderConfiguration &configuration) {
            configuration.showsIncomingCallNotification = false;
            configuration.playsRingtone = false;
            configuration.inhibitsSleep = false;
        };
        coordinator = VelmoraCallCoordinator::make(fixed);
        coordinator->injected.makeSignallingPathSource = nullptr;
        coordinator->start();
        if (!scripted)
            return;
        HoldFlowProbe::useSchedule(*coordinator, schedule);
        HoldFlowProbe::useSleep(*coordinator, [slept = slept, onSlept = onSlept](
                                                  std::chrono::nanoseconds interval) -> QCoro::Task<void> {
            *slept += interval;
            if (*onSlept)
                (*onSlept)(*slept);
            co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        });
        engine = std::make_shared<FakeSipEngine>();
        engine->logsHeldValue = true;
        coordinator->install(engine, std::nullopt);
        settle();
    }

    void store(const VelmoraCallRecord &record) { storeCall(*coordinator, record); }
    std::optional<VelmoraCallRecord> stored(const QString &callId) { return storedCall(*coordinator, callId); }
    void settle(int ms = 30)
    {
        if (const auto executor = coordinator->commandExecutor())
            executor->waitForQueuedWork(std::chrono::milliseconds(5000));
        QTest::qWait(ms);
    }
    // An engine call event, handled at once (main thread).
    void event(const QString &callId, const QString &state, const QString &cause)
    {
        coordinator->engineCallStateDidChange(callId, state, cause);
    }
    std::optional<VelmoraHoldTransitionReservation> reservation(const QString &callId)
    {
        VelmoraCoordinatorLockGuard guard(coordinator->lock());
        const auto &reservations = coordinator->holdTransitionReservations(guard.held());
        const auto it = reservations.find(callId);
        return it == reservations.end() ? std::nullopt : std::optional(it->second);
    }
    // Occupies the executor's queue with a command held at the engine's gate.
    void blockQueue()
    {
        engine->hold("reregister");
        coordinator->commandExecutor()->submit(uuid::generate(), std::nullopt, std::make_shared<VelmoraSipCommandToken>(),
                                               [](SipEngine &e) { e.reregister(); }, {});
        QVERIFY(engine->waitUntilHeld("reregister", 5000));
    }
    QStringList heldLines() const { return engine ? engine->log.lines().filter("setHeld") : QStringList(); }
    QStringList changeLines() const
    {
        QStringList lines;
        for (const QVariantMap &info : changes.received)
            lines << changeLine(info);
        return lines;
    }
    // Performs a hold action as the call system would, with the requester registered first.
    std::shared_ptr<callsystem::SetHeldCallAction> perform(const VelmoraCallRecord &record, bool held,
                                                           const Requester &requester)
    {
        auto action = std::make_shared<callsystem::SetHeldCallAction>(record.uuid, held);
        {
            VelmoraCoordinatorLockGuard guard(coordinator->lock());
            coordinator->registerRequestedAction(guard.held(), action, requester.completion());
        }
        coordinator->performSetHeldCallAction(coordinator->callSystemProvider(), action);
        return action;
    }
};

}  // namespace test
}  // namespace velmora::telephony
