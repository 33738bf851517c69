// The answer action: the checks of the call, the answer attempt, a short terminal check, the
// wait for the INVITE, the answer command and the confirmation that the call came up in time.
#include "telephony/coordinator/call_coordinator.h"

#include "platform/clock.h"
#include "platform/shared_task.h"
#include "telephony/baresip_engine_error.h"
#include "telephony/coordinator/coordinator_flow_support.h"
#include "telephony/coordinator/coordinator_support.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>

namespace velmora::telephony {

using coordinator::errorDescription;
using coordinator::isExecutorError;
using coordinator::logTelephony;
using coordinator::nowDate;
using coordinator::requireMainThread;
using coordinator::telephonyError;

namespace {

// A held call counts as up because it has already been answered; any other state string, an empty
// one included, does not.
bool isUp(const VelmoraCallRecord &record)
{
    return record.state == QLatin1String("active") || record.state == QLatin1String("held");
}

// The engine's "no such call" (2) and "no engine" (57): the call is no longer there to answer.
bool meansCallUnavailable(const std::exception_ptr &error)
{
    // The type behind an exception_ptr can be examined only by rethrowing it, so the pointer must
    // not be null; the caller tests completion.error first.
    try {
        std::rethrow_exception(error);
    } catch (const BaresipEngineError &e) {
        // The code is compared only under OperationFailed, so a 2 or 57 carried by another kind of
        // engine error is not taken for a missing call. OperationFailed with 57 gives true,
        // OperationFailed with 5 gives false.
        return e.kind() == BaresipEngineError::Kind::OperationFailed && (e.code() == 2 || e.code() == 57);
    } catch (...) {
    }
    return false;
}

void runOnMainAfter(double seconds, WorkItem item)
{
    // Rounding up keeps the item from firing early: 0.0004 s becomes 1 ms, not 0. Negative values
    // become 0, and NaN or infinity is replaced before the cast, which has no defined result for
    // them.
    const double ms = std::isfinite(seconds) ? std::max(0.0, std::ceil(seconds * 1000.0)) : 0.0;
    MainQueue::postAfter(std::chrono::milliseconds(static_cast<std::int64_t>(ms)), [item] { item.perform(); });
}

}  // namespace

// Shortens a step's own limit to the time the action has left, so that no wait is set beyond the
// action's deadline. An action without a positive timeoutDate gets the whole limit.
double VelmoraCallCoordinator::answerDelay(const callsystem::Action &action, double limit)
{
    if (action.timeoutDate() <= 0)
        return limit;
    // The deadline is read against the uptime clock, not the wall clock. With limit 5 and
    // timeoutDate 100, uptime 97 gives 3, uptime 90 gives 5, and uptime 101 gives 0, which means
    // run at once.
    const double left = action.timeoutDate() - clock::uptimeSeconds();
    return std::max(0.0, std::min(limit, left));
}

// The checks run from cheap to binding: lookup, repeated delivery, admission, direction, state,
// ringing time, engine. Only after all of them is an attempt stored, so the earlier exits have no
// attempt to undo.
void VelmoraCallCoordinator::performAnswerAction(const std::shared_ptr<callsystem::AnswerCallAction> &action)
{
    requireMainThread("provider(_:perform: CXAnswerCallAction)");
    logTelephony(QStringLiteral("callkit.answer.perform"));
    std::optional<VelmoraCallRecord> record;
    bool delivered = false;
    {
        // The record is copied and the repeat test made under one lock, so both describe the same
        // moment. The lock is released before the action is settled below.
        VelmoraCoordinatorLockGuard guard(lock_);
        record = recordForCallUUID(guard.held(), action->callUUID());
        delivered = record && hasAnswerAttempt(guard.held(), *record, *action);
    }
    if (!record) {
        failAction(action, telephonyError(VelmoraTelephonyError::callNotFound()));
        return;
    }
    if (delivered)
        return;  // the same action again: the first delivery carries on
    // Here the epoch only shows that the action is admitted. submitAnswer asks again and sends
    // that later epoch with the command, because the preflight and the wait for the INVITE can lie
    // in between.
    const std::optional<QUuid> epoch = admitAction(action);
    if (!epoch)
        return;
    if (record->direction != QLatin1String("incoming")) {
        failAction(action, telephonyError(VelmoraTelephonyError::callNotFound()));
        return;
    }
    // An answered call needs no second engine command, so the action is fulfilled straight away.
    if (isUp(*record)) {
        fulfillAction(action);
        return;
    }
    // The end of the grace is inclusive: with a deadline of 100 and a grace of 5, an answer at 105
    // is too late and one at 104.9 goes on. The call is failed as well as the action, so it does
    // not keep ringing.
    if (injected.ringingNow() >= record->signallingDeadline + answerRingingGrace) {
        failIncomingCall(*record, QStringLiteral("incoming-ringing-expired"));
        failAction(action, telephonyError(VelmoraTelephonyError::incomingCallUnavailable()));
        return;
    }
    bool engineReady = false;
    {
        VelmoraCoordinatorLockGuard guard(lock_);
        engineReady = engine_ && commandExecutor_;
    }
    if (!engineReady) {
        // The provider knows the call by its uuid, while finish and the coordinator's maps use
        // callId; the two are not interchangeable.
        provider_->reportCallEnded(record->uuid, nowDate(), CallEndedReason::failed);
        finish(record->callId, QStringLiteral("failed"), QStringLiteral("engine-unavailable"));
        failAction(action, telephonyError(VelmoraTelephonyError::sipEngineUnavailable()));
        return;
    }
    std::optional<VelmoraCallRecord> updated;
    {
        VelmoraCoordinatorLockGuard guard(lock_);
        // The lock was free since the first lookup, so this step checks the stored call again
        // instead of relying on the copy. An empty result means that the call went, changed its
        // uuid or already has an answer under way.
        updated = beginIncomingAnswerAttempt(guard.held(), *record, action);
    }
    if (!updated) {
        failAction(action, telephonyError(VelmoraTelephonyError::callNotFound()));
        return;
    }
    postCallChanged(*updated, QStringLiteral("answer-requested"));
    startAnswerPreflight(action, *updated);
}

bool VelmoraCallCoordinator::hasAnswerAttempt(const VelmoraLockHeld &, const VelmoraCallRecord &record,
                                              const callsystem::Action &action) const
{
    // The action's uuid is compared, not just the presence of an attempt. A second, different
    // action for the same call is therefore not a repeat; it goes on and is refused by
    // beginIncomingAnswerAttempt.
    const auto it = incomingAnswerAttempts_.find(record.callId);
    return it != incomingAnswerAttempts_.end() && it->second.action && it->second.action->uuid() == action.uuid();
}

std::optional<VelmoraCallRecord> VelmoraCallCoordinator::beginIncomingAnswerAttempt(
    const VelmoraLockHeld &, const VelmoraCallRecord &record,
    const std::shared_ptr<callsystem::AnswerCallAction> &action)
{
    const auto stored = calls_.find(record.callId);
    // The uuid test keeps a callId now used by another call from being answered by mistake.
    // answerRequested and the attempts map are both tested, so an earlier request still blocks a
    // new one after its map entry has gone.
    if (stored == calls_.end() || stored->second.uuid != record.uuid || stored->second.answerRequested ||
        incomingAnswerAttempts_.count(record.callId))
        return std::nullopt;
    // The flag is set before the copies are taken, so that the attempt's record and the returned
    // record both carry it.
    stored->second.answerRequested = true;
    VelmoraIncomingAnswerAttempt attempt;
    attempt.record = stored->second;
    attempt.action = action;
    // One token belongs to the attempt for its whole life. submitAnswer hands it to the executor,
    // and completeAnswerCommand reads it to see whether cancellation was requested meanwhile.
    attempt.token = std::make_shared<VelmoraSipCommandToken>();
    incomingAnswerAttempts_[record.callId] = std::move(attempt);
    return stored->second;
}

// Preflight

void VelmoraCallCoordinator::startAnswerPreflight(const std::shared_ptr<callsystem::AnswerCallAction> &action,
                                                  const VelmoraCallRecord &record)
{
    requireMainThread("startAnswerPreflight(action:record:)");
    // Without a terminal check there is nothing to race against, so no preflight entry or timer is
    // made.
    if (!injected.checkIncomingTerminal) {
        submitAnswerWhenSipReady(action, record);
        return;
    }
    const std::weak_ptr<VelmoraCallCoordinator> weak = weak_from_this();
    // The time limit and the check both end in finishAnswerPreflight, and the first to arrive
    // carries the answer on. The weak pointer keeps a waiting timer from holding the coordinator
    // alive.
    WorkItem limit([weak, action, record] {
        if (const auto self = weak.lock())
            self->finishAnswerPreflight(action, record);
    });
    // The entry has to be in place before the timer and the check start, since
    // finishAnswerPreflight takes a missing entry to mean that the other path has finished.
    incomingAnswerPreflights_[action->uuid()] = limit;
    injected.scheduleIncomingPreflightTimeout(answerDelay(*action, answerPreflightLimit), limit);
    startSoon(QCoreApplication::instance(),
              [weak, action, record] { return runAnswerPreflight(weak, action, record); });
}

// The parameters are taken by value so that the coroutine's frame owns them; references could
// dangle once the caller has returned and the check is still suspended.
QCoro::Task<void> VelmoraCallCoordinator::runAnswerPreflight(std::weak_ptr<VelmoraCallCoordinator> weak,
                                                             std::shared_ptr<callsystem::AnswerCallAction> action,
                                                             VelmoraCallRecord record)
{
    // The strong reference lives through the co_await, so the coordinator cannot be destroyed
    // under its own running check.
    if (const std::shared_ptr<VelmoraCallCoordinator> self = weak.lock()) {
        try {
            co_await self->confirmIncomingTerminal(record);
        } catch (...) {
            // A failed check says nothing: the answer goes on.
        }
    }
    if (const std::shared_ptr<VelmoraCallCoordinator> self = weak.lock())
        self->finishAnswerPreflight(action, record);
}

void VelmoraCallCoordinator::finishAnswerPreflight(const std::shared_ptr<callsystem::AnswerCallAction> &action,
                                                   const VelmoraCallRecord &record)
{
    requireMainThread("finishAnswerPreflight(action:record:)");
    // Finding and erasing the entry is what claims the preflight. Both paths run on the main
    // thread, so the two steps cannot interleave and the map is used here without the lock.
    const auto it = incomingAnswerPreflights_.find(action->uuid());
    if (it == incomingAnswerPreflights_.end())
        return;  // the other path came first
    WorkItem limit = it->second;
    incomingAnswerPreflights_.erase(it);
    limit.cancel();
    // Time has passed since the user answered, so the call and the attempt are both looked at
    // again. If either no longer matches, no command is sent.
    if (!isCurrent(record))
        return;
    bool attempted = false;
    {
        VelmoraCoordinatorLockGuard guard(lock_);
        attempted = hasAnswerAttempt(guard.held(), record, *action);
    }
    if (attempted)
        submitAnswerWhenSipReady(action, record);
}

// Submit or wait

void VelmoraCallCoordinator::submitAnswerWhenSipReady(const std::shared_ptr<callsystem::AnswerCallAction> &action,
                                                      const VelmoraCallRecord &record)
{
    bool ready = false;
    {
        VelmoraCoordinatorLockGuard guard(lock_);
        // This reading only picks the path. The lock is released afterwards, so submitAnswer tests
        // readiness again before it sends anything.
        ready = sipReadyIncomingCallIds_.count(record.callId) > 0;
    }
    if (ready) {
        logTelephony(QStringLiteral("callkit.answer.sip-ready"));
        submitAnswer(action, record);
        return;
    }
    logTelephony(QStringLiteral("callkit.answer.queued-awaiting-invite"));
    queueAnswerAwaitingInvite(action, record);
}

bool VelmoraCallCoordinator::isSipReadyForAnswer(const VelmoraLockHeld &, const VelmoraCallRecord &record) const
{
    // Stricter than looking in the ready set: the stored call must also have the same uuid and
    // lifecycle generation, so readiness noted under a callId is not applied to a later call with
    // that id.
    const auto stored = calls_.find(record.callId);
    return stored != calls_.end() && stored->second.uuid == record.uuid &&
           stored->second.lifecycleGeneration == record.lifecycleGeneration &&
           sipReadyIncomingCallIds_.count(record.callId) > 0;
}

void VelmoraCallCoordinator::queueAnswerAwaitingInvite(const std::shared_ptr<callsystem::AnswerCallAction> &action,
                                                       const VelmoraCallRecord &record)
{
    const std::weak_ptr<VelmoraCallCoordinator> weak = weak_from_this();
    VelmoraPendingIncomingAnswer pending;
    pending.action = action;
    pending.lifecycleGeneration = record.lifecycleGeneration;
    // The timer carries identifiers instead of the record, so that pendingAnswerDidTimeOut works
    // on the record as stored at that time. The generation and action id let it recognise that it
    // is out of date.
    pending.timeout = WorkItem([weak, callId = record.callId, generation = record.lifecycleGeneration,
                                actionId = action->uuid()] {
        if (const auto self = weak.lock())
            self->pendingAnswerDidTimeOut(callId, generation, actionId);
    });
    bool stored = false;
    {
        VelmoraCoordinatorLockGuard guard(lock_);
        // The answer is stored before its timer is scheduled. A delay of 0 is possible when the
        // action's deadline has passed, and the timer must then find the entry.
        stored = storePendingIncomingAnswer(guard.held(), pending, record);
    }
    // A refused store fails this action and schedules nothing; an answer that was already waiting
    // keeps its entry and its own timer.
    if (!stored) {
        logTelephony(QStringLiteral("callkit.answer.queue.failed"), log::Level::Error);
        failAction(action, telephonyError(VelmoraTelephonyError::actionFailed()));
        return;
    }
    logTelephony(QStringLiteral("callkit.answer.queue.accepted"));
    const double delay = answerDelay(*action, answerInviteWaitLimit);
    // A supplied scheduler replaces the main queue and gets the same delay and the same work item.
    if (scheduleAnswerInviteWait)
        scheduleAnswerInviteWait(delay, pending.timeout);
    else
        runOnMainAfter(delay, pending.timeout);
}

bool VelmoraCallCoordinator::storePendingIncomingAnswer(const VelmoraLockHeld &,
                                                        const VelmoraPendingIncomingAnswer &pending,
                                                        const VelmoraCallRecord &record)
{
    // There is one waiting answer per call, and the first one stays. Overwriting it would detach
    // it from the timer already scheduled for it.
    if (pendingIncomingAnswers_.count(record.callId))
        return false;
    const auto stored = calls_.find(record.callId);
    if (stored == calls_.end() || stored->second.uuid != record.uuid ||
        stored->second.lifecycleGeneration != record.lifecycleGeneration)
        return false;
    pendingIncomingAnswers_[record.callId] = pending;
    return true;
}

void VelmoraCallCoordinator::pendingAnswerDidTimeOut(const QString &callId, const QUuid &lifecycleGeneration,
                                                     const QUuid &actionId)
{
    requireMainThread("pendingAnswerDidTimeOut(callId:lifecycleGeneration:actionId:)");
    logTelephony(QStringLiteral("callkit.answer.pending-timeout"), log::Level::Error);
    std::optional<VelmoraPendingIncomingAnswer> pending;
    std::optional<VelmoraCallRecord> stored;
    {
        VelmoraCoordinatorLockGuard guard(lock_);
        pending = takePendingIncomingAnswer(guard.held(), callId, actionId);
        if (const auto it = calls_.find(callId); it != calls_.end())
            stored = it->second;
    }
    // A timer can fire after its answer has been taken or the call replaced. A missing entry or an
    // unequal generation marks it as stale, and it leaves the call alone.
    if (!pending || pending->lifecycleGeneration != lifecycleGeneration || !stored ||
        stored->lifecycleGeneration != lifecycleGeneration)
        return;
    // Without force, a call that has come up in the meantime is spared.
    answerConfirmationDidExpire(*stored, actionId, false);
}

// Submission

void VelmoraCallCoordinator::submitAnswer(const std::shared_ptr<callsystem::AnswerCallAction> &action,
                                          const VelmoraCallRecord &record)
{
    requireMainThread("submitAnswer(action:record:)");
    logTelephony(QStringLiteral("callkit.answer.submit.start"));
    {
        VelmoraCoordinatorLockGuard guard(lock_);
        // The caller may have waited long, so the attempt must still exist for the same generation
        // and the same action. Otherwise this submission has been overtaken and ends without
        // effect.
        const auto it = incomingAnswerAttempts_.find(record.callId);
        if (it == incomingAnswerAttempts_.end() || it->second.record.lifecycleGeneration != record.lifecycleGeneration ||
            !it->second.action || it->second.action->uuid() != action->uuid())
            return;
    }
    // This epoch accompanies the command to the executor. If admission is refused now, an attempt
    // already exists, so the expiry path is used to wind up both attempt and call.
    const std::optional<QUuid> epoch = admitAction(action);
    if (!epoch) {
        answerConfirmationDidExpire(record, action->uuid(), false);
        return;
    }
    bool ready = false;
    std::shared_ptr<VelmoraSipCommandExecutor> executor;
    bool hasEngine = false;
    {
        VelmoraCoordinatorLockGuard guard(lock_);
        // Readiness, executor and engine are read under one lock, so the decisions below rest on
        // one consistent state.
        ready = isSipReadyForAnswer(guard.held(), record);
        executor = commandExecutor_;
        hasEngine = static_cast<bool>(engine_);
    }
    // If the call is no longer ready, the answer goes back to waiting with a fresh timer, cut
    // again to what the action has left.
    if (!ready) {
        logTelephony(QStringLiteral("callkit.answer.submit.deferred"));
        queueAnswerAwaitingInvite(action, record);
        return;
    }
    if (!hasEngine || !executor) {
        failIncomingCall(record, QStringLiteral("engine-unavailable"));
        return;
    }

    const std::weak_ptr<VelmoraCallCoordinator> weak = weak_from_this();
    WorkItem confirmation([weak, record, actionId = action->uuid()] {
        if (const auto self = weak.lock())
            self->answerConfirmationDidExpire(record, actionId, false);
    });
    std::shared_ptr<VelmoraSipCommandToken> token;
    {
        VelmoraCoordinatorLockGuard guard(lock_);
        const auto it = incomingAnswerAttempts_.find(record.callId);
        // A timeout already set on the attempt shows that its command was submitted before.
        // Returning here keeps a second pass from sending the engine another answer for the same
        // attempt.
        if (it == incomingAnswerAttempts_.end() || !it->second.action || it->second.action->uuid() != action->uuid() ||
            it->second.timeout)
            return;
        // The timer is stored in the attempt before it is scheduled, so that code settling the
        // attempt can find it and cancel it.
        it->second.timeout = confirmation;
        token = it->second.token;
    }
    injected.scheduleAnswerConfirmationTimeout(answerDelay(*action, answerConfirmationTimeout_), confirmation);
    {
        VelmoraCoordinatorLockGuard guard(lock_);
        // The action is tied to its token before the command is submitted, so the link already
        // exists when the executor starts work.
        registerActionToken(guard.held(), action, token);
    }
    // The completion keeps the executor it was sent to, so that completeAnswerCommand can tell a
    // result of the present executor from one of a replaced executor.
    executor->submit(record.lifecycleGeneration, *epoch, token, answerCommandOperation(record),
                     [weak, record, action, executor, token](const VelmoraSipCommandExecutor::Completion &completion) {
                         if (const auto self = weak.lock())
                             self->completeAnswerCommand(completion, record, action, executor, token);
                     });
}

void VelmoraCallCoordinator::runSingleCallCommand(SipEngine &engine, void (SipEngine::*command)(const QString &),
                                                  const VelmoraCallRecord &record)
{
    (engine.*command)(record.callId);  // the engine throws 57 without a context, else its result
}

VelmoraSipCommandExecutor::Operation VelmoraCallCoordinator::answerCommandOperation(const VelmoraCallRecord &record)
{
    // The record is captured by value because the operation runs after this method's reference may
    // have ended.
    return [record](SipEngine &engine) { runSingleCallCommand(engine, &SipEngine::answer, record); };
}

void VelmoraCallCoordinator::completeAnswerCommand(const VelmoraSipCommandExecutor::Completion &completion,
                                                   const VelmoraCallRecord &record,
                                                   const std::shared_ptr<callsystem::AnswerCallAction> &action,
                                                   const std::shared_ptr<VelmoraSipCommandExecutor> &executor,
                                                   const std::shared_ptr<VelmoraSipCommandToken> &token)
{
    requireMainThread("completeAnswerCommand(_:record:action:executor:token:)");
    bool attempted = false;
    std::shared_ptr<VelmoraSipCommandExecutor> current;
    {
        VelmoraCoordinatorLockGuard guard(lock_);
        // If the attempt has gone, another path has already settled it, and this result must not
        // settle it twice.
        attempted = hasAnswerAttempt(guard.held(), record, *action);
        current = commandExecutor_;
    }
    if (!attempted)
        return;
    // A result for another generation or from a replaced executor says nothing about the present
    // engine. The attempt is given up, but the call is not reported as ended here.
    if (completion.generation != record.lifecycleGeneration || !current || current != executor) {
        abandonIncomingAnswerAttempt(record, telephonyError(VelmoraTelephonyError::actionFailed()));
        return;
    }
    // An executor's own error is kept apart from an engine's refusal. It takes the unforced expiry
    // path, which leaves a call that is up untouched.
    if (completion.error && isExecutorError(completion.error)) {
        answerConfirmationDidExpire(record, action->uuid(), false);
        return;
    }
    if (completion.error) {
        logTelephony(QStringLiteral("callkit.answer.failed error=%1").arg(errorDescription(completion.error)),
                     log::Level::Error);
        // An engine 2 or 57 is turned into incomingCallUnavailable with its own cause. Another
        // error, such as OperationFailed with 5, reaches the action unchanged under
        // engine-answer-failed.
        const bool unavailable = meansCallUnavailable(completion.error);
        const std::exception_ptr error =
            unavailable ? telephonyError(VelmoraTelephonyError::incomingCallUnavailable()) : completion.error;
        const QString cause =
            unavailable ? QStringLiteral("incoming-call-unavailable") : QStringLiteral("engine-answer-failed");
        // The attempt is settled whether or not the call is still current, while cleanup and the
        // end report need a current call, so that a successor is not ended by an old failure.
        abandonIncomingAnswerAttempt(record, error);
        if (isCurrent(record)) {
            cleanUpSip(record, false, QStringLiteral("answer-failure-cleanup-failed"));
            provider_->reportCallEnded(record.uuid, nowDate(), CallEndedReason::failed);
            finish(record.callId, QStringLiteral("failed"), cause);
        }
        return;
    }

    logTelephony(QStringLiteral("callkit.answer.sip-command.accepted"));
    // The engine accepted, but the action was cancelled or completed first and can no longer be
    // fulfilled. Force ends the call even if it is up, so it does not go on behind a failed
    // answer.
    if ((token && token->cancellationRequested()) || action->isComplete()) {
        answerConfirmationDidExpire(record, action->uuid(), true);
        return;
    }
    if (!isCurrent(record)) {
        abandonIncomingAnswerAttempt(record, telephonyError(VelmoraTelephonyError::callNotFound()));
        return;
    }
    // The action is fulfilled when the engine accepts the command, which can be before the call is
    // active. The confirmation timer therefore stays armed to catch a call that does not come up.
    action->fulfill();
    {
        VelmoraCoordinatorLockGuard guard(lock_);
        // The attempt is looked up afresh, since the lock was not held during fulfill. It is
        // marked only if it still belongs to this very action.
        if (const auto it = incomingAnswerAttempts_.find(record.callId);
            it != incomingAnswerAttempts_.end() && it->second.action == action)
            it->second.commandAccepted = true;
    }
    completeAction(action, nullptr);
    WorkItem confirmation;
    {
        VelmoraCoordinatorLockGuard guard(lock_);
        // The call may have come up before this completion arrived, and then it is confirmed here.
        // Otherwise the item stays empty and the timer runs on.
        if (const auto it = calls_.find(record.callId); it != calls_.end() && isUp(it->second))
            confirmation = confirmIncomingAnswerAttempt(guard.held(), record);
    }
    // The timer is cancelled outside the lock; an item that was never assigned is not valid and is
    // skipped.
    if (confirmation.isValid())
        confirmation.cancel();
    logTelephony(QStringLiteral("callkit.answer.fulfilled"));
}

// Confirmation expiry

std::optional<VelmoraCallRecord> VelmoraCallCoordinator::expiringAnswerRecord(const VelmoraLockHeld &,
                                                                              const VelmoraCallRecord &record,
                                                                              const QUuid &actionId, bool force) const
{
    // Expiry applies only while the same action owns the attempt and the stored call has the same
    // generation. The stored record is returned, not the argument, because the argument may be an
    // old snapshot.
    const auto attempt = incomingAnswerAttempts_.find(record.callId);
    if (attempt == incomingAnswerAttempts_.end() || !attempt->second.action ||
        attempt->second.action->uuid() != actionId)
        return std::nullopt;
    const auto stored = calls_.find(record.callId);
    if (stored == calls_.end() || stored->second.lifecycleGeneration != record.lifecycleGeneration)
        return std::nullopt;
    // An up call normally means the answer succeeded in time; force overrides that for an answer
    // accepted too late.
    if (!force && isUp(stored->second))
        return std::nullopt;
    return stored->second;
}

void VelmoraCallCoordinator::answerConfirmationDidExpire(const VelmoraCallRecord &record, const QUuid &actionId,
                                                         bool force)
{
    requireMainThread("answerConfirmationDidExpire(record:actionId:force:)");
    std::optional<VelmoraCallRecord> expiring;
    bool pathChanged = false;
    {
        VelmoraCoordinatorLockGuard guard(lock_);
        // The expiring record and the path change are read under one lock, and the second reading
        // decides both the cleanup lease and the cause given at the end.
        expiring = expiringAnswerRecord(guard.held(), record, actionId, force);
        pathChanged = expiring && hasIncomingPathChange(guard.held(), *expiring);
    }
    if (!expiring)
        return;
    logTelephony(QStringLiteral("callkit.answer.confirmation-timeout"), log::Level::Error);
    if (pathChanged)
        makeCleanupLease(*expiring);
    abandonIncomingAnswerAttempt(*expiring, telephonyError(VelmoraTelephonyError::actionTimedOut()));
    bool sipReady = false;
    {
        VelmoraCoordinatorLockGuard guard(lock_);
        sipReady = sipReadyIncomingCallIds_.count(expiring->callId) > 0;
    }
    // Whether the INVITE has arrived decides the way out. Without it, a rejection is begun before
    // the cleanup and cleanUpSip gets true; with it, the rejection is skipped and cleanUpSip gets
    // false.
    if (!sipReady)
        beginIncomingRejection(*expiring);
    cleanUpSip(*expiring, !sipReady, QStringLiteral("answer-timeout-cleanup-failed"));
    provider_->reportCallEnded(expiring->uuid, nowDate(), CallEndedReason::failed);
    finish(expiring->callId, QStringLiteral("failed"),
           pathChanged ? QStringLiteral("answer-network-change-timeout") : QStringLiteral("answer-confirmation-timeout"));
}

}  // namespace velmora::telephony
