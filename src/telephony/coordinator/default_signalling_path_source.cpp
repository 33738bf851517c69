#include "telephony/coordinator/default_signalling_path_source.h"

namespace velmora::telephony {

std::function<std::unique_ptr<VelmoraSignallingPathSource>()> defaultSignallingPathSource()
{
    return {};
}

}  // namespace velmora::telephony
