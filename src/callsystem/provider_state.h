// The provider's state, shared with its actions and its queued work. Internal.
#pragma once

#include "callsystem/actions.h"
#include "callsystem/audio_session.h"
#include "callsystem/call_observer.h"
#include "callsystem/provider_configuration.h"
#include "callsystem/provider_delegate.h"
#include "callsystem/transaction.h"

#include <QTimer>
#include <QUuid>

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace velmora::callsystem {

class IncomingCallAlert;
class Provider;

struct CallEntry {
    Call call;
    bool incoming = false;
    bool startedConnecting = false;
    bool muted = false;
    bool alerting = false;  // the alert was started and not stopped
    std::optional<telephony::CallHandle> handle;
    std::optional<QString> callerName;
};

struct ProviderState : std::enable_shared_from_this<ProviderState> {
    explicit ProviderState(Provider &provider, ProviderConfiguration configuration);
    ~ProviderState();

    // The newest live provider of the process, if any.
    static std::shared_ptr<ProviderState> current();

    CallEntry *find(const QUuid &callUUID);
    std::vector<Call> calls() const;

    // Transactions and directly delivered actions.
    std::exception_ptr check(const Transaction &transaction);
    void accept(const Transaction &transaction);
    void attach(const std::shared_ptr<Action> &action);
    void queuePerform(const std::shared_ptr<Action> &action);
    void perform(const std::shared_ptr<Action> &action);
    void timedOut(const QUuid &actionUUID);
    void completed(Action &action, bool fulfilled);

    // Calls.
    void addCall(CallEntry entry);
    void removeCall(const QUuid &callUUID);
    void connected(CallEntry &entry);
    void activateAudio();
    void startAlert(const QUuid &callUUID);
    void stopAlert(CallEntry &entry);
    void alertInvoked(const QUuid &callUUID, bool answer);

    // Queues a delegate entry; dropped when the provider or the delegate is gone by then.
    void queueEntry(std::function<void(ProviderDelegate &, Provider &)> entry);

    void reset();
    void invalidate();

    Provider *provider;
    ProviderConfiguration configuration;
    std::weak_ptr<ProviderDelegate> delegate;
    bool hasDelegate = false;
    bool invalidated = false;
    AudioSession audio;
    std::vector<CallEntry> entries;  // oldest first
    struct OpenAction {
        std::shared_ptr<Action> action;
        std::unique_ptr<QTimer> timer;  // set once delivered
    };
    std::map<QUuid, OpenAction> openActions;
    std::unique_ptr<IncomingCallAlert> alert;
};

}  // namespace velmora::callsystem
