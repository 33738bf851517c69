/* The engine's retained-dialog cleanup sender: made on the SIP thread, flushed by commands 1,
 * 3 and 6 and at teardown, told the path's availability by command 5; and the hand-out of a
 * call's dialog to it when the call is given up after a network change. */
#include "engine/velmora_baresip_context.h"

#include "engine/cleanup/cleanup_sender.h"
#include "engine/ua/account.h"
#include "engine/ua/agent.h"
#include "engine/ua/call.h"
#include "engine/ua/re_clock.h"
#include "engine/ua/user_agent.h"

#include <memory>
#include <string_view>
#include <new>

int velmora_baresip_cleanup_init(struct velmora_baresip *engine)
{
	if (engine->cleanup.state)
		return VELMORA_EALREADY;
	auto *clock = new (std::nothrow) velmora::ua::ReClock();
	if (!clock)
		return VELMORA_ENOMEM;
	auto *state = new (std::nothrow) velmora::engine::CleanupState(*clock);
	if (!state) {
		delete clock;
		return VELMORA_ENOMEM;
	}
	engine->cleanup.clock = clock;
	engine->cleanup.state = state;
	return 0;
}

void velmora_baresip_cleanup_close(struct velmora_baresip *engine)
{
	delete engine->cleanup.state;  /* flushes */
	delete engine->cleanup.clock;
	engine->cleanup.state = nullptr;
	engine->cleanup.clock = nullptr;
}

void velmora_baresip_cleanup_flush(struct velmora_baresip *engine)
{
	if (engine->cleanup.state)
		velmora_cleanup_flush(engine->cleanup.state);
}

void velmora_baresip_cleanup_path_available(struct velmora_baresip *engine, bool available)
{
	if (engine->cleanup.state)
		velmora_cleanup_set_path_available(engine->cleanup.state, available);
}

bool velmora_baresip_path_available(const struct velmora_baresip *engine)
{
	return engine->cleanup.state && engine->cleanup.state->path_available;
}

namespace {

/* The call's dialog as the cleanup sender keeps it, with the account's credentials for
 * challenges. ENOENT when the session is over or a tag is still unknown. */
int hand_out(const velmora::ua::Call &call, velmora::engine::CleanupDialog &dialog,
	     std::shared_ptr<velmora::engine::SipDigestAuth> &auth)
{
	const velmora::ua::CallDialog &d = call.dialog();
	if (call.terminated() || d.callId.empty() || d.localTag.empty() || d.remoteTag.empty())
		return VELMORA_ENOENT;
	try {
		dialog.callId = d.callId;
		dialog.localTag = d.localTag;
		dialog.remoteTag = d.remoteTag;
		dialog.localUri = d.localUri;
		dialog.remoteUri = d.remoteUri;
		dialog.remoteTarget = d.remoteTarget;
		dialog.routeSet = d.routeSet;
		dialog.nextLocalCseq = call.nextLocalCseq();
		const velmora::ua::Account &account = call.ua().account();
		auth = std::make_shared<velmora::engine::SipDigestAuth>(account.authUser(), account.authPass());
	} catch (const std::bad_alloc &) {
		return VELMORA_ENOMEM;
	}
	return 0;
}

bool being_set_up(const velmora::ua::Call &call)
{
	using velmora::ua::CallState;
	const CallState s = call.state();
	return call.isOutgoing() && (s == CallState::Outgoing || s == CallState::Ringing || s == CallState::Early);
}

}  // namespace

int velmora_call_early_dialog(const velmora::ua::Call *call, velmora::engine::CleanupDialog &dialog,
			      std::shared_ptr<velmora::engine::SipDigestAuth> &auth)
{
	if (!call || !being_set_up(*call))
		return VELMORA_EALREADY;
	return hand_out(*call, dialog, auth);
}

int velmora_call_end_dialog(const velmora::ua::Call *call, velmora::engine::CleanupDialog &dialog,
			    std::shared_ptr<velmora::engine::SipDigestAuth> &auth)
{
	if (!call)
		return VELMORA_ENOENT;
	if (call->state() != velmora::ua::CallState::Established && !being_set_up(*call))
		return VELMORA_EALREADY;
	if (!call->isOutgoing() && !call->sessionEstablished())
		return VELMORA_ENOENT;
	const int err = hand_out(*call, dialog, auth);
	/* the hang-up of an established call sends its own BYE with the next number first */
	if (!err && call->state() == velmora::ua::CallState::Established)
		++dialog.nextLocalCseq;
	return err;
}

int velmora_baresip_capture_dialog(struct velmora_baresip *engine, struct velmora_baresip_call *entry, bool early)
{
	velmora::engine::CleanupDialog dialog;
	std::shared_ptr<velmora::engine::SipDigestAuth> auth;
	const int err = early ? velmora_call_early_dialog(entry->call, dialog, auth)
			      : velmora_call_end_dialog(entry->call, dialog, auth);
	if (err)
		return err;
	velmora::ua::Agent *agent = velmora::ua::uag();
	/* the call's own BYE, or the CANCEL of a call being set up, goes first: the dialog is ended
	 * from here only when no answer to it came back in time */
	if (agent && !agent->responseReceived) {
		agent->responseReceived = [engine](const struct sip_msg *msg) {
			if (msg->req || msg->scode < 200)
				return;
			const std::string_view callId(msg->callid.p, msg->callid.l);
			if (!pl_strcmp(&msg->cseq.met, "BYE"))
				(void)velmora::engine::velmora_cleanup_own_bye_answered(engine->cleanup.state, callId,
											  msg->cseq.num, msg->scode);
			else if (!pl_strcmp(&msg->cseq.met, "INVITE"))
				(void)velmora::engine::velmora_cleanup_own_cancel_answered(engine->cleanup.state, callId,
											     msg->cseq.num, msg->scode);
		};
	}
	return velmora::engine::velmora_cleanup_retain(engine->cleanup.state,
						       agent ? agent->cleanupRequests : nullptr, dialog, auth,
						       velmora::engine::kCleanupOwnByeWaitMs);
}
