// Watches the Qt main thread's event loop and records a hang whenever it does not turn for two
// seconds or more.
//
// A timer on the main thread stamps a heartbeat every 250 ms; a thread of its own checks it. At
// detection the watchdog samples the main thread's stack (a signal whose handler only copies
// return addresses) and writes a provisional record, which it keeps locked and brings up to
// date while the hang lasts, so a run killed during the hang still leaves its report; when the
// loop turns again it writes the final duration. One record per hang.
#pragma once

#include "metrics/diagnostic_record.h"

#include <memory>

namespace velmora::metrics {

class HangWatchdog {
public:
    // Made on the Qt main thread, after the application object; records into `folderFd`.
    HangWatchdog(int folderFd, const RunInfo &run);
    // Stops (see stop()); call it on the main thread.
    ~HangWatchdog();
    HangWatchdog(const HangWatchdog &) = delete;
    HangWatchdog &operator=(const HangWatchdog &) = delete;

    // Starts watching; it stops by itself when the application is about to quit. Returns false
    // when not called on the main thread of a running application.
    bool start();
    // Stops watching; a hang in progress ends now. Call it on the main thread.
    void stop();

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace velmora::metrics
