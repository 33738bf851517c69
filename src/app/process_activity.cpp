/*
 * Creates and marks shared activity records: ending one only sets its flag, so a null token is
 * ignored and repeats change nothing.
 */
#include "app/process_activity.h"

namespace velmora::app::process_activity {

std::shared_ptr<ProcessActivityToken> begin(std::uint64_t options, const QString &reason)
{
    auto token = std::make_shared<ProcessActivityToken>();
    token->options = options;
    token->reason = reason;
    return token;
}

void end(const std::shared_ptr<ProcessActivityToken> &token)
{
    if (token)
        token->ended = true;
}

}  // namespace velmora::app::process_activity
