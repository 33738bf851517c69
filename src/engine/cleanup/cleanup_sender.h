// The retained-dialog cleanup sender: dialogs of calls that ended after a network change are
// kept for up to 60 s and ended with one in-dialog BYE at a time over a fresh connection while
// the network path is usable, until the far end confirms (2xx or 481), refuses for good, or the
// limits run out: at most 8 dialogs, 4 BYEs and 2 re-authentications each.
//
// Single-threaded: the engine calls all of this on the SIP thread, where its timers and the
// request layer's responses arrive too. The timers come from the engine's Clock; a timer's
// handler may destroy the timer (an entry that ends is freed from its own timer).
//
// Log lines (category "telephony"): "sip.cleanup.<event> result=<int> sends=<unsigned>" with
// the events "retained" (0, 0), "submit" (the start's result, sends counting this one),
// "response" (final status), "transport-error" (engine error number), "exhausted" (0) and
// "own-bye-answered" (the status that the call's own BYE got before any BYE of ours went) and
// "own-cancel-answered" (the final status of the INVITE of a cancelled call, likewise).
// The call code writes "end-capture" and "early-capture" with velmora_cleanup_log (result, 0).
#pragma once

#include "engine/cleanup/cleanup_request_layer.h"
#include "engine/cleanup/sip_digest_auth.h"
#include "engine/engine_clock.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace velmora::engine {

inline constexpr std::size_t kCleanupMaxEntries = 8;
inline constexpr std::uint64_t kCleanupRetentionMs = 60000;
inline constexpr std::uint32_t kCleanupMaxSends = 4;
inline constexpr std::uint32_t kCleanupMaxAuthAttempts = 2;
inline constexpr std::uint64_t kCleanupRetryMs = 2000;
inline constexpr std::uint64_t kCleanupResponseWaitMs = 7000;

// Levels of the "velmora-cleanup: " debug lines. The engine prints only errors, so none of
// these reaches its debug output; the handler lets tests and diagnostics see them.
enum class CleanupDebugLevel { Notice, Warning };
using CleanupDebugHandler = std::function<void(CleanupDebugLevel level, std::string_view line)>;

struct CleanupEntry;

// The sender's state; one inside the engine context.
struct CleanupState {
    explicit CleanupState(Clock &clock) : clock(clock) {}
    ~CleanupState();  // flushes
    CleanupState(const CleanupState &) = delete;
    CleanupState &operator=(const CleanupState &) = delete;

    Clock &clock;
    std::vector<std::shared_ptr<CleanupEntry>> entries;  // in order of retention
    bool path_available = false;  // set only by velmora_cleanup_set_path_available
    CleanupDebugHandler debug;    // receives the debug lines; empty: they are dropped
};

// One retained dialog.
struct CleanupEntry : std::enable_shared_from_this<CleanupEntry> {
    ~CleanupEntry();  // cancels the timer and abandons a BYE in flight

    std::unique_ptr<Timer> timer;  // drives velmora_cleanup_send
    CleanupState *owner = nullptr;
    std::shared_ptr<CleanupRequestLayer> sip;
    CleanupDialog dialog;  // our copy; its CSeq counts up with every BYE
    std::shared_ptr<SipDigestAuth> auth;
    std::unique_ptr<CleanupRequest> request;  // the BYE in flight, or completed and not yet released
    std::uint64_t expires = 0;                // on the clock: retention time + 60000
    std::uint32_t sends = 0;                  // BYEs submitted so far
    std::uint32_t auth_attempts = 0;          // 401/407 challenges answered so far
    bool done = false;                        // a terminal outcome was reached
    bool responded = false;                   // the latest BYE got a final response or an error
};

// Keeps the dialog for cleanup and schedules its first BYE after `firstDelayMs` (0: the next
// timer pass; a hang-up gives the call's own BYE that long to be answered).
// 0; VELMORA_EINVAL (a missing argument or a dialog that velmora_cleanup_check_dialog refuses);
// VELMORA_EALREADY (a dialog with the same Call-ID and tags is kept already); VELMORA_ENOSPC
// (8 dialogs are kept); VELMORA_ENOMEM.
int velmora_cleanup_retain(CleanupState *state, std::shared_ptr<CleanupRequestLayer> sip,
                           const CleanupDialog &dialog, std::shared_ptr<SipDigestAuth> auth,
                           std::uint64_t firstDelayMs = 0);

// The call's own BYE with CSeq `cseq` in dialog `callId` was answered with `status` (2xx, or
// 481: the far end knows the dialog no more): an entry for it that sent nothing yet is dropped.
// True when one was.
bool velmora_cleanup_own_bye_answered(CleanupState *state, std::string_view callId, std::uint32_t cseq,
                                      std::uint16_t status);

// The call's INVITE with CSeq `cseq` in dialog `callId` got the final answer `status` (300 or
// more: the CANCEL of an attempt that was given up reached the far end): an entry for its
// early dialog that sent nothing yet is dropped. True when one was.
bool velmora_cleanup_own_cancel_answered(CleanupState *state, std::string_view callId, std::uint32_t cseq,
                                         std::uint16_t status);

// How long a hang-up's own BYE, or the CANCEL of a call given up while being set up, has before
// the sender sends a BYE of its own.
inline constexpr std::uint64_t kCleanupOwnByeWaitMs = 4000;

// Tells the sender whether the network path is usable (from the network-path command). On a
// change every entry is rescheduled at once; going down abandons every BYE in flight.
void velmora_cleanup_set_path_available(CleanupState *state, bool available);

// Drops every entry without sending anything more.
void velmora_cleanup_flush(CleanupState *state);

// Arms the entry's timer at min(delay, time left before it expires).
void velmora_cleanup_schedule(CleanupEntry &entry, std::uint64_t delayMs);

// The timer's handler: ends an exhausted entry, abandons an unanswered BYE, waits while the
// path is down, or submits the next BYE.
void velmora_cleanup_send(CleanupEntry &entry);

// The request layer's handler for the latest BYE of the entry.
void velmora_cleanup_handle_response(int error, const CleanupResponse *response, CleanupEntry &entry);

// Writes "sip.cleanup.<event> result=<result> sends=<sends>" through the engine's log sink.
void velmora_cleanup_log(std::string_view event, int result, std::uint32_t sends);

}  // namespace velmora::engine
