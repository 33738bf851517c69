// Fuzz target: every service body the API client decodes (the strict reader and the records).
#include "api/models/account.h"
#include "api/models/call_note.h"
#include "api/models/call_tasks.h"
#include "api/models/caller_context.h"
#include "api/models/directory.h"
#include "api/models/history.h"
#include "api/models/json.h"
#include "api/models/mobile_session.h"
#include "api/models/presence.h"
#include "api/models/realtime_ticket.h"
#include "api/models/sip_credentials.h"

#include "fuzz_support.h"

#include <cstddef>
#include <cstdint>

using namespace velmora;
using namespace velmora::api;

// The body must first parse as JSON, so the typed decoders run only on input that json::parse
// accepts. A DecodeError counts as a normal refusal, while other exceptions escape and are
// reported as crashes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray body = fuzz::bytes(data, size);
    if (!fuzz::attempt([&] { json::parse(body); }))
        return 0;
    // Each type makes its own attempt on the same body, so a refusal by one does not keep the next
    // from running. Types that can be encoded and compared are also read back, and a difference
    // traps.
    fuzz::decodes<EmptyResponse, APIMessage, MobileContext, PushTokenResponse, PresenceResponse, SIPResponse,
                  AuthResponse, MobileSession, ContactsResponse, DirectoryResponse, HistoryResponse, TagsResponse,
                  CallNoteResponse, CallSpecificNotesResponse, NumberCallContext, ContactResponse,
                  IncomingRealtimeTicket, MacDeskResponse, CallTaskResult, CallTaskCreated,
                  std::vector<CallNoteDraft>>(body);
    return 0;
}
