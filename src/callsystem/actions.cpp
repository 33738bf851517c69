/*
 * Settles an action once and passes the result to its provider, if that still exists.
 */
#include "callsystem/actions.h"

#include "callsystem/provider_state.h"

namespace velmora::callsystem {

Action::Action() : uuid_(QUuid::createUuid()) {}

Action::~Action() = default;

void Action::complete(bool fulfilled)
{
    if (complete_)
        return;
    // Set before the provider is told, so settling again from there does nothing.
    complete_ = true;
    if (auto provider = provider_.lock())
        provider->completed(*this, fulfilled);
}

void Action::fulfill()
{
    complete(true);
}

void Action::fail()
{
    complete(false);
}

}  // namespace velmora::callsystem
