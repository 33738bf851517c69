#include "desktop/update_checker_hook.h"

namespace velmora::desktop {

void startUpdateChecker()
{
    // The update checker lands separately; until then there is nothing to start.
}

}  // namespace velmora::desktop
