// Closes the registration flow's connection when libre can no longer frame what arrives on it.
//
// libre 1.1 frames the messages of a TLS connection itself. When the bytes waiting on it cannot
// start a message (a start line it does not parse, such as a response without a reason phrase;
// a body left over by a Content-Length of 0 or too small; a length beyond what it would ever
// buffer), it keeps them and waits for more, so nothing on the connection is read again until
// the flow's keep-alive gives up, about 85 s later: the requests of the proxy meanwhile are
// lost. The guard looks at the unread bytes of the flow's connection right after libre has
// read what arrived on it (a receive helper of the connection tells when bytes arrive) and
// shuts the connection down at the first such error; libre then closes it, and the
// registration makes a new flow. An idle flow costs the guard nothing.
#pragma once

#include "engine/ua/libre.h"

#include <cstddef>
#include <cstdint>

namespace velmora::ua {

// The unread bytes of a connection can never become a SIP message.
bool sip_stream_misframed(const uint8_t *data, std::size_t size);

class FlowGuard {
public:
    FlowGuard();
    ~FlowGuard();
    FlowGuard(const FlowGuard &) = delete;
    FlowGuard &operator=(const FlowGuard &) = delete;

    // Watches the TLS connection that `msg` (a response of the flow's peer) came over, in
    // place of any other; nothing when the connection is not one of `sip`'s as this libre
    // lays it out.
    void watch(const struct sip_msg *msg, struct sip *sip);
    void stop();
    bool watching() const { return conn_ != nullptr; }

private:
    static bool receiveHelper(int *err, struct mbuf *mb, bool *estab, void *arg);
    static void checkHandler(void *arg);
    void check();

    void *conn_ = nullptr;  // libre's struct sip_conn, referenced
    // our receive helper on the connection's TCP connection, referenced once more than libre
    // does, so that it outlives the connection (whose end releases libre's reference)
    struct tcp_helper *helper_ = nullptr;
    struct tmr timer_{};  // the check right after libre has read what arrived
};

}  // namespace velmora::ua
