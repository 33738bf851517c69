// The bookkeeping of call-system actions the coordinator requests or performs: registering a
// requested action, requesting its transaction, settling it once, failing what is outstanding.
#include "telephony/coordinator/call_coordinator.h"

#include "callsystem/call_system_error.h"
#include "telephony/coordinator/coordinator_support.h"

#include <QDateTime>

#include <map>

namespace velmora::telephony {

namespace {

TelephonyUnderlyingError underlyingOf(const std::exception_ptr &error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const callsystem::CallSystemError &e) {
        return e.underlying();
    } catch (const std::exception &e) {
        return {QStringLiteral("unknown"), 0, QString::fromUtf8(e.what())};
    } catch (...) {
    }
    return {QStringLiteral("unknown"), 0, QString()};
}

}  // namespace

bool VelmoraCallCoordinator::registerRequestedAction(const VelmoraLockHeld &,
                                                     const std::shared_ptr<callsystem::Action> &action,
                                                     std::function<void(std::exception_ptr)> completion)
{
    if (!commandAdmissionOpen_)
        return false;
    const QUuid id = action->uuid();
    pendingActionCompletions_[id] = std::move(completion);
    pendingActionAdmissionEpochs_[id] = commandAdmissionEpoch_;
    pendingRequestedActions_[id] = action;
    return true;
}

void VelmoraCallCoordinator::requestTransaction(const std::shared_ptr<callsystem::Action> &action,
                                                std::function<void(std::exception_ptr)> completion)
{
    bool registered = false;
    {
        VelmoraCoordinatorLockGuard guard(lock_);
        registered = registerRequestedAction(guard.held(), action, completion);
    }
    if (!registered) {
        if (completion)
            completion(std::make_exception_ptr(VelmoraSipCommandExecutorError::closed()));
        return;
    }
    requestRegisteredTransaction(action);
}

void VelmoraCallCoordinator::requestRegisteredTransaction(const std::shared_ptr<callsystem::Action> &action)
{
    const std::weak_ptr<VelmoraCallCoordinator> weak = weak_from_this();
    systemCallSurface_->requestTransaction(action, [weak, action](std::exception_ptr error) {
        if (!error)
            return;  // the call system now delivers the action to its perform entry
        if (const auto self = weak.lock())
            self->reportCallKitRequestRejected(QStringLiteral("transaction"), error);
        MainQueue::post([weak, action, error] {
            if (const auto self = weak.lock())
                self->failRequestedAction(action, error);
        });
    });
}

void VelmoraCallCoordinator::failRequestedAction(const std::shared_ptr<callsystem::Action> &action,
                                                 std::exception_ptr transactionError)
{
    failAction(action, std::make_exception_ptr(VelmoraTelephonyError::transactionFailed(underlyingOf(transactionError))));
}

void VelmoraCallCoordinator::failAction(const std::shared_ptr<callsystem::Action> &action, std::exception_ptr error)
{
    if (action->isComplete()) {
        completeAction(action, std::make_exception_ptr(VelmoraTelephonyError::actionTimedOut()));
        return;
    }
    action->fail();
    completeAction(action, error);
}

VelmoraCallCoordinator::ActionBookkeeping VelmoraCallCoordinator::removeActionBookkeeping(const VelmoraLockHeld &,
                                                                                       const QUuid &actionId)
{
    ActionBookkeeping removed;
    if (const auto it = pendingActionCompletions_.find(actionId); it != pendingActionCompletions_.end()) {
        removed.completion = std::move(it->second);
        pendingActionCompletions_.erase(it);
    }
    pendingActionAdmissionEpochs_.erase(actionId);
    pendingRequestedActions_.erase(actionId);
    pendingActionTokens_.erase(actionId);
    if (const auto it = pendingHoldConfirmations_.find(actionId); it != pendingHoldConfirmations_.end()) {
        removed.holdConfirmation = std::move(it->second);
        pendingHoldConfirmations_.erase(it);
    }
    return removed;
}

void VelmoraCallCoordinator::completeAction(const std::shared_ptr<callsystem::Action> &action, std::exception_ptr error)
{
    coordinator::requireMainThread("completeAction(_:error:)");
    ActionBookkeeping removed;
    {
        VelmoraCoordinatorLockGuard guard(lock_);
        removed = removeActionBookkeeping(guard.held(), action->uuid());
    }
    if (removed.holdConfirmation)
        removed.holdConfirmation->timeout.cancel();
    if (removed.completion)
        removed.completion(error);
}

void VelmoraCallCoordinator::failOutstandingActions(std::exception_ptr error)
{
    coordinator::requireMainThread("failOutstandingActions()");
    // The answer attempts' confirmation expiry comes with the answer flow.
    std::vector<std::pair<std::shared_ptr<callsystem::Action>, std::shared_ptr<VelmoraSipCommandToken>>> tokens;
    std::vector<std::shared_ptr<callsystem::Action>> requested;
    std::vector<VelmoraPendingIncomingAnswer> answers;
    std::vector<VelmoraPendingHoldConfirmation> confirmations;
    std::vector<std::function<void(std::exception_ptr)>> completions;
    {
        VelmoraCoordinatorLockGuard guard(lock_);
        for (const auto &entry : pendingActionTokens_)
            tokens.push_back(entry.second);
        for (const auto &entry : pendingRequestedActions_)
            requested.push_back(entry.second);
        for (const auto &entry : pendingIncomingAnswers_) {
            answers.push_back(entry.second);
            for (auto &call : calls_) {
                if (entry.second.action && call.second.uuid == entry.second.action->callUUID() &&
                    call.second.lifecycleGeneration == entry.second.lifecycleGeneration)
                    call.second.answerRequested = false;
            }
        }
        for (const auto &entry : pendingHoldConfirmations_)
            confirmations.push_back(entry.second);
        for (auto &entry : pendingActionCompletions_)
            completions.push_back(std::move(entry.second));
        pendingActionTokens_.clear();
        pendingActionAdmissionEpochs_.clear();
        pendingRequestedActions_.clear();
        pendingActionCompletions_.clear();
        pendingIncomingAnswers_.clear();
        pendingHoldConfirmations_.clear();
        holdTransitionReservations_.clear();
        pendingEndCauses_.clear();
        latestMuteActionIds_.clear();
        latestHoldActionIds_.clear();
    }
    std::map<QUuid, std::shared_ptr<callsystem::Action>> actions;
    for (const auto &action : requested)
        actions[action->uuid()] = action;
    for (const auto &[action, token] : tokens) {
        if (token)
            token->cancel();
        if (action)
            actions[action->uuid()] = action;
    }
    for (VelmoraPendingIncomingAnswer &answer : answers) {
        answer.timeout.cancel();
        if (answer.action)
            actions[answer.action->uuid()] = answer.action;
    }
    for (VelmoraPendingHoldConfirmation &confirmation : confirmations)
        confirmation.timeout.cancel();
    for (const auto &entry : actions) {
        if (!entry.second->isComplete())
            entry.second->fail();
    }
    for (const auto &completion : completions) {
        if (completion)
            completion(error);
    }
}

void VelmoraCallCoordinator::recordCallKitTransactionRejection(std::exception_ptr error, ErrorCompletion completion)
{
    if (error)
        reportCallKitRequestRejected(QStringLiteral("transaction"), error);
    if (completion)
        completion(error);
}

void VelmoraCallCoordinator::reportEndedOnMain(std::exception_ptr error, CallProvider &provider, const QUuid &uuid,
                                               ErrorCompletion completion)
{
    MainQueue::post([error, &provider, uuid, completion] {
        if (!error)
            provider.reportCallEnded(uuid, static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0,
                                     CallEndedReason::failed);
        if (completion)
            completion(error);
    });
}

}  // namespace velmora::telephony
