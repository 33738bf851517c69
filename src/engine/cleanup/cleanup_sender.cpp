/*
 * Sends BYEs for each kept dialog until a final outcome, driven by one timer per entry.
 * velmora_cleanup_retain adds an entry and arms its timer, the timer runs velmora_cleanup_send,
 * and the result goes to velmora_cleanup_handle_response, which finishes the entry, arms the timer
 * again or ignores a provisional answer. The list in CleanupState holds the lasting reference to
 * an entry, while timers and request handlers hold weak ones, so taking an entry off the list ends
 * its work. An entry points back to its state without owning it, so the state has to outlive its
 * entries.
 */
#include "engine/cleanup/cleanup_sender.h"

#include "engine/cleanup/cleanup_bye.h"
#include "engine/engine_errno.h"
#include "engine/engine_log.h"

#include <algorithm>
#include <new>
#include <string>

namespace velmora::engine {

namespace {

constexpr std::string_view kLogCategory = "telephony";

std::uint64_t timeLeft(const CleanupEntry &entry)
{
    const std::uint64_t now = entry.owner->clock.nowMs();
    // The comparison keeps the unsigned subtraction from wrapping: with expires at 60000 and the
    // clock at 60001 the result is 0, not a huge delay.
    return entry.expires > now ? entry.expires - now : 0;
}

void debugLine(const CleanupEntry &entry, CleanupDebugLevel level, const std::string &line)
{
    if (entry.owner->debug)
        entry.owner->debug(level, line);
}

// Marks the entry done and takes it out of the list; the caller holds a reference, so the
// entry is freed when that goes.
void finish(CleanupEntry &entry)
{
    entry.done = true;
    auto &entries = entry.owner->entries;
    auto it = std::find_if(entries.begin(), entries.end(), [&](const auto &e) { return e.get() == &entry; });
    if (it != entries.end())
        entries.erase(it);
}

bool sameDialog(const CleanupDialog &a, const CleanupDialog &b)
{
    return a.callId == b.callId && a.localTag == b.localTag && a.remoteTag == b.remoteTag;
}

}  // namespace

CleanupState::~CleanupState() { velmora_cleanup_flush(this); }

CleanupEntry::~CleanupEntry()
{
    if (timer)
        timer->cancel();
    request.reset();
}

void velmora_cleanup_log(std::string_view event, int result, std::uint32_t sends)
{
    std::string line = "sip.cleanup.";
    line += event;
    line += " result=" + std::to_string(result) + " sends=" + std::to_string(sends);
    logWrite(kLogCategory, line);
}

void velmora_cleanup_schedule(CleanupEntry &entry, std::uint64_t delayMs)
{
    // The entry owns the timer, so a strong reference in the handler would form a cycle and keep
    // the entry alive after it left the list.
    std::weak_ptr<CleanupEntry> weak = entry.weak_from_this();
    // The cap brings an expiring entry back in time: a 2000 ms retry with 500 ms left is armed for
    // 500 ms.
    entry.timer->start(std::min(delayMs, timeLeft(entry)), [weak] {
        if (auto alive = weak.lock())
            velmora_cleanup_send(*alive);
    });
}

void velmora_cleanup_send(CleanupEntry &entry)
{
    // finish() drops the list's reference, so this one keeps the entry valid until the function
    // returns.
    const std::shared_ptr<CleanupEntry> keep = entry.shared_from_this();
    // The last BYE also gets its full wait before this ends the entry. With the path up and no
    // answers, BYEs go at about 0, 9, 18 and 27 s (7 s of waiting and a 2 s pause each), and the
    // entry is exhausted at 34 s.
    if (timeLeft(entry) == 0 || entry.sends >= kCleanupMaxSends) {
        velmora_cleanup_log("exhausted", 0, entry.sends);
        debugLine(entry, CleanupDebugLevel::Warning, "velmora-cleanup: exhausted without remote confirmation\n");
        finish(entry);
        return;
    }
    // The wait for this BYE ran out. The next timer pass finds no request and submits a new one.
    if (entry.request && !entry.responded) {
        entry.request.reset();
        velmora_cleanup_schedule(entry, kCleanupRetryMs);
        return;
    }
    // The entry sleeps until it expires, without using up a send;
    // velmora_cleanup_set_path_available wakes it when the path returns.
    if (!entry.owner->path_available) {
        velmora_cleanup_schedule(entry, timeLeft(entry));
        return;
    }
    entry.request.reset();
    entry.sends += 1;
    entry.responded = false;
    std::weak_ptr<CleanupEntry> weak = keep;
    // Ties a response to its BYE: a late answer to the first one finds sends at 2 and is ignored.
    const std::uint32_t attempt = entry.sends;
    auto handler = [weak, attempt](int error, const CleanupResponse *response) {
        auto alive = weak.lock();
        if (!alive || alive->done || alive->responded || alive->sends != attempt)
            return;
        velmora_cleanup_handle_response(error, response, *alive);
    };
    const int result =
        velmora_sip_bye_fresh(entry.request, entry.sip.get(), entry.dialog, entry.auth.get(), std::move(handler));
    velmora_cleanup_log("submit", result, entry.sends);
    // If the handler already ran during the submission, the entry is finished or has its next step
    // armed, and arming the timer here would override that. A failed submission still counts as a
    // send.
    if (!entry.done && !entry.responded)
        velmora_cleanup_schedule(entry, result ? kCleanupRetryMs : kCleanupResponseWaitMs);
}

void velmora_cleanup_handle_response(int error, const CleanupResponse *response, CleanupEntry &entry)
{
    // A provisional answer leaves the request and the running timer alone, so it does not extend
    // the 7 s wait.
    if (!error && response && response->status < 200)
        return;
    const std::shared_ptr<CleanupEntry> keep = entry.shared_from_this();
    // The request is complete; released on return, since the response may live inside it.
    const std::unique_ptr<CleanupRequest> completed = std::move(entry.request);
    entry.responded = true;
    if (error)
        velmora_cleanup_log("transport-error", error, entry.sends);
    else
        velmora_cleanup_log("response", response ? response->status : 0, entry.sends);
    if (error || !response) {
        velmora_cleanup_schedule(entry, kCleanupRetryMs);
        return;
    }
    const unsigned status = response->status;
    if ((status >= 200 && status <= 299) || status == 481) {
        debugLine(entry, CleanupDebugLevel::Notice,
                  "velmora-cleanup: terminal response " + std::to_string(status) + "\n");
        finish(entry);
    } else if (status == 401 || status == 407) {
        // Counted before the check, so the first two challenges may be answered and a third ends
        // the entry without calling authenticate(). The next BYE still needs a free send.
        entry.auth_attempts += 1;
        if (entry.auth_attempts <= kCleanupMaxAuthAttempts && entry.auth &&
            entry.auth->authenticate(response->wwwAuthenticate, response->proxyAuthenticate) == 0) {
            velmora_cleanup_schedule(entry, 0);
        } else {
            debugLine(entry, CleanupDebugLevel::Warning, "velmora-cleanup: authentication rejected\n");
            finish(entry);
        }
    } else if (status >= 400 && status <= 499 && status != 408) {
        debugLine(entry, CleanupDebugLevel::Warning,
                  "velmora-cleanup: terminal rejection " + std::to_string(status) + "\n");
        finish(entry);
    } else {
        // 408, 3xx, 5xx and above: try again shortly.
        velmora_cleanup_schedule(entry, kCleanupRetryMs);
    }
}

namespace {

// Drops the entry of dialog `callId` whose call's last request had CSeq `cseq`, when it sent
// nothing yet; logs `event` with `status`.
bool drop_unsent(CleanupState *state, std::string_view callId, std::uint32_t cseq, const char *event,
                 std::uint16_t status)
{
    if (!state)
        return false;
    for (auto it = state->entries.begin(); it != state->entries.end(); ++it) {
        const CleanupEntry &entry = **it;
        // An own request with CSeq 7 matches an entry whose nextLocalCseq is 8. Once the entry has
        // sent a BYE, the outcome of that BYE decides instead.
        if (entry.sends != 0 || entry.dialog.callId != callId || entry.dialog.nextLocalCseq != cseq + 1)
            continue;
        const std::shared_ptr<CleanupEntry> gone = *it;
        state->entries.erase(it);
        velmora_cleanup_log(event, status, 0);
        return true;
    }
    return false;
}

}  // namespace

int velmora_cleanup_retain(CleanupState *state, std::shared_ptr<CleanupRequestLayer> sip,
                           const CleanupDialog &dialog, std::shared_ptr<SipDigestAuth> auth,
                           std::uint64_t firstDelayMs)
{
    if (!state || !sip || !auth || velmora_cleanup_check_dialog(dialog) != 0)
        return VELMORA_EINVAL;
    // Checked before the limit, so a duplicate is reported as such even when the list is full.
    for (const auto &entry : state->entries)
        if (sameDialog(entry->dialog, dialog))
            return VELMORA_EALREADY;
    if (state->entries.size() >= kCleanupMaxEntries)
        return VELMORA_ENOSPC;
    std::shared_ptr<CleanupEntry> entry;
    try {
        entry = std::make_shared<CleanupEntry>();
        entry->timer = state->clock.makeTimer();
        entry->owner = state;
        entry->sip = std::move(sip);
        entry->dialog = dialog;
        entry->auth = std::move(auth);
        entry->expires = state->clock.nowMs() + kCleanupRetentionMs;
        // Added last, so an allocation that fails in this block leaves the list as it was.
        state->entries.push_back(entry);
    } catch (const std::bad_alloc &) {
        return VELMORA_ENOMEM;
    }
    velmora_cleanup_log("retained", 0, 0);
    velmora_cleanup_schedule(*entry, firstDelayMs);
    return 0;
}

bool velmora_cleanup_own_bye_answered(CleanupState *state, std::string_view callId, std::uint32_t cseq,
                                      std::uint16_t status)
{
    // Other answers, such as 503, keep the entry, and its BYE goes out when the first delay is
    // over.
    if (!((status >= 200 && status < 300) || status == 481))
        return false;
    return drop_unsent(state, callId, cseq, "own-bye-answered", status);
}

bool velmora_cleanup_own_cancel_answered(CleanupState *state, std::string_view callId, std::uint32_t cseq,
                                         std::uint16_t status)
{
    // A 2xx means that the INVITE was accepted despite the CANCEL, so the dialog exists and still
    // needs a BYE.
    if (status < 300)
        return false;
    return drop_unsent(state, callId, cseq, "own-cancel-answered", status);
}

void velmora_cleanup_set_path_available(CleanupState *state, bool available)
{
    // Rescheduling on a repeated report would make velmora_cleanup_send abandon a BYE that is
    // still within its wait.
    if (!state || state->path_available == available)
        return;
    state->path_available = available;
    const auto entries = state->entries;
    for (const auto &entry : entries) {
        if (entry->done)
            continue;
        if (!available)
            entry->request.reset();
        velmora_cleanup_schedule(*entry, 0);
    }
}

void velmora_cleanup_flush(CleanupState *state)
{
    if (!state)
        return;
    // The state's list is emptied before the entries are destroyed, so their destructors never run
    // against a half-cleared list.
    auto entries = std::move(state->entries);
    state->entries.clear();
    entries.clear();
}

}  // namespace velmora::engine
