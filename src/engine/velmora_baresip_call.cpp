/* Call entries, the correlation of incoming INVITEs, the offer and its claim (command 7), and
 * the ending of calls. */
#include "engine/velmora_baresip_context.h"

#include "engine/cleanup/cleanup_sender.h"
#include "engine/ua/account.h"
#include "engine/ua/call.h"
#include "engine/ua/log.h"
#include "engine/ua/user_agent.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

namespace ua = velmora::ua;

namespace {

constexpr uint64_t kClaimTimeoutMs = 12000;
constexpr size_t kTokenMax = 256;
constexpr size_t kAccountPartMax = 256;
constexpr size_t kNumberMax = 64;
constexpr const char kLinkedIdHeader[] = "X-Velmora-Linked-ID";

}  // namespace

// Run once for each header, gathering the outcome in the reader. A second linked-id header sets
// bad even if its value equals the first, and bad is never cleared, so the order of headers does
// not matter. The result is always 0; callers look at found and bad.
int velmora_baresip_read_linked_id(const std::string &name, const std::string &value,
				   struct velmora_baresip_linked_id_reader *reader)
{
	// Room for 256 characters and the closing zero, which the copy below relies on.
	static_assert(sizeof(reader->value) == kTokenMax + 1);
	if (name.size() != sizeof(kLinkedIdHeader) - 1 || strcasecmp(name.c_str(), kLinkedIdHeader) != 0)
		return 0;
	if (reader->found) {
		reader->bad = true;
	} else if (!value.empty() && value.size() <= kTokenMax && value.find('\0') == std::string::npos) {
		// The length and zero-byte tests above make this copy fit and keep the C string equal to
		// the full header value.
		std::memcpy(reader->value, value.data(), value.size());
		reader->value[value.size()] = '\0';
		reader->found = true;
	} else {
		reader->bad = true;
	}
	return 0;
}

namespace {

/* "+" and digits, or digits only, 1 to 64 characters; else "". */
std::string caller_number(const struct pl &user)
{
	if (!user.p || user.l == 0 || user.l > kNumberMax)
		return std::string();
	// A lone "+" leaves no digits and gives "". An empty result is no error: a call from "alice"
	// is still offered, with an empty number.
	size_t i = user.p[0] == '+' ? 1 : 0;
	if (i == user.l)
		return std::string();
	for (; i < user.l; ++i) {
		if (user.p[i] < '0' || user.p[i] > '9')
			return std::string();
	}
	return std::string(user.p, user.l);
}

// Placed calls may have no linked id, so entries without one are passed over.
struct velmora_baresip_call *find_by_linked_id(struct velmora_baresip *engine, const char *linked_id)
{
	if (!linked_id || !*linked_id)
		return nullptr;
	for (auto *entry = engine->calls; entry; entry = entry->next) {
		if (entry->linked_id && std::strcmp(entry->linked_id, linked_id) == 0)
			return entry;
	}
	return nullptr;
}

void hangup_call(ua::Call *call, uint16_t status, const char *reason)
{
	call->ua().hangup(call, status, reason);
}

}  // namespace

// Fires when an offer was not claimed within 12 seconds. It holds the entry as a bare pointer, so
// whoever frees the entry must cancel the timer first.
void velmora_baresip_invite_timeout(void *arg)
{
	auto *entry = static_cast<struct velmora_baresip_call *>(arg);
	struct velmora_baresip *engine = entry->engine_context;
	// A claimed entry is no longer the timer's business and its call goes on.
	if (entry->call_id && !entry->awaiting_claim)
		return;
	/* CALL_CLOSED comes from inside: the end is reported under the offered id, and the entry
	 * is freed there */
	const uint64_t generation = entry->generation;
	hangup_call(entry->call, 480, "Temporarily Unavailable");
	// The old pointer may be dangling by now, so the entry is looked up by its number and freed
	// only if the hang-up left it in the list.
	if (struct velmora_baresip_call *left = velmora_baresip_call_of_generation(engine, generation))
		velmora_baresip_call_free(engine, left);
}

namespace {

// Null stands both for null text and for no memory; callers here pass real text, so they may read
// it as ENOMEM.
char *copy_text(const char *text)
{
	return text ? strdup(text) : nullptr;
}

}  // namespace

// Accepts 1 to 256 printable ASCII characters without blanks. Zero means valid, so a plain test of
// the result is true for a bad token.
int velmora_baresip_valid_token(const char *text)
{
	if (!text)
		return VELMORA_EINVAL;
	const size_t n = std::strlen(text);
	if (n < 1 || n > kTokenMax)
		return VELMORA_EINVAL;
	for (size_t i = 0; i < n; ++i) {
		const unsigned char c = static_cast<unsigned char>(text[i]);
		if (c < 33 || c > 126)
			return VELMORA_EINVAL;
	}
	return 0;
}

void velmora_baresip_log_capture(const char *word, int result)
{
	velmora::engine::velmora_cleanup_log(word, result, 0);
}

struct velmora_baresip_call *velmora_baresip_call_new(struct velmora_baresip *engine)
{
	auto *entry = static_cast<struct velmora_baresip_call *>(std::calloc(1, sizeof(struct velmora_baresip_call)));
	if (!entry)
		return nullptr;
	entry->engine_context = engine;
	// A fresh number for each entry. Unlike an address, which the allocator may hand out again, it
	// tells a later entry from a freed one.
	entry->generation = ++engine->call_generation;
	tmr_init(&entry->invite_timer);
	tmr_init(&entry->end_timer);
	tmr_init(&entry->rtp_timer);
	// New entries go to the head, which gives the newest-first order that the ringback choice
	// depends on.
	entry->next = engine->calls;
	engine->calls = entry;
	// Linked and with its timers initialised, the entry can be undone by the ordinary free if
	// attaching fails.
	if (velmora_baresip_hold_attach(engine, entry)) {
		velmora_baresip_call_free(engine, entry);
		return nullptr;
	}
	return entry;
}

// Frees the entry only; it does not hang up, so a live call has to be ended through
// velmora_baresip_end_call. The entry leaves the list before its parts are released, so no lookup
// can return it half torn down.
void velmora_baresip_call_free(struct velmora_baresip *engine, struct velmora_baresip_call *entry)
{
	if (!entry)
		return;
	// Walking the links instead of the entries lets the head be removed like any other entry.
	for (auto **link = &engine->calls; *link; link = &(*link)->next) {
		if (*link == entry) {
			*link = entry->next;
			break;
		}
	}
	velmora_baresip_hold_detach(engine, entry);  /* releases the transition it owned */
	// All three timers are stopped before the memory goes, since a handler firing later would use
	// a freed entry.
	tmr_cancel(&entry->invite_timer);
	tmr_cancel(&entry->end_timer);
	tmr_cancel(&entry->rtp_timer);
	velmora_baresip_release_ringback(entry);
	std::free(entry->call_id);
	std::free(entry->linked_id);
	std::free(entry);
}

struct velmora_baresip_call *velmora_baresip_call_of_generation(struct velmora_baresip *engine, uint64_t generation)
{
	for (auto *e = engine->calls; e; e = e->next) {
		if (e->generation == generation)
			return e;
	}
	return nullptr;
}

struct velmora_baresip_call *velmora_baresip_find_call(struct velmora_baresip *engine, const char *call_id)
{
	if (!call_id)
		return nullptr;
	for (auto *entry = engine->calls; entry; entry = entry->next) {
		if (entry->call_id && std::strcmp(entry->call_id, call_id) == 0)
			return entry;
	}
	return nullptr;
}

namespace {

/* The end timer's handler. */
void end_failed_call(void *arg)
{
	auto *entry = static_cast<struct velmora_baresip_call *>(arg);
	const ua::Call *call = entry->call;
	// The timer runs after the reporter has returned, and the call may have ended by other means
	// in between.
	if (!call || call->terminated())
		return;
	// An incoming call we never answered still owes the peer a final answer, hence 500. Other
	// calls get status 0, the plain hang-up, which may also retain the dialog.
	const bool unanswered = !call->isOutgoing() && !call->answeredLocally();
	if (unanswered)
		velmora_baresip_end_call(entry->engine_context, entry, 500, "Server Error");
	else
		velmora_baresip_end_call(entry->engine_context, entry, 0, nullptr);
}

}  // namespace

// An entry without a call id is not reported, as the application has no name for it. A second
// failure before the end timer fires merely restarts that timer, so the call is still ended once.
void velmora_baresip_report(struct velmora_baresip *engine, struct velmora_baresip_call *entry, int state,
			    const char *cause)
{
	if (engine->on_call_event && entry->call_id)
		engine->on_call_event(engine->callback_context, entry->call_id, state, cause);
	/* Every failure goes through here, so here is where a failed call stops holding its
	 * dialog and its slot. The closing causes ("sip-*", "media-negotiation-failed",
	 * "transport-error") come after the session ended; command 12 and the hold machine end
	 * the call right after they report; "audio-error" leaves it up, and the timer ends it.
	 * Deferred, as the reporter may still be using the call and its media. */
	if (state == VELMORA_CALL_FAILED && entry->call && !entry->call->terminated())
		tmr_start(&entry->end_timer, 0, end_failed_call, entry);
}

// Callers must not touch the entry afterwards: it is freed on return, except when it had no call,
// where nothing happens.
void velmora_baresip_end_call(struct velmora_baresip *engine, struct velmora_baresip_call *entry, uint16_t status,
			      const char *reason)
{
	if (!entry->call)
		return;
	// The capture needs the live call, so it comes before the hang-up. It applies to plain
	// hang-ups after a path change, not to rejections with a status such as 486. Its failure is
	// only logged, and the call is ended regardless.
	if (status == 0 && entry->path_changed) {
		const int result = velmora_baresip_capture_dialog(engine, entry, false);
		velmora_baresip_log_capture("end-capture", result);
		if (result != 0 && result != VELMORA_EALREADY)
			ua::warning("remote-cleanup: no retained ended dialog (%d)\n", result);
	}
	/* CALL_CLOSED comes from inside and frees the entry */
	const uint64_t generation = entry->generation;
	hangup_call(entry->call, status, reason);
	if (struct velmora_baresip_call *left = velmora_baresip_call_of_generation(engine, generation))
		velmora_baresip_call_free(engine, left);
}

// On an error no offer has gone out, and velmora_baresip_correlate_invite ends the call with 480.
// On success the application knows the id but no incoming state is reported yet; the claim does
// that.
int velmora_baresip_offer_unclaimed_invite(struct velmora_baresip *engine, struct velmora_baresip_call *entry)
{
	// The lock covers only the copying of the handler, so the callback below runs without it.
	pthread_mutex_lock(&engine->context_lock);
	velmora_baresip_offer_h *offer = engine->on_incoming_offer;
	pthread_mutex_unlock(&engine->context_lock);

	const ua::Account &account = entry->call->ua().account();
	const std::string user = account.user();
	const std::string host = account.host();
	const std::string peer = entry->call->peerUri();
	if (!offer || user.empty() || host.empty() || peer.empty() || user.size() >= kAccountPartMax ||
	    host.size() >= kAccountPartMax)
		return VELMORA_EINVAL;
	struct pl text;
	// The decoded parts point into peer, which must stay alive until the number is copied out.
	pl_set_str(&text, peer.c_str());
	struct uri peer_uri;
	if (uri_decode(&peer_uri, &text))
		return VELMORA_EINVAL;
	const std::string number = caller_number(peer_uri.user);

	char id[40];
	const int n = std::snprintf(id, sizeof(id), "%08x-%04x-%04x-%04x-%08x%04x", rand_u32(), rand_u16(),
				    rand_u16(), rand_u16(), rand_u32(), rand_u16());
	// Groups of 8, 4, 4, 4 and 12 hex digits with four dashes make 32 + 4 = 36 characters.
	if (n != 36)
		return VELMORA_EIO;
	entry->call_id = strdup(id);
	if (!entry->call_id)
		return VELMORA_ENOMEM;
	// The mark and the timer are in place before the application hears of the call, so a claim
	// always finds a complete entry and can stop the timer.
	entry->awaiting_claim = 1;
	tmr_start(&entry->invite_timer, kClaimTimeoutMs, velmora_baresip_invite_timeout, entry);
	offer(engine->callback_context, entry->call_id, entry->linked_id, number.c_str(), user.c_str(), host.c_str());
	return 0;
}

// Takes a new incoming call to one of three ends: refused, offered to the application, or reported
// as incoming under an id already known.
void velmora_baresip_correlate_invite(struct velmora_baresip *engine, ua::Call *call)
{
	/* 1. exactly one valid linked id among the headers the account's filters admitted */
	struct velmora_baresip_linked_id_reader reader {};
	for (const auto &[name, value] : call->customHdrs())
		velmora_baresip_read_linked_id(name, value, &reader);
	// The reader has checked count and length; the token test adds the character range. A missing,
	// repeated or malformed id gets the same 403.
	if (!reader.found || reader.bad || velmora_baresip_valid_token(reader.value)) {
		hangup_call(call, 403, "Missing Correlation");
		return;
	}

	/* 2. the entry of this linked id, or a new one */
	struct velmora_baresip_call *entry = find_by_linked_id(engine, reader.value);
	const bool created = entry == nullptr;
	if (created && !(entry = velmora_baresip_call_new(engine))) {
		hangup_call(call, 500, "Server Error");
		return;
	}
	// The linked id is already bound to another call. The newcomer is refused and the first call
	// stays untouched.
	if (entry->call && entry->call != call) {
		hangup_call(call, 482, "Loop Detected");
		return;
	}

	/* 3. bind */
	if (!entry->linked_id && !(entry->linked_id = copy_text(reader.value))) {
		if (created)
			velmora_baresip_call_free(engine, entry);
		hangup_call(call, 500, "Server Error");
		return;
	}
	tmr_cancel(&entry->invite_timer);
	entry->call = call;

	// A new entry has no call id and must be offered; one that was named earlier skips the offer.
	if (!entry->call_id) {
		// Ending the call also frees the entry, so nothing may use it after this.
		if (velmora_baresip_offer_unclaimed_invite(engine, entry))
			velmora_baresip_end_call(engine, entry, 480, "Temporarily Unavailable");
		return;
	}
	velmora_baresip_report(engine, entry, VELMORA_CALL_INCOMING, nullptr);
}

// The entry may be known by either id. The tests run from the widest to the narrowest, and the
// claim counts only once both ids are stored.
int velmora_baresip_exec_claim_incoming(struct velmora_baresip *engine, struct velmora_baresip_command *record)
{
	const char *call_id = record->text[0];
	const char *linked_id = record->text[1];
	struct velmora_baresip_call *a = velmora_baresip_find_call(engine, call_id);
	struct velmora_baresip_call *b = find_by_linked_id(engine, linked_id);

	if (!engine->ua)
		return VELMORA_ENOENT;
	if (!call_id || !*call_id || velmora_baresip_valid_token(linked_id))
		return VELMORA_EINVAL;
	// The two ids name different entries, for instance a running call and a new offer; a claim
	// never merges them.
	if (a && b && a != b)
		return VELMORA_EEXIST;
	struct velmora_baresip_call *entry = b ? b : a;
	if (!entry)
		return VELMORA_ENOENT;
	/* a call we placed is never an offered INVITE */
	if (entry->call && entry->call->isOutgoing())
		return VELMORA_EEXIST;
	// Reached with a mismatch when only the call id matched an entry that belongs to another
	// linked id.
	if (entry->linked_id && std::strcmp(entry->linked_id, linked_id) != 0)
		return VELMORA_EEXIST;
	if (entry->call_id && std::strcmp(entry->call_id, call_id) != 0) {
		/* only the id made for the offer gives way, and only to the first claim (a call
		 * announced before its INVITE claims it under the id it was announced with) */
		if (!entry->awaiting_claim)
			return VELMORA_EEXIST;
		// Copied before the old id is freed, so running out of memory leaves the offer intact
		// under its first id.
		char *claimed = copy_text(call_id);
		if (!claimed)
			return VELMORA_ENOMEM;
		std::free(entry->call_id);
		entry->call_id = claimed;
	}
	if (!entry->call_id && !(entry->call_id = copy_text(call_id)))
		return VELMORA_ENOMEM;
	if (!entry->linked_id && !(entry->linked_id = copy_text(linked_id)))
		return VELMORA_ENOMEM;
	// Done after the last step that can fail: until then a failed claim leaves the offer and its
	// timer running. Repeating a successful claim with the same ids passes every test and reports
	// incoming again.
	entry->awaiting_claim = 0;
	tmr_cancel(&entry->invite_timer);
	velmora_baresip_report(engine, entry, VELMORA_CALL_INCOMING, nullptr);
	return 0;
}
