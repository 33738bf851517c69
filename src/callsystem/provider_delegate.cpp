#include "callsystem/provider_delegate.h"

namespace velmora::callsystem {

void ProviderDelegate::timedOutPerformingAction(Provider &, const std::shared_ptr<Action> &) {}

void ProviderDelegate::performStartCallAction(Provider &, const std::shared_ptr<StartCallAction> &action)
{
    action->fail();
}

void ProviderDelegate::performAnswerCallAction(Provider &, const std::shared_ptr<AnswerCallAction> &action)
{
    action->fail();
}

void ProviderDelegate::performEndCallAction(Provider &, const std::shared_ptr<EndCallAction> &action)
{
    action->fail();
}

void ProviderDelegate::performSetMutedCallAction(Provider &, const std::shared_ptr<SetMutedCallAction> &action)
{
    action->fail();
}

void ProviderDelegate::performSetHeldCallAction(Provider &, const std::shared_ptr<SetHeldCallAction> &action)
{
    action->fail();
}

void ProviderDelegate::performPlayDTMFCallAction(Provider &, const std::shared_ptr<PlayDTMFCallAction> &action)
{
    action->fail();
}

void ProviderDelegate::didActivateAudioSession(Provider &, AudioSession &) {}

void ProviderDelegate::didDeactivateAudioSession(Provider &, AudioSession &) {}

}  // namespace velmora::callsystem
