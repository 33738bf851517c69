/* Commands 8 to 13 and 15 to 17: placing a call and acting on a call the engine tracks. */
#include "engine/velmora_baresip_context.h"

#include "engine/media/audio_session.h"
#include "engine/ua/account.h"
#include "engine/ua/call.h"
#include "engine/ua/log.h"
#include "engine/ua/user_agent.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

namespace ua = velmora::ua;

namespace {

// Builds SIP addresses from dialled numbers and carries out the commands that place, answer, end,
// mute or transfer a call or send digits on it. Apart from dialling, a command finds its entry by
// the call id in text[0] and passes the work to that entry's user-agent call. Dialling goes the
// other way round: the user agent connects first, and the entry is then created and linked to the
// new call. Digits and attended transfers also depend on the state kept by the hold machine.
constexpr size_t kUriSize = 1024;
constexpr const char kNumberCharacters[] = "+*#._-:[]";
constexpr const char kDtmfAlphabet[] = "0123456789*#ABCDabcd";
constexpr const char kCallIdHeader[] = "X-Velmora-Call-ID";

/* Characters of the dial alphabet that a SIP user part may carry as they are. */
bool user_part_char(unsigned char c)
{
	// strchr also matches the terminating zero, so c must not be 0; the loop in
	// velmora_baresip_build_uri stops before it.
	return std::isalnum(c) || std::strchr("+*._-", c) != nullptr;
}

bool dialable(const char *number)
{
	if (!number || !*number)
		return false;
	for (const char *p = number; *p; ++p) {
		const unsigned char c = static_cast<unsigned char>(*p);
		// Letters pass as well as digits, so "alice" is dialable, while one space or '@' rejects
		// the whole string. Bytes from 128 up are refused first, before isalnum, whose answer for
		// them depends on the locale.
		if (c >= 128 || (!std::isalnum(c) && !std::strchr(kNumberCharacters, c)))
			return false;
	}
	return true;
}

int uri_of(struct velmora_baresip *engine, const char *number, std::string *out)
{
	char buf[kUriSize];
	const int err = velmora_baresip_build_uri(engine, number, buf, sizeof(buf));
	if (!err)
		*out = buf;
	return err;
}

/* A settled call: established, no hold transition pending or queued, refresh and SDP change
 * allowed. */
bool settled(const struct velmora_baresip_call *entry, const velmora::engine::HoldFields &f)
{
	const ua::Call *call = entry->call;
	return call->state() == ua::CallState::Established && !f.hold_pending && !f.retry_pending &&
	       !f.remote_resume_pending && call->hasAudio() && call->refreshAllowed() && call->sdpChangeAllowed();
}

/* The call's audio reaches the peer now: the audio session is active, the call is neither held
 * nor between hold states, and its stream runs in a direction that lets our audio out. */
bool can_send_media(const struct velmora_baresip *engine, const struct velmora_baresip_call *entry)
{
	return !velmora::media::audiosess_is_interrupted() &&
	       velmora_baresip_reported_hold_state(engine, entry) == VELMORA_CALL_ACTIVE && entry->call->canSendAudio();
}

}  // namespace

int velmora_baresip_build_uri(struct velmora_baresip *engine, const char *number, char *buf, size_t size)
{
	if (!engine->ua || !dialable(number) || !buf || !size)
		return VELMORA_EINVAL;
	const struct uri &luri = engine->ua->account().luri();
	// The account's host completes the address, so without one there is nothing to dial to.
	if (!pl_isset(&luri.host))
		return VELMORA_EINVAL;
	static const char kHex[] = "0123456789ABCDEF";
	std::string uri = "sip:";
	for (const char *p = number; *p; ++p) {
		const unsigned char c = static_cast<unsigned char>(*p);
		if (user_part_char(c)) {
			uri += static_cast<char>(c);
		} else {
			// Anything else from the dial alphabet is percent-encoded by its two half-bytes: '#'
			// is 0x23, which gives "%23".
			uri += '%';
			uri += kHex[c >> 4];
			uri += kHex[c & 0xf];
		}
	}
	uri += '@';
	// An IPv6 host needs brackets, or its colons would be read as the start of a port.
	const bool v6 = luri.af == AF_INET6;
	if (v6)
		uri += '[';
	uri.append(luri.host.p, luri.host.l);
	if (v6)
		uri += ']';
	// The length leaves out the terminating zero, so a length equal to the size does not fit: a
	// 1024-byte buffer takes at most 1023 characters.
	if (uri.size() >= size || uri.size() >= kUriSize)
		return VELMORA_ENAMETOOLONG;
	std::memcpy(buf, uri.c_str(), uri.size() + 1);
	return 0;
}

int velmora_baresip_exec_dial(struct velmora_baresip *engine, struct velmora_baresip_command *record)
{
	const char *call_id = record->text[0];
	const char *number = record->text[1];
	if (!engine->ua)
		return VELMORA_ENOENT;
	// The check returns non-zero for a token it refuses, hence the test without a negation.
	if (velmora_baresip_valid_token(call_id))
		return VELMORA_EINVAL;
	if (velmora_baresip_find_call(engine, call_id))
		return VELMORA_EEXIST;
	std::string uri;
	int err = uri_of(engine, number, &uri);
	if (err)
		return err;

	/* only this INVITE carries the application's call id */
	if ((err = engine->ua->addCustomHdr(kCallIdHeader, call_id)))
		return err;
	ua::Call *call = nullptr;
	err = engine->ua->connect(&call, uri.c_str());
	(void)engine->ua->rmCustomHdr(kCallIdHeader);
	// Looked at only after the header has been removed, so a failed connect does not leave this
	// call id behind for the next INVITE.
	if (err)
		return err;

	struct velmora_baresip_call *entry = velmora_baresip_call_new(engine);
	char *copy = entry ? strdup(call_id) : nullptr;
	// A null copy covers both a failed entry and a failed strdup. The call is already under way at
	// this point, so it is hung up; otherwise it would go on with no entry to control it.
	if (!copy) {
		if (entry)
			velmora_baresip_call_free(engine, entry);
		engine->ua->hangup(call, 0, nullptr);
		return VELMORA_ENOMEM;
	}
	entry->call_id = copy;
	entry->call = call;
	// An event raised from inside connect would find no entry yet and be dropped by the event
	// handler, so the dialing state is reported here.
	velmora_baresip_report(engine, entry, VELMORA_CALL_DIALING, nullptr);
	return 0;
}

int velmora_baresip_exec_answer(struct velmora_baresip *engine, struct velmora_baresip_command *record)
{
	struct velmora_baresip_call *entry = velmora_baresip_find_call(engine, record->text[0]);
	if (!entry)
		return VELMORA_ENOENT;
	return entry->call->ua().answer(entry->call);
}

int velmora_baresip_exec_reject(struct velmora_baresip *engine, struct velmora_baresip_command *record)
{
	// An unknown call id still returns 0: there is nothing left to reject, and the application
	// gets no error for a call that has just ended.
	if (struct velmora_baresip_call *entry = velmora_baresip_find_call(engine, record->text[0]))
		velmora_baresip_end_call(engine, entry, 486, "Busy Here");
	return 0;
}

int velmora_baresip_exec_hangup(struct velmora_baresip *engine, struct velmora_baresip_command *record)
{
	if (struct velmora_baresip_call *entry = velmora_baresip_find_call(engine, record->text[0]))
		velmora_baresip_end_call(engine, entry, 0, nullptr);
	return 0;
}

int velmora_baresip_exec_fail_outgoing_network_change(struct velmora_baresip *engine,
						      struct velmora_baresip_command *record)
{
	struct velmora_baresip_call *entry = velmora_baresip_find_call(engine, record->text[0]);
	if (!entry)
		return 0;
	if (!entry->call->isOutgoing())
		return VELMORA_EINVAL;
	switch (entry->call->state()) {
	case ua::CallState::Established:
	case ua::CallState::Transfer:
		/* the call made it after all: let the application correct its view */
		velmora_baresip_report(engine, entry, velmora_baresip_reported_hold_state(engine, entry), nullptr);
		return VELMORA_EALREADY;
	case ua::CallState::Outgoing:
	case ua::CallState::Ringing:
	case ua::CallState::Early: {
		// The dialog is captured while the call still exists. A failed capture is only logged, and
		// the call is reported and ended all the same.
		const int result = velmora_baresip_capture_dialog(engine, entry, true);
		velmora_baresip_log_capture("early-capture", result);
		if (result != 0)
			ua::warning("remote-cleanup: no retained dialog (%d)\n", result);
		// Reported before the call is ended, because the entry may be gone afterwards and this
		// particular cause with it.
		velmora_baresip_report(engine, entry, VELMORA_CALL_FAILED, "outgoing-network-change-timeout");
		velmora_baresip_end_call(engine, entry, 0, nullptr);
		return 0;
	}
	default:
		return VELMORA_EINVAL;
	}
}

int velmora_baresip_exec_set_mute(struct velmora_baresip *engine, struct velmora_baresip_command *record)
{
	struct velmora_baresip_call *entry = velmora_baresip_find_call(engine, record->text[0]);
	if (!entry)
		return VELMORA_ENOENT;
	entry->call->setMuted(record->flag_a);
	return 0;
}

int velmora_baresip_exec_send_dtmf(struct velmora_baresip *engine, struct velmora_baresip_command *record)
{
	struct velmora_baresip_call *entry = velmora_baresip_find_call(engine, record->text[0]);
	if (!entry)
		return VELMORA_ENOENT;
	/* digits kept while nothing can be sent would reach the peer late, after the resume */
	if (!can_send_media(engine, entry))
		return VELMORA_ENOTCONN;
	const char *digits = record->text[1] ? record->text[1] : "";
	// Missing or empty text is no error: it sends a key release alone.
	if (!*digits)
		return entry->call->sendDigit(ua::kKeyRelease);
	// The whole string is checked before the first digit goes out, so "12x" sends nothing at all.
	for (const char *p = digits; *p; ++p) {
		if (!std::strchr(kDtmfAlphabet, *p))
			return VELMORA_EINVAL;
	}
	int first = 0;
	// Sending stops at the first digit that fails. The release below is sent even then, so no key
	// is left pressed, and the digit's error takes precedence in the result.
	for (const char *p = digits; *p && !first; ++p)
		first = entry->call->sendDigit(std::toupper(static_cast<unsigned char>(*p)));
	const int release = entry->call->sendDigit(ua::kKeyRelease);
	return first ? first : release;
}

int velmora_baresip_exec_transfer(struct velmora_baresip *engine, struct velmora_baresip_command *record)
{
	struct velmora_baresip_call *entry = velmora_baresip_find_call(engine, record->text[0]);
	if (!entry)
		return VELMORA_ENOENT;
	std::string uri;
	// The target passes the same character check as a dialled number and gets the host of the
	// engine's own account.
	if (const int err = uri_of(engine, record->text[1], &uri))
		return err;
	return entry->call->transfer(uri);
}

int velmora_baresip_exec_attended_transfer(struct velmora_baresip *engine, struct velmora_baresip_command *record)
{
	struct velmora_baresip_call *a = velmora_baresip_find_call(engine, record->text[0]);
	struct velmora_baresip_call *b = velmora_baresip_find_call(engine, record->text[1]);
	if (!engine->calls || !a || !b)
		return VELMORA_ENOENT;
	if (a == b)
		return VELMORA_EINVAL;
	// Any owner blocks the transfer, even when it is a third call and neither of these two.
	if (velmora_baresip_hold_owner(engine))
		return VELMORA_EBUSY;
	const velmora::engine::HoldFields fa = velmora_baresip_hold_fields(engine, a);
	const velmora::engine::HoldFields fb = velmora_baresip_hold_fields(engine, b);
	// The machine and the user agent have to agree on which side is held; if they differ for
	// either call, the checks below would rest on a wrong state.
	if (fa.local_held != a->call->isOnHold() || fb.local_held != b->call->isOnHold())
		return VELMORA_EPROTO;
	/* A settled on hold, its audio stopped; B settled and talking */
	if (!settled(a, fa) || !fa.local_held || a->call->audioStarted())
		return VELMORA_EBUSY;
	// Being held by the peer also rules B out, while for A only the local hold is tested.
	if (!settled(b, fb) || fb.local_held || fb.remote_held || !b->call->audioStarted())
		return VELMORA_EBUSY;
	return a->call->replaceTransfer(*b->call);
}
