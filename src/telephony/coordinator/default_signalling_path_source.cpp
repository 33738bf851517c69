/*
 * Hands back the maker function itself, so no path source exists until the caller invokes it.
 */
#include "telephony/coordinator/default_signalling_path_source.h"

#include "telephony/coordinator/network_path_source.h"

namespace velmora::telephony {

std::function<std::unique_ptr<VelmoraSignallingPathSource>()> defaultSignallingPathSource()
{
    return makeNetworkPathSource;
}

}  // namespace velmora::telephony
