// The request layer of the retained-dialog cleanup (contract in
// engine/cleanup/cleanup_request_layer.h): every BYE travels on a libre SIP stack of its own,
// allocated without a software string, with one TLS transport and a TLS context verified like
// the agent's (its CA file, the server host name or IP literal, SNI for names). The stack has
// no connection to reuse, so the BYE opens a new one from an ephemeral port to the next hop;
// its transport listens on an ephemeral port of its own (the BYE's Via) but the stack has no
// request handler, so nothing else travels on it; the agent's transport rebuild never sees
// it. The stack is closed when its owner releases the BYE, or `lifetimeMs` after the BYE was
// started, whatever passed over it (a BYE still running then fails with ETIMEDOUT).
//
// Responses are handed to the sender from a timer of the BYE's own, never from inside the
// stack, so that the sender may release the BYE (and the stack with it) in its handler.
//
// SIP thread only; reads the agent (uag()) when a BYE starts.
#pragma once

#include "engine/cleanup/cleanup_request_layer.h"

#include <cstdint>
#include <memory>

namespace velmora::ua {

class FreshByeLayer final : public engine::CleanupRequestLayer {
public:
    static constexpr std::uint64_t kLifetimeMs = 10000;

    explicit FreshByeLayer(std::uint64_t lifetimeMs = kLifetimeMs) : lifetimeMs_(lifetimeMs) {}

    // 0 with the BYE started; EIO without an agent; EINVAL without a server host, for a next
    // hop that is no SIP URI or a BYE without request URI; ENOMEM; errors of the stack.
    int sendByeFresh(const engine::CleanupBye &bye, engine::CleanupResponseHandler handler,
                     std::unique_ptr<engine::CleanupRequest> &request) override;

private:
    std::uint64_t lifetimeMs_;
};

}  // namespace velmora::ua
