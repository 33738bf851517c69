// Events of the user agent, delivered on the SIP thread to the registered handlers.
#pragma once

#include <string>

namespace velmora::ua {

class UserAgent;
class Call;

// Event numbers; the engine's event handler switches on them.
enum EventType : int {
    EVENT_REGISTERING = 0,
    EVENT_REGISTER_OK = 1,
    EVENT_REGISTER_FAIL = 2,
    EVENT_UNREGISTERING = 3,
    EVENT_CALL_INCOMING = 10,
    EVENT_CALL_OUTGOING = 11,
    EVENT_CALL_RINGING = 12,
    EVENT_CALL_PROGRESS = 13,
    EVENT_CALL_ANSWERED = 14,
    EVENT_CALL_ESTABLISHED = 15,
    EVENT_CALL_CLOSED = 16,
    EVENT_CALL_TRANSFER = 17,
    EVENT_CALL_REDIRECT = 18,
    EVENT_CALL_TRANSFER_FAILED = 19,
    EVENT_CALL_DTMF_START = 20,
    EVENT_CALL_DTMF_END = 21,
    EVENT_CALL_RTPESTAB = 22,
    EVENT_CALL_RTCP = 23,
    EVENT_CALL_MENC = 24,
    EVENT_VU_TX = 25,
    EVENT_VU_RX = 26,
    EVENT_AUDIO_ERROR = 27,
    EVENT_CALL_LOCAL_SDP = 28,
    EVENT_CALL_REMOTE_SDP = 29,
    EVENT_CALL_HOLD = 30,
    EVENT_CALL_RESUME = 31,
    EVENT_REFER = 32,
    EVENT_MODULE = 33,
    EVENT_CALL_OFFER_REFUSED = 34,
};

struct Event {
    int type = 0;
    UserAgent *ua = nullptr;
    Call *call = nullptr;
    std::string text;  // e.g. "offer"/"answer" for SDP events, the module's message
};

using EventHandler = void (*)(int type, const Event &event, void *arg);

// Registers a handler; EALREADY when it is registered already.
int bevent_register(EventHandler handler, void *arg);
void bevent_unregister(EventHandler handler);
// Delivers an event to every handler, in registration order.
void bevent_emit(int type, UserAgent *ua, Call *call, const std::string &text = std::string());
// A module's event ("module", message, detail).
void bevent_module(const char *module, const char *message, const std::string &detail);

}  // namespace velmora::ua
