// The engine's audio following the call-system audio session: activation with up to three
// retries, deactivation without, each outcome published.
#include "telephony/coordinator/call_coordinator.h"

#include "diagnostics/mobile_diagnostics.h"
#include "platform/uuid.h"
#include "telephony/baresip_engine_error.h"
#include "telephony/coordinator/coordinator_support.h"

#include <cmath>
#include <utility>

namespace velmora::telephony {

using coordinator::logTelephony;
using coordinator::requireMainThread;

namespace {

// Attempts count from 0, so 3 is the fourth and final try. Attempts 0 to 2 index
// audioActivationRetryDelays, which therefore needs at least three entries; raising this number
// calls for more.
constexpr int kLastActivationAttempt = 3;

// The engine's number of operationFailed, else -1.
long engineCode(const std::exception_ptr &error)
{
    // The error must not be null, since it is rethrown to find its type. The result is used only
    // in the log line, and -1 there means that the failure carries no operationFailed number.
    try {
        std::rethrow_exception(error);
    } catch (const BaresipEngineError &e) {
        if (e.kind() == BaresipEngineError::Kind::OperationFailed)
            return e.code();
    } catch (...) {
    }
    return -1;
}

void runOnMainAfter(double seconds, WorkItem item)
{
    // Delays are rounded up to whole milliseconds, so 0.2501 s waits 251 ms. Negative and
    // non-finite values run without delay.
    const double ms = std::isfinite(seconds) ? std::max(0.0, std::ceil(seconds * 1000.0)) : 0.0;
    MainQueue::postAfter(std::chrono::milliseconds(static_cast<std::int64_t>(ms)), [item] { item.perform(); });
}

}  // namespace

void VelmoraCallCoordinator::beginEngineAudioActivation()
{
    requireMainThread("provider(_:didActivate:)");
    logTelephony(QStringLiteral("callkit.audio.activation.requested"));
    callKitAudioActive_ = true;
    // A new generation outdates whatever is still in flight: older completions and retries compare
    // their generation with this one and stop. Cancelling the stored retry spares it from running
    // at all.
    audioActivationGeneration_ = uuid::generate();
    if (audioActivationRetry_)
        audioActivationRetry_->cancel();
    audioActivationRetry_.reset();

    // A chosen output is not applied to the system route; its call hears of the failure.
    const std::optional<std::pair<QString, QString>> pending = std::exchange(pendingAudioOutput_, std::nullopt);
    // The pending choice has already been cleared by the exchange, so it is reported at most once,
    // and a choice of system is dropped silently.
    if (pending && pending->second != QLatin1String("system")) {
        std::optional<VelmoraCallRecord> record;
        {
            VelmoraCoordinatorLockGuard guard(lock_);
            if (const auto it = calls_.find(pending->first); it != calls_.end())
                record = it->second;
        }
        // The record was copied under the lock, so the notice is posted after the lock is
        // released.
        if (record)
            postCallChanged(*record, QStringLiteral("audio-route-failed"));
    }
    activateEngineAudio(audioActivationGeneration_, 0);
}

void VelmoraCallCoordinator::activateEngineAudio(const QUuid &generation, int attempt)
{
    requireMainThread("activateEngineAudio(session:generation:attempt:)");
    // A retry scheduled before a later activation or deactivation carries the old generation and
    // ends here.
    if (generation != audioActivationGeneration_)
        return;
    std::shared_ptr<VelmoraSipCommandExecutor> executor;
    bool hasEngine = false;
    bool open = false;
    QUuid epoch;
    {
        // Executor, engine, admission flag and epoch are taken together, so that the epoch sent
        // with the command belongs to the admission state just tested.
        VelmoraCoordinatorLockGuard guard(lock_);
        executor = commandExecutor_;
        hasEngine = static_cast<bool>(engine_);
        open = commandAdmissionOpen_;
        epoch = commandAdmissionEpoch_;
    }
    // A missing engine or a closed admission goes through the normal failure path. It uses up an
    // attempt, but an engine that appears before the next retry is still picked up.
    if (!hasEngine || !executor) {
        audioActivationDidFail(generation, attempt,
                               std::make_exception_ptr(VelmoraTelephonyError::sipEngineUnavailable()));
        return;
    }
    if (!open) {
        audioActivationDidFail(generation, attempt, std::make_exception_ptr(VelmoraSipCommandExecutorError::closed()));
        return;
    }
    const std::weak_ptr<VelmoraCallCoordinator> weak = weak_from_this();
    // The audio generation travels with the command, and the completion is later compared with the
    // generation then in force.
    executor->submit(generation, epoch, std::make_shared<VelmoraSipCommandToken>(), audioSessionCommandOperation(true),
                     [weak, generation, attempt, executor](const VelmoraSipCommandExecutor::Completion &c) {
                         if (const auto self = weak.lock())
                             self->completeAudioActivation(c, generation, attempt, executor);
                     });
}

VelmoraSipCommandExecutor::Operation VelmoraCallCoordinator::audioSessionCommandOperation(bool active)
{
    return [active](SipEngine &engine) { engine.setAudioSessionActive(active); };
}

void VelmoraCallCoordinator::completeAudioActivation(const VelmoraSipCommandExecutor::Completion &completion,
                                                     const QUuid &generation, int attempt,
                                                     const std::shared_ptr<VelmoraSipCommandExecutor> &executor)
{
    requireMainThread("completeAudioActivation(_:session:generation:attempt:executor:)");
    // A stale result is dropped without publishing, because a newer activation or deactivation
    // reports its own outcome.
    if (completion.generation != audioActivationGeneration_ || !executor || commandExecutor() != executor)
        return;
    if (completion.error) {
        audioActivationDidFail(generation, attempt, completion.error);
        return;
    }
    audioActivationRetry_.reset();
    logTelephony(QStringLiteral("callkit.audio.activation.ready"));
    publishAudioActivation(QStringLiteral("active"), std::nullopt);
}

void VelmoraCallCoordinator::audioActivationDidFail(const QUuid &generation, int attempt, std::exception_ptr error)
{
    requireMainThread("audioActivationDidFail(session:generation:attempt:error:)");
    if (generation != audioActivationGeneration_)
        return;
    logTelephony(QStringLiteral("callkit.audio.activation.failed attempt=%1 engineCode=%2")
                     .arg(attempt)
                     .arg(engineCode(error)),
                 log::Level::Error);
    // If all tries fail, attempts 0, 1 and 2 publish retrying with 1, 2 and 3, and attempt 3
    // publishes failed with 4. The published number thus counts the tries made.
    if (attempt >= kLastActivationAttempt) {
        audioActivationRetry_.reset();
        publishAudioActivation(QStringLiteral("failed"), attempt + 1);
        return;
    }
    const double delay = audioActivationRetryDelays[attempt];
    publishAudioActivation(QStringLiteral("retrying"), attempt + 1);
    const std::weak_ptr<VelmoraCallCoordinator> weak = weak_from_this();
    // The retry keeps its generation and raises only the attempt. A newly started activation
    // begins again at 0.
    WorkItem retry([weak, generation, attempt] {
        if (const auto self = weak.lock())
            self->activateEngineAudio(generation, attempt + 1);
    });
    // The retry is stored before it is scheduled, so that a later activation or deactivation can
    // cancel it.
    audioActivationRetry_ = retry;
    (scheduleAudioActivationRetry ? scheduleAudioActivationRetry : Schedule(runOnMainAfter))(delay, retry);
}

void VelmoraCallCoordinator::deactivateEngineAudio()
{
    requireMainThread("deactivateEngineAudio(session:)");
    logTelephony(QStringLiteral("callkit.audio.deactivation.requested"));
    callKitAudioActive_ = false;
    // The new generation also stops an activation still in flight from publishing active after the
    // session has ended.
    audioActivationGeneration_ = uuid::generate();
    if (audioActivationRetry_)
        audioActivationRetry_->cancel();
    audioActivationRetry_.reset();

    std::shared_ptr<VelmoraSipCommandExecutor> executor;
    bool available = false;
    QUuid epoch;
    {
        VelmoraCoordinatorLockGuard guard(lock_);
        executor = commandExecutor_;
        available = engine_ && commandExecutor_ && commandAdmissionOpen_;
        epoch = commandAdmissionEpoch_;
    }
    // Deactivation is tried once: a missing engine, a missing executor or a closed admission
    // publishes failed immediately, with no attempt number.
    if (!available) {
        publishAudioActivation(QStringLiteral("failed"), std::nullopt);
        return;
    }
    const std::weak_ptr<VelmoraCallCoordinator> weak = weak_from_this();
    // The generation made above goes with the command, so an activation that starts before the
    // result arrives makes that result stale.
    executor->submit(audioActivationGeneration_, epoch, std::make_shared<VelmoraSipCommandToken>(),
                     audioSessionCommandOperation(false),
                     [weak, executor](const VelmoraSipCommandExecutor::Completion &c) {
                         if (const auto self = weak.lock())
                             self->completeAudioDeactivation(c, executor);
                     });
}

void VelmoraCallCoordinator::completeAudioDeactivation(const VelmoraSipCommandExecutor::Completion &completion,
                                                       const std::shared_ptr<VelmoraSipCommandExecutor> &executor)
{
    requireMainThread("completeAudioDeactivation(_:executor:)");
    // After a newer session change or a replaced executor, this result no longer describes the
    // current audio state and is not published.
    if (completion.generation != audioActivationGeneration_ || !executor || commandExecutor() != executor)
        return;
    publishAudioActivation(completion.error ? QStringLiteral("failed") : QStringLiteral("inactive"), std::nullopt);
}

void VelmoraCallCoordinator::publishAudioActivation(const QString &state, std::optional<int> attempt)
{
    MobileDiagnostics &diagnostics = MobileDiagnostics::shared();
    // The state is captured by value because the block may outlive this call's argument.
    diagnostics.record([&diagnostics, state] {
        MobileDiagnostics::EventFields fields;
        fields.state = state;
        diagnostics.appendEvent(QStringLiteral("audio"), QStringLiteral("audio.activation"),
                                state == QLatin1String("failed") ? QStringLiteral("error") : QStringLiteral("info"),
                                fields);
    });
    QVariantMap info{{QStringLiteral("state"), state}};
    // The attempt key is left out when there is no number, so listeners must test for it and not
    // expect 0. It accompanies retrying and the failed that follows the last try.
    if (attempt)
        info.insert(QStringLiteral("attempt"), *attempt);
    NotificationCenter::defaultCenter().post(QString::fromLatin1(audioActivationChangedNotification), this, info);
}

}  // namespace velmora::telephony
