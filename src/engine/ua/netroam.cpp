/*
 * Polls the local addresses on a single timer and resets the agent's transports once an address
 * has changed or netchange has asked for it. The outcome of a poll decides the delay before the
 * next. Netroam reaches the agent only through its Host interface, which AgentHost implements. One
 * heap instance, created by the module's init and freed by its close, serves both the command and
 * the C functions.
 */
#include "engine/ua/netroam.h"

#include "engine/engine_errno.h"
#include "engine/ua/agent.h"
#include "engine/ua/commands.h"
#include "engine/ua/config.h"
#include "engine/ua/events.h"
#include "engine/ua/libre.h"
#include "engine/ua/log.h"
#include "engine/ua/module.h"
#include "engine/ua/re_clock.h"

#include <algorithm>
#include <string>

namespace velmora::ua {

Netroam::Netroam(engine::Clock &clock, Host &host, std::uint32_t intervalS)
    : clock_(clock), host_(host), timer_(clock.makeTimer()), intervalS_(intervalS)
{
}

void Netroam::arm(std::uint64_t delayMs)
{
    // There is one timer, so a new delay replaces the running one: netchange pulls a poll due in
    // 60 s forward to 250 ms, and repeating it within that time starts the 250 ms again.
    timer_->start(delayMs, [this] { poll(); });
}

void Netroam::start()
{
    if (intervalS_)
        arm(std::uint64_t(intervalS_) * 1000);
}

int Netroam::netchange()
{
    if (paused_)
        return VELMORA_ECANCELED;
    info("netroam: network change\n");
    resetPending_ = true;
    arm(kNetchangeDelayMs);
    return 0;
}

void Netroam::pause(bool paused)
{
    // Repeating the current state must change nothing, or a second resume would discard a pending
    // reset and the failure count.
    if (paused == paused_)
        return;
    paused_ = paused;
    timer_->cancel();
    // A pending reset is dropped; after a resume, the poll one second later compares the addresses
    // afresh and finds what changed during the pause.
    resetPending_ = false;
    failures_ = 0;
    if (!paused)
        arm(kRecheckDelayMs);
}

void Netroam::poll()
{
    if (paused_)
        return;
    if (!host_.hasDnsServers())
        host_.refreshDns();
    // A change only marks the reset and looks again in a second, so the transports are rebuilt
    // once a poll finds the addresses steady.
    if (host_.syncLocalAddresses()) {
        failures_ = 0;
        resetPending_ = true;
        arm(kRecheckDelayMs);
        return;
    }
    if (resetPending_) {
        host_.logAddresses();
        const int err = host_.resetTransports(true, true);
        if (err == VELMORA_EAGAIN) {
            // a call must not be disturbed now: look again in a second, not as a failure
            arm(kRecheckDelayMs);
            return;
        }
        if (err) {
            warning("netroam: could not reset transport\n");
            bevent_module("netroam", "could not reset transport",
                          "failc=" + std::to_string(failures_) + " (" + std::to_string(err) + ")");
            failures_ += 1;
            const std::uint64_t cap = intervalS_ ? intervalS_ : kDefaultIntervalS;
            // The count was raised just above, so with the default interval the delays are 2, 4,
            // 8, 16 and 32 s, then 64 cut to 60. An interval of 10 gives 2, 4, 8, then 10.
            const std::uint64_t backoff = std::uint64_t(1) << std::min(failures_, 6u);
            arm(std::min(cap, backoff) * 1000);
            return;
        }
        resetPending_ = false;
    }
    failures_ = 0;
    if (intervalS_)
        arm(std::uint64_t(intervalS_) * 1000);
}

namespace {

// The roaming module over the agent's transports and libre's timers.
class AgentHost : public Netroam::Host {
public:
    bool hasDnsServers() override { return uag() && uag()->hasDnsServers(); }
    void refreshDns() override
    {
        if (uag())
            uag()->refreshDns();
    }
    bool syncLocalAddresses() override { return uag() && uag()->syncLocalAddresses(); }
    void logAddresses() override
    {
        if (!uag())
            return;
        info("Network changed:\n");
        for (const struct sa &a : uag()->localAddresses()) {
            char text[64];
            // %j is libre's own conversion for a socket address, so the text is made here and
            // info, which uses the standard printf, gets a plain string.
            re_snprintf(text, sizeof(text), "%j", &a);
            info(" %10s:  %s\n", sa_af(&a) == AF_INET6 ? "ipv6" : "ipv4", text);
        }
    }
    int resetTransports(bool reg, bool reinvite) override
    {
        return uag() ? uag()->resetTransports(reg, reinvite) : VELMORA_EIO;
    }
};

// Netroam keeps references to the clock and the host, so it must stay the last member: built after
// them and destroyed before them.
struct Module {
    ReClock clock;
    AgentHost host;
    Netroam netroam;
    explicit Module(std::uint32_t interval) : netroam(clock, host, interval) {}
};

Module *g_module = nullptr;

int netchange_command(struct re_printf *, void *)
{
    return g_module ? g_module->netroam.netchange() : VELMORA_ENOENT;
}

int module_init(const Config &config)
{
    std::uint32_t interval = Netroam::kDefaultIntervalS;
    if (const std::string *v = config.find("netroam_interval")) {
        struct pl p;
        pl_set_str(&p, v->c_str());
        interval = pl_u32(&p);
    }
    g_module = new Module(interval);
    const int err = cmd_register("netchange", "Inform netroam about a network change",
                                 netchange_command, nullptr);
    if (err) {
        // The loader does not call close after a failed init, so the instance is freed here.
        delete g_module;
        g_module = nullptr;
        return err;
    }
    g_module->netroam.start();
    return 0;
}

void module_close()
{
    cmd_unregister("netchange");
    delete g_module;
    g_module = nullptr;
}

}  // namespace

const ModuleExport kModuleNetroam = {"netroam", module_init, module_close};

}  // namespace velmora::ua

extern "C" void velmora_netroam_pause(bool pause)
{
    if (velmora::ua::g_module)
        velmora::ua::g_module->netroam.pause(pause);
}

extern "C" bool velmora_netroam_pending(void)
{
    return velmora::ua::g_module && velmora::ua::g_module->netroam.pending();
}
