// What the call system asks of the application. Every entry runs on the main thread's event loop,
// one at a time, in the order the call system queued it, and never inside a call into the system.
#pragma once

#include "callsystem/actions.h"

#include <memory>

namespace velmora::callsystem {

class AudioSession;
class Provider;

class ProviderDelegate {
public:
    virtual ~ProviderDelegate() = default;

    // Every call and open action of the provider is gone; start again from nothing.
    virtual void providerDidReset(Provider &provider) = 0;
    // A delivered action was not settled in time; it has been failed already.
    virtual void timedOutPerformingAction(Provider &provider, const std::shared_ptr<Action> &action);

    // The perform entries; an entry that is not overridden fails the action.
    virtual void performStartCallAction(Provider &provider, const std::shared_ptr<StartCallAction> &action);
    virtual void performAnswerCallAction(Provider &provider, const std::shared_ptr<AnswerCallAction> &action);
    virtual void performEndCallAction(Provider &provider, const std::shared_ptr<EndCallAction> &action);
    virtual void performSetMutedCallAction(Provider &provider, const std::shared_ptr<SetMutedCallAction> &action);
    virtual void performSetHeldCallAction(Provider &provider, const std::shared_ptr<SetHeldCallAction> &action);
    virtual void performPlayDTMFCallAction(Provider &provider, const std::shared_ptr<PlayDTMFCallAction> &action);

    // The call audio session became active / inactive.
    virtual void didActivateAudioSession(Provider &provider, AudioSession &audioSession);
    virtual void didDeactivateAudioSession(Provider &provider, AudioSession &audioSession);
};

}  // namespace velmora::callsystem
