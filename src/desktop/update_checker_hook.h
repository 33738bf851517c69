// The update checker's start, as the tray loader calls it.
#pragma once

namespace velmora::desktop {

// Starts the update checker of the process (nothing until the checker is built in).
void startUpdateChecker();

}  // namespace velmora::desktop
