/* The peer's silence watch of established calls: a peer that vanished without a BYE (its
 * host gone) must not keep a call, and its slot, up for ever. */
#include "engine/velmora_baresip_context.h"

#include "engine/ua/call.h"
#include "engine/velmora_baresip_testing.h"

#include <algorithm>

namespace {

constexpr uint64_t kRtpTimeoutMs = 60000;
constexpr uint64_t kCheckMs = 1000;

uint64_t check_interval()
{
	return std::max<uint64_t>(1, std::min(kCheckMs, velmora_baresip_rtp_timeout_ms() / 10));
}

void rtp_check(void *arg)
{
	auto *entry = static_cast<struct velmora_baresip_call *>(arg);
	struct velmora_baresip *engine = entry->engine_context;
	const velmora::ua::Call *call = entry->call;
	if (!call || call->terminated())
		return;
	const uint64_t interval = check_interval();
	const uint64_t seen = call->packetsReceived();
	if (seen != entry->rtp_seen) {
		entry->rtp_seen = seen;
		entry->rtp_quiet_ms = 0;
	} else if (call->isEstablished() &&
		   velmora_baresip_reported_hold_state(engine, entry) == VELMORA_CALL_ACTIVE) {
		entry->rtp_quiet_ms += interval;
	}
	if (entry->rtp_quiet_ms >= velmora_baresip_rtp_timeout_ms()) {
		/* the report ends the call (BYE) and frees the entry */
		velmora_baresip_report(engine, entry, VELMORA_CALL_FAILED, "rtp-timeout");
		return;
	}
	tmr_start(&entry->rtp_timer, interval, rtp_check, entry);
}

}  // namespace

uint64_t velmora_baresip_rtp_timeout_ms(void)
{
	const auto *hooks = velmora::engine::testing::hooks();
	return hooks && hooks->rtpTimeoutMs ? hooks->rtpTimeoutMs : kRtpTimeoutMs;
}

void velmora_baresip_rtp_watch(struct velmora_baresip_call *entry)
{
	if (!entry->call || tmr_isrunning(&entry->rtp_timer))
		return;
	entry->rtp_seen = entry->call->packetsReceived();
	entry->rtp_quiet_ms = 0;
	tmr_start(&entry->rtp_timer, check_interval(), rtp_check, entry);
}
