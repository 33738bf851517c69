// The text a screen shows for a failure.
#pragma once

#include <QString>

#include <exception>

namespace velmora::store {

// Shown for a failure that carries no description of its own.
inline constexpr const char *genericFailureText = "Ocorreu um erro inesperado. Tenta novamente.";

// The failure's localizedDescription() (API client, transport, keychain, push, engine,
// coordinator, audio), else the generic text; the generic text for no failure.
QString failureText(const std::exception_ptr &failure);

}  // namespace velmora::store
