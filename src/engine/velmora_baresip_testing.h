// Test hooks of the engine glue. None is installed in the application; tests install them
// before start and remove them after stop. Every hook runs on the thread named with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

struct velmora_baresip_command;

namespace velmora::engine::testing {

struct Hooks {
    // SIP thread, after start-up step `step` (1..12) succeeded; a non-zero result fails it.
    std::function<int(int step)> startupStep;
    // SIP thread, once the loaded configuration and instance identifier are in place.
    std::function<void(const std::vector<std::pair<std::string, std::string>> &entries,
                       const std::string &instanceId)>
        configurationLoaded;
    // SIP thread, after a command was taken and before its body runs.
    std::function<void(unsigned type)> commandTaken;
    // Any thread, when a record is destroyed (after a password was wiped, before the strings
    // are freed).
    std::function<void(const velmora_baresip_command *record)> commandFree;
    // SIP thread, every SIP message the user agent's stack sends (true) or receives (false).
    std::function<void(bool sent, const std::string &message)> sipTrace;
    // SIP thread, at the end of the teardown before the library closes: timers still armed.
    std::function<void(std::size_t armedTimers)> teardownTimers;
    // When not 0: the silence of the peer (ms) that ends an active call "rtp-timeout", in place
    // of 60 s.
    std::uint64_t rtpTimeoutMs = 0;
};

// Installs (or with nullptr removes) the hooks; not while an engine runs.
void setHooks(const Hooks *hooks);
const Hooks *hooks();

void notifyCommandFree(const velmora_baresip_command *record);

}  // namespace velmora::engine::testing
