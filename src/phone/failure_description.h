// The user-facing text of a failure that reaches the phone model.
#pragma once

#include <QString>

#include <exception>

namespace velmora::phone {

// The failure's own description (API, telephony, call-system, keychain, engine errors);
// a generic text for anything else.
QString failureDescription(const std::exception_ptr &failure);

}  // namespace velmora::phone
