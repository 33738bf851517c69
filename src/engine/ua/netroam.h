// Network roaming: polls the local addresses, rebuilds the SIP transports after a network
// change (re-registering), backs off when that fails, and can be paused while the account is
// unregistered. Written over engine::Clock so that it runs on a manual clock in tests.
#pragma once

#include "engine/engine_clock.h"

#include <cstdint>
#include <memory>

namespace velmora::ua {

class Netroam {
public:
    // What the module needs of the user agent.
    class Host {
    public:
        virtual ~Host() = default;
        virtual bool hasDnsServers() = 0;
        virtual void refreshDns() = 0;
        // Adds new usable local addresses and removes unusable known ones; true on a change.
        virtual bool syncLocalAddresses() = 0;
        virtual void logAddresses() = 0;
        // Rebuilds the transports; EAGAIN while calls must not be disturbed.
        virtual int resetTransports(bool reg, bool reinvite) = 0;
    };

    static constexpr std::uint32_t kDefaultIntervalS = 60;
    static constexpr std::uint64_t kNetchangeDelayMs = 250;
    static constexpr std::uint64_t kRecheckDelayMs = 1000;

    // `intervalS` 0 disables the periodic poll.
    Netroam(engine::Clock &clock, Host &host, std::uint32_t intervalS);

    // Arms the periodic poll.
    void start();
    // The "netchange" command: ECANCELED while paused, else a transport reset at the poll
    // 250 ms from now.
    int netchange();
    // Suspends (true) or resumes (false) polling and network-change handling.
    void pause(bool paused);
    // A transport reset is pending, or the module is paused.
    bool pending() const { return resetPending_ || paused_; }

    bool paused() const { return paused_; }
    bool resetPending() const { return resetPending_; }
    unsigned failures() const { return failures_; }
    std::uint32_t interval() const { return intervalS_; }

private:
    void arm(std::uint64_t delayMs);
    void poll();

    engine::Clock &clock_;
    Host &host_;
    std::unique_ptr<engine::Timer> timer_;
    std::uint32_t intervalS_;
    bool resetPending_ = false;
    unsigned failures_ = 0;
    bool paused_ = false;
};

}  // namespace velmora::ua

extern "C" {
// Roaming module of the running engine (SIP thread); no effect without one.
void velmora_netroam_pause(bool pause);
bool velmora_netroam_pending(void);
}
