#include "callsystem/provider.h"

#include "callsystem/call_system_error.h"
#include "callsystem/callsystem_testing.h"
#include "callsystem/incoming_call_alert.h"
#include "callsystem/provider_state.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/serial_queue.h"

#include <algorithm>
#include <set>

namespace velmora::callsystem {

namespace {

std::weak_ptr<ProviderState> &currentProvider()
{
    static std::weak_ptr<ProviderState> provider;
    return provider;
}

bool &transactionsUnentitled()
{
    static bool unentitled = false;
    return unentitled;
}

std::exception_ptr transactionError(RequestTransactionErrorCode code)
{
    return std::make_exception_ptr(CallSystemError::requestTransaction(code));
}

std::size_t maximumCalls(const ProviderConfiguration &configuration)
{
    return static_cast<std::size_t>(std::max(0, configuration.maximumCallGroups)
                                    * std::max(0, configuration.maximumCallsPerCallGroup));
}

QString alertSummary(const CallEntry &entry)
{
    if (entry.callerName && !entry.callerName->isEmpty())
        return *entry.callerName;
    return entry.handle ? entry.handle->value : QString();
}

QString alertBody(const CallEntry &entry)
{
    return entry.handle ? entry.handle->value : QString();
}

}  // namespace

// ProviderState

ProviderState::ProviderState(Provider &owner, ProviderConfiguration config)
    : provider(&owner), configuration(std::move(config))
{
}

ProviderState::~ProviderState() = default;

std::shared_ptr<ProviderState> ProviderState::current()
{
    auto state = currentProvider().lock();
    return state && !state->invalidated ? state : nullptr;
}

CallEntry *ProviderState::find(const QUuid &callUUID)
{
    auto it = std::find_if(entries.begin(), entries.end(),
                           [&](const CallEntry &entry) { return entry.call.uuid == callUUID; });
    return it == entries.end() ? nullptr : &*it;
}

std::vector<Call> ProviderState::calls() const
{
    std::vector<Call> result;
    result.reserve(entries.size());
    for (const auto &entry : entries)
        result.push_back(entry.call);
    return result;
}

std::exception_ptr ProviderState::check(const Transaction &transaction)
{
    if (transactionsUnentitled())
        return transactionError(RequestTransactionErrorCode::unentitled);
    if (!hasDelegate || delegate.expired())
        return transactionError(RequestTransactionErrorCode::unknownCallProvider);
    if (transaction.actions().empty())
        return transactionError(RequestTransactionErrorCode::emptyTransaction);
    std::set<QUuid> live;
    for (const auto &entry : entries)
        live.insert(entry.call.uuid);
    std::set<QUuid> seen;
    for (const auto &action : transaction.actions()) {
        if (action->isComplete() || !action->provider_.expired() || !seen.insert(action->uuid()).second)
            return transactionError(RequestTransactionErrorCode::invalidAction);
        auto callAction = std::dynamic_pointer_cast<CallAction>(action);
        if (!callAction)
            return transactionError(RequestTransactionErrorCode::invalidAction);
        if (std::dynamic_pointer_cast<StartCallAction>(action)) {
            if (live.count(callAction->callUUID()))
                return transactionError(RequestTransactionErrorCode::callUUIDAlreadyExists);
            if (live.size() >= maximumCalls(configuration))
                return transactionError(RequestTransactionErrorCode::maximumCallGroupsReached);
            live.insert(callAction->callUUID());
        } else if (!live.count(callAction->callUUID())) {
            return transactionError(RequestTransactionErrorCode::unknownCallUUID);
        }
    }
    return nullptr;
}

void ProviderState::accept(const Transaction &transaction)
{
    for (const auto &action : transaction.actions()) {
        attach(action);
        if (auto start = std::dynamic_pointer_cast<StartCallAction>(action)) {
            CallEntry entry;
            entry.call.uuid = start->callUUID();
            entry.call.isOutgoing = true;
            entry.handle = start->handle();
            addCall(std::move(entry));
        }
    }
}

void ProviderState::attach(const std::shared_ptr<Action> &action)
{
    action->provider_ = weak_from_this();
    openActions[action->uuid()].action = action;
}

void ProviderState::queuePerform(const std::shared_ptr<Action> &action)
{
    std::weak_ptr<ProviderState> weak = weak_from_this();
    MainQueue::post([weak, action] {
        if (auto state = weak.lock())
            state->perform(action);
    });
}

void ProviderState::perform(const std::shared_ptr<Action> &action)
{
    // A reset or an early settlement completed it before its turn came.
    if (invalidated || action->isComplete())
        return;
    auto open = openActions.find(action->uuid());
    if (open == openActions.end())
        return;
    action->timeoutDate_ = clock::uptimeSeconds()
                           + std::chrono::duration<double>(configuration.actionTimeout).count();
    auto timer = std::make_unique<QTimer>();
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    std::weak_ptr<ProviderState> weak = weak_from_this();
    QObject::connect(timer.get(), &QTimer::timeout, [weak, id = action->uuid()] {
        if (auto state = weak.lock())
            state->timedOut(id);
    });
    timer->start(configuration.actionTimeout);
    open->second.timer = std::move(timer);

    auto target = delegate.lock();
    if (!target)
        return;  // left to its time-out
    Provider &owner = *provider;
    if (auto a = std::dynamic_pointer_cast<StartCallAction>(action))
        target->performStartCallAction(owner, a);
    else if (auto a = std::dynamic_pointer_cast<AnswerCallAction>(action))
        target->performAnswerCallAction(owner, a);
    else if (auto a = std::dynamic_pointer_cast<EndCallAction>(action))
        target->performEndCallAction(owner, a);
    else if (auto a = std::dynamic_pointer_cast<SetMutedCallAction>(action))
        target->performSetMutedCallAction(owner, a);
    else if (auto a = std::dynamic_pointer_cast<SetHeldCallAction>(action))
        target->performSetHeldCallAction(owner, a);
    else if (auto a = std::dynamic_pointer_cast<PlayDTMFCallAction>(action))
        target->performPlayDTMFCallAction(owner, a);
}

void ProviderState::timedOut(const QUuid &actionUUID)
{
    auto open = openActions.find(actionUUID);
    if (open == openActions.end())
        return;
    std::shared_ptr<Action> action = open->second.action;
    // The timer must outlive its own signal; it is deleted on a later turn.
    if (open->second.timer)
        open->second.timer.release()->deleteLater();
    action->fail();
    queueEntry([action](ProviderDelegate &target, Provider &owner) { target.timedOutPerformingAction(owner, action); });
}

void ProviderState::completed(Action &action, bool fulfilled)
{
    auto open = openActions.find(action.uuid());
    if (open == openActions.end())
        return;
    if (open->second.timer)
        open->second.timer.release()->deleteLater();
    openActions.erase(open);
    action.provider_.reset();

    auto *callAction = dynamic_cast<CallAction *>(&action);
    if (!callAction)
        return;
    const QUuid callUUID = callAction->callUUID();
    CallEntry *entry = find(callUUID);
    if (!entry)
        return;
    if (dynamic_cast<StartCallAction *>(&action)) {
        if (fulfilled) {
            entry->startedConnecting = true;
            activateAudio();
        } else {
            removeCall(callUUID);
        }
    } else if (!fulfilled) {
        return;
    } else if (dynamic_cast<AnswerCallAction *>(&action)) {
        connected(*entry);
        activateAudio();
    } else if (dynamic_cast<EndCallAction *>(&action)) {
        removeCall(callUUID);
    } else if (auto *held = dynamic_cast<SetHeldCallAction *>(&action)) {
        entry->call.isOnHold = held->isOnHold();
    } else if (auto *muted = dynamic_cast<SetMutedCallAction *>(&action)) {
        entry->muted = muted->isMuted();
    }
}

void ProviderState::addCall(CallEntry entry)
{
    entries.push_back(std::move(entry));
    if (alert)
        alert->setCallsPresent(true);
}

void ProviderState::removeCall(const QUuid &callUUID)
{
    auto it = std::find_if(entries.begin(), entries.end(),
                           [&](const CallEntry &entry) { return entry.call.uuid == callUUID; });
    if (it == entries.end())
        return;
    stopAlert(*it);
    entries.erase(it);
    if (!entries.empty())
        return;
    if (alert)
        alert->setCallsPresent(false);
    if (audio.active_) {
        audio.active_ = false;
        queueEntry([](ProviderDelegate &target, Provider &owner) {
            target.didDeactivateAudioSession(owner, owner.audioSession());
        });
    }
}

void ProviderState::connected(CallEntry &entry)
{
    entry.call.hasConnected = true;
    stopAlert(entry);
}

void ProviderState::activateAudio()
{
    if (audio.active_)
        return;
    audio.active_ = true;
    queueEntry([](ProviderDelegate &target, Provider &owner) {
        target.didActivateAudioSession(owner, owner.audioSession());
    });
}

void ProviderState::startAlert(const QUuid &callUUID)
{
    CallEntry *entry = find(callUUID);
    // A call that ended or connected in the turn that reported it shows nothing.
    if (!entry || entry->call.hasConnected || entry->alerting || !alert)
        return;
    entry->alerting = true;
    alert->start(callUUID, alertSummary(*entry), alertBody(*entry));
}

void ProviderState::stopAlert(CallEntry &entry)
{
    if (!entry.alerting)
        return;
    entry.alerting = false;
    if (alert)
        alert->stop(entry.call.uuid);
}

void ProviderState::alertInvoked(const QUuid &callUUID, bool answer)
{
    CallEntry *entry = find(callUUID);
    if (!entry || invalidated)
        return;
    std::shared_ptr<Action> action;
    if (answer) {
        if (entry->call.hasConnected)
            return;
        action = std::make_shared<AnswerCallAction>(callUUID);
    } else {
        action = std::make_shared<EndCallAction>(callUUID);
    }
    // One open action per kind and call from the notification, however often it is clicked.
    for (const auto &[id, open] : openActions) {
        auto other = std::dynamic_pointer_cast<CallAction>(open.action);
        if (other && other->callUUID() == callUUID && std::string_view(other->typeName()) == action->typeName())
            return;
    }
    attach(action);
    queuePerform(action);
}

void ProviderState::queueEntry(std::function<void(ProviderDelegate &, Provider &)> entry)
{
    std::weak_ptr<ProviderState> weak = weak_from_this();
    MainQueue::post([weak, entry = std::move(entry)] {
        auto state = weak.lock();
        if (!state || state->invalidated)
            return;
        if (auto target = state->delegate.lock())
            entry(*target, *state->provider);
    });
}

void ProviderState::reset()
{
    // Completed quietly: no effects, no time-out entries.
    auto open = std::move(openActions);
    openActions.clear();
    for (auto &[id, item] : open) {
        item.action->provider_.reset();
        item.action->complete_ = true;
        if (item.timer)
            item.timer.release()->deleteLater();
    }
    for (auto &entry : entries)
        stopAlert(entry);
    entries.clear();
    if (alert) {
        alert->stopAll();
        alert->setCallsPresent(false);
    }
    audio.active_ = false;
}

void ProviderState::invalidate()
{
    reset();
    invalidated = true;
    delegate.reset();
    hasDelegate = false;
}

// Provider

Provider::Provider(ProviderConfiguration configuration)
    : state_(std::make_shared<ProviderState>(*this, std::move(configuration)))
{
    std::weak_ptr<ProviderState> weak = state_;
    state_->alert = std::make_unique<IncomingCallAlert>(state_->configuration,
                                                        [weak](const QUuid &callUUID, bool answer) {
                                                            if (auto state = weak.lock())
                                                                state->alertInvoked(callUUID, answer);
                                                        });
    currentProvider() = state_;
}

Provider::~Provider()
{
    state_->invalidate();
    state_->alert.reset();
    if (currentProvider().lock() == state_)
        currentProvider().reset();
}

const ProviderConfiguration &Provider::configuration() const
{
    return state_->configuration;
}

void Provider::setDelegate(std::weak_ptr<ProviderDelegate> delegate)
{
    state_->hasDelegate = !delegate.expired();
    state_->delegate = std::move(delegate);
}

AudioSession &Provider::audioSession()
{
    return state_->audio;
}

void Provider::reportNewIncomingCall(const QUuid &uuid, const telephony::CallUpdate &update,
                                     telephony::ErrorCompletion completion)
{
    std::exception_ptr error;
    if (state_->invalidated)
        error = std::make_exception_ptr(CallSystemError::incomingCall(IncomingCallErrorCode::unknown));
    else if (state_->find(uuid))
        error = std::make_exception_ptr(CallSystemError::incomingCall(IncomingCallErrorCode::callUUIDAlreadyExists));
    else if (state_->entries.size() >= maximumCalls(state_->configuration))
        error = std::make_exception_ptr(CallSystemError::incomingCall(IncomingCallErrorCode::unknown));
    if (!error) {
        CallEntry entry;
        entry.call.uuid = uuid;
        entry.incoming = true;
        entry.handle = update.remoteHandle;
        entry.callerName = update.localizedCallerName;
        state_->addCall(std::move(entry));
    }
    MainQueue::post([completion = std::move(completion), error] {
        if (completion)
            completion(error);
    });
    if (!error) {
        std::weak_ptr<ProviderState> weak = state_;
        MainQueue::post([weak, uuid] {
            if (auto state = weak.lock(); state && !state->invalidated)
                state->startAlert(uuid);
        });
    }
}

void Provider::reportCallEnded(const QUuid &uuid, double, telephony::CallEndedReason)
{
    state_->removeCall(uuid);
}

void Provider::reportOutgoingStartedConnecting(const QUuid &uuid, double)
{
    if (CallEntry *entry = state_->find(uuid))
        entry->startedConnecting = true;
}

void Provider::reportOutgoingConnected(const QUuid &uuid, double)
{
    if (CallEntry *entry = state_->find(uuid)) {
        entry->startedConnecting = true;
        state_->connected(*entry);
    }
}

void Provider::invalidate()
{
    state_->invalidate();
}

// Testing

void testing::resetProvider(Provider &provider)
{
    ProviderState &state = *provider.state_;
    state.reset();
    state.queueEntry([](ProviderDelegate &target, Provider &owner) { target.providerDidReset(owner); });
}

void testing::setTransactionsUnentitled(bool unentitled)
{
    transactionsUnentitled() = unentitled;
}

}  // namespace velmora::callsystem
