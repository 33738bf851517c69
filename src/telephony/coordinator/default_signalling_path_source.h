// Which signalling path source a coordinator uses unless a test replaces it.
#pragma once

#include "telephony/coordinator/signalling_path_source.h"

#include <functional>
#include <memory>

namespace velmora::telephony {

// The maker of the default path source: the rtnetlink path monitor (network_path_source.h).
std::function<std::unique_ptr<VelmoraSignallingPathSource>()> defaultSignallingPathSource();

}  // namespace velmora::telephony
