/* Commands 1 to 6: the account's user agent, its registration and the network path; the
 * registration events. */
#include "engine/velmora_baresip_context.h"

#include "engine/ua/account.h"
#include "engine/ua/commands.h"
#include "engine/ua/events.h"
#include "engine/ua/netroam.h"
#include "engine/ua/user_agent.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

namespace ua = velmora::ua;

namespace {

// Bounds both URIs built by command 1, including the closing zero. The account URI has 21 fixed
// characters, so user and domain together may take 746 (767 - 21); one more gives ENAMETOOLONG.
constexpr std::size_t kUriBufferSize = 768;
// '@', ';', '<', '>' and blanks are absent on purpose: text made of this set cannot end its part
// of the URI or add a parameter. The colon and brackets let a bracketed IPv6 host through.
constexpr const char kAccountCharacters[] = "+*#._-:[]";

/* Non-empty, only ASCII letters, digits and "+*#._-:[]". */
bool valid_account_text(const char *text)
{
	if (!text || !*text)
		return false;
	for (const char *p = text; *p; ++p) {
		const unsigned char c = static_cast<unsigned char>(*p);
		const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
		// strchr would also find the set's closing zero, but the loop ends before it ever passes
		// one.
		if (!alnum && !std::strchr(kAccountCharacters, c))
			return false;
	}
	return true;
}

bool non_empty(const char *text)
{
	return text && *text;
}

/* The authentication user goes into the Authorization header's quoted username as it is (the
 * digest is computed over the same text), so it cannot carry quotes or backslashes either. */
bool valid_auth_user(const char *text)
{
	return non_empty(text) && ua::header_text_valid(text) && !std::strpbrk(text, "\"\\");
}

// The null pointer is what the other commands test for "no account". The lost-flow mark goes too,
// as it described the registration of the agent just destroyed.
void destroy_ua(struct velmora_baresip *engine)
{
	ua::UserAgent::destroy(engine->ua);
	engine->ua = nullptr;
	engine->flow_lost = 0;
}

// velmora_baresip_end_call captures a dialog only for a marked entry, so after this a plain
// hang-up leaves nothing retained.
void clear_path_marks(struct velmora_baresip *engine)
{
	for (auto *entry = engine->calls; entry; entry = entry->next)
		entry->path_changed = 0;
}

int send_netchange()
{
	return ua::cmd_process_long("netchange", 9, nullptr, nullptr);
}

}  // namespace

// Everything is checked before anything changes, so a refused transport, text or running call
// leaves the present agent registered. Once the old agent is destroyed, a later failure leaves the
// engine with no agent, and command 2 then returns ENOENT.
int velmora_baresip_exec_configure_account(struct velmora_baresip *engine,
					   struct velmora_baresip_command *record)
{
	const char *host = record->text[0];
	const char *transport = record->text[1];
	const char *domain = record->text[2];
	const char *user = record->text[3];
	const char *auth_user = record->text[4];
	const char *password = record->text[5];
	const char *display_name = record->text[6];

	// Case does not matter here ("TLS" passes), since both URIs below are written with a fixed
	// lower-case "tls".
	if (!transport || strcasecmp(transport, "tls") != 0)
		return VELMORA_EPROTONOSUPPORT;
	if (!valid_account_text(host) || !valid_account_text(domain) || !valid_account_text(user) ||
	    !valid_auth_user(auth_user) || !non_empty(password) || !ua::header_text_valid(display_name))
		return VELMORA_EINVAL;
	// Entries point to calls of the present agent, so it may be replaced only while the list is
	// empty.
	if (engine->calls)
		return VELMORA_EBUSY;

	velmora_baresip_cleanup_flush(engine);
	if (engine->ua) {
		engine->ua->unregister();
		destroy_ua(engine);
	}

	char aor[kUriBufferSize];
	char outbound[kUriBufferSize];
	int n = std::snprintf(aor, sizeof(aor), "<sip:%s@%s;transport=tls>", user, domain);
	// snprintf returns the length the whole text needs without its zero, so a result equal to the
	// buffer size already means the text was cut.
	if (n < 0 || static_cast<std::size_t>(n) >= sizeof(aor))
		return VELMORA_ENAMETOOLONG;
	n = std::snprintf(outbound, sizeof(outbound), "sip:%s:%u;transport=tls", host,
			  unsigned(record->port));
	if (n < 0 || static_cast<std::size_t>(n) >= sizeof(outbound))
		return VELMORA_ENAMETOOLONG;

	int err = ua::UserAgent::alloc(&engine->ua, aor);
	if (err) {
		engine->ua = nullptr;
		return err;
	}

	ua::Account &acc = engine->ua->account();
	// The setters all run and their results are gathered, so one test after the last of them
	// covers a failure anywhere; the half-configured agent is then destroyed.
	err = acc.set_auth_user(auth_user);
	err |= acc.set_auth_pass(password);
	err |= acc.set_outbound(outbound, 0);
	err |= acc.set_sipnat("outbound");
	err |= acc.set_display_name(display_name);
	err |= acc.set_regint(300);
	err |= acc.set_dtmfmode(0);
	err |= acc.set_ausrc_dev("audiounit,default");
	err |= acc.set_auplay_dev("audiounit,default");
	err |= acc.set_audio_codecs("PCMA/8000/1");
	err |= acc.set_call_transfer(true);
	// velmora_baresip_correlate_invite sees only headers admitted by these filters. Without the
	// linked-id filter, incoming calls would be turned away with 403.
	err |= engine->ua->addXhdrFilter("X-Velmora-Linked-ID");
	err |= engine->ua->addXhdrFilter("X-Velmora-Call-ID");
	if (err) {
		destroy_ua(engine);
		return err;
	}

	if ((err = engine->ua->updateAccount())) {
		destroy_ua(engine);
		return err;
	}
	return 0;
}

int velmora_baresip_exec_reregister(struct velmora_baresip *engine, struct velmora_baresip_command *)
{
	if (!engine->ua)
		return VELMORA_ENOENT;
	// Command 3 leaves roaming paused, so it has to be resumed here before registering.
	velmora_netroam_pause(false);
	return engine->ua->registerNow();
}

int velmora_baresip_exec_unregister(struct velmora_baresip *engine, struct velmora_baresip_command *)
{
	velmora_baresip_cleanup_flush(engine);
	engine->netchange_sent = 0;
	clear_path_marks(engine);
	velmora_netroam_pause(true);
	if (engine->ua)
		engine->ua->unregister();
	return 0;
}

// A change that command 5 has already announced is not sent twice. After command 5 sent
// "netchange", the next command 4 only uses up the mark and returns 0; a second command 4 sends
// again.
int velmora_baresip_exec_network_changed(struct velmora_baresip *engine,
					 struct velmora_baresip_command *)
{
	if (engine->netchange_sent) {
		engine->netchange_sent = 0;
		return 0;
	}
	if (!engine->ua)
		return VELMORA_ENOENT;
	return send_netchange();
}

int velmora_baresip_exec_update_network_path(struct velmora_baresip *engine,
					     struct velmora_baresip_command *record)
{
	const bool available = record->flag_a;
	const bool changed = record->flag_b;
	// Availability is passed on even when the path did not change, hence before the early return.
	velmora_baresip_cleanup_path_available(engine, available);
	if (!changed)
		return 0;
	// A new change makes an older mark stale. It is cleared before the returns below, so that with
	// no calls, or with the path down, the following command 4 does the sending.
	engine->netchange_sent = 0;
	if (!engine->calls)
		return 0;
	for (auto *entry = engine->calls; entry; entry = entry->next)
		entry->path_changed = 1;
	if (engine->ua && available) {
		const int err = send_netchange();
		// Set only after a successful send; after a failure command 4 still sends.
		engine->netchange_sent = err == 0;
		return err;
	}
	return 0;
}

int velmora_baresip_exec_clear_path_change(struct velmora_baresip *engine,
					   struct velmora_baresip_command *)
{
	velmora_baresip_cleanup_flush(engine);
	engine->netchange_sent = 0;
	clear_path_marks(engine);
	return 0;
}

// False tells the caller that the event is not about registration and nothing was reported. The
// engine's state is updated before the callback runs.
bool velmora_baresip_registration_event(struct velmora_baresip *engine, int type, const std::string &text)
{
	int state;
	const char *cause = nullptr;
	switch (type) {
	case ua::EVENT_REGISTERING:
		state = VELMORA_REG_REGISTERING;
		break;
	case ua::EVENT_REGISTER_OK:
		state = VELMORA_REG_REGISTERED;
		engine->flow_lost = 0;
		break;
	case ua::EVENT_REGISTER_FAIL:
		state = VELMORA_REG_ERROR;
		cause = "register-failed";
		// Only these two texts mean that the connection was lost. Other failures leave the mark as
		// it was, and the reported cause is the same for all.
		if (text == "flow" || text == "transport")
			engine->flow_lost = 1;
		break;
	case ua::EVENT_UNREGISTERING:
		state = VELMORA_REG_DISCONNECTED;
		engine->flow_lost = 0;
		break;
	default:
		return false;
	}
	if (engine->on_registration_event)
		engine->on_registration_event(engine->callback_context, state, cause);
	return true;
}
