// What the cleanup sender hands to the SIP request layer and gets back from it: the captured
// dialog, the BYE ready to send, the responses, and the interface the user agent implements to
// send one BYE over a connection of its own.
//
// Everything here runs on the SIP thread.
//
// Implementing CleanupRequestLayer (one object per engine, shared by the retained dialogs):
//
//   sendByeFresh(bye, handler, request)
//     - Send the BYE on a SIP stack and a TLS connection of its own (a separate libre stack per
//       retained dialog): connect from an ephemeral local port to `bye.nextHop` (its host and
//       port, TLS whatever transport it names), verify the server certificate exactly like the
//       main connection (the engine's CA file, host-name check, SNI), never look up or reuse an
//       existing connection, and never let other traffic use this one. Close the connection 10 s
//       after it was opened, whatever passes over it (neither a received message nor a CRLF
//       keep-alive extends it); closing it fails the request with VELMORA_ETIMEDOUT if it is
//       still running.
//     - The message on the wire is "BYE " + bye.requestUri + " SIP/2.0\r\n", one Via header of
//       that connection (with a fresh branch and rport), then `bye.headers` byte for byte.
//       Add nothing else: no User-Agent, no Server, no Contact (allocate the stack without a
//       software string; libre's sip_request adds only the request line and the Via).
//       Run it as a client transaction (retransmissions and Timer F are the stack's business).
//     - Return 0 and store the in-flight handle in `request`, or return an engine error number
//       (VELMORA_E..., mapped with velmora_errno_from_native) and leave `request` empty; after a
//       non-zero return the handler is never called.
//     - Call `handler` on the SIP thread with (0, &response) for every response: any number of
//       provisional ones (1xx), then at most one final one (>= 200); or once with (error, nullptr)
//       when the transaction fails (connection refused or closed, TLS verification failed,
//       timeout), with an engine error number. After the final response or the error, never
//       again. The handler may run before sendByeFresh returns (for example when the connection
//       is refused at once); the sender copes with that.
//     - `response` is read only during the call and may live inside the request. The handler
//       destroys the handle before it returns, after its last read, for every final response and
//       error: do not touch the handle's state after calling the handler, or hold a reference of
//       your own across the call and close the stack later from a timer.
//
//   ~CleanupRequest()
//     - Before completion: abandon the BYE at once: drop the transaction without CANCEL, close
//       its connection and stack, and never call the handler again. After completion: only free
//       what is left. Never call the handler from the destructor.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velmora::engine {

// The state of one dialog captured when its call ended, as this side tracks it (libre 1.1
// gives no access to a dialog's tags, so the user agent keeps these itself).
//
// Filling it, for a call we placed (the remote tag arrived in a 1xx or the 2xx): Call-ID of the
// INVITE; local tag and URI from its From; remote URI from its To, remote tag from the
// response's To; remote target from the response's Contact; route set from the response's
// Record-Route in reverse order; next CSeq above the INVITE's and every later request of ours.
// For a call we answered: Call-ID of the INVITE; local URI from its To with the tag we gave;
// remote URI and tag from its From; remote target from its Contact; route set from its
// Record-Route in order; next CSeq above our last request in the dialog, or 1 when we sent none.
struct CleanupDialog {
    std::string callId;
    std::string localTag;      // our tag (From of our requests)
    std::string remoteTag;     // the peer's tag (To of our requests)
    std::string localUri;      // our URI in the dialog, without display name or tag
    std::string remoteUri;     // the peer's URI in the dialog, without display name or tag
    std::string remoteTarget;  // the peer's Contact URI: the Request-URI of in-dialog requests
    std::vector<std::string> routeSet;  // Route URIs in sending order (loose routers, ";lr" kept)
    std::uint32_t nextLocalCseq = 1;    // the CSeq number the next request of ours carries
};

// One BYE, built by velmora_cleanup_build_bye.
struct CleanupBye {
    std::string requestUri;  // the dialog's remote target
    std::string nextHop;     // where the connection goes: the first route, else the remote target
    std::string headers;     // the header block after the Via, ending with the empty line
};

// A response to a BYE, as much of it as the sender reads.
struct CleanupResponse {
    std::uint16_t status = 0;
    std::vector<std::string> wwwAuthenticate;    // values of the WWW-Authenticate headers
    std::vector<std::string> proxyAuthenticate;  // values of the Proxy-Authenticate headers
};

// A BYE in flight. Destroying it before completion abandons the BYE at once.
class CleanupRequest {
public:
    virtual ~CleanupRequest() = default;
};

// (error, response): (0, response) for each response, (engine error number, nullptr) for a
// failed transaction.
using CleanupResponseHandler = std::function<void(int error, const CleanupResponse *response)>;

class CleanupRequestLayer {
public:
    virtual ~CleanupRequestLayer() = default;
    // Sends the BYE over a fresh one-shot connection (see the top of this file).
    virtual int sendByeFresh(const CleanupBye &bye, CleanupResponseHandler handler,
                             std::unique_ptr<CleanupRequest> &request) = 0;
};

}  // namespace velmora::engine
