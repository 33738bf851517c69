// A transfer we asked the peer to make: an in-dialog REFER and the implicit subscription whose
// NOTIFYs report the progress of the peer's new call as "message/sipfrag" status lines. The
// outcome is final at the first sipfrag status of 200 or more (success below 300), when the
// REFER is refused, or when the subscription ends without a final status (a failure).
#pragma once

#include "engine/ua/libre.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace velmora::ua {

struct Credentials;

class CallTransfer {
public:
    // (succeeded, status, reason): reported once, from a timer of its own, never from inside a
    // SIP handler, so the receiver may free the transfer and its call.
    using OutcomeHandler = std::function<void(bool succeeded, uint16_t status, const std::string &reason)>;

    // Sends "REFER" in `dialog` with "Refer-To: <referTo>" (referTo holds no '<' or '>').
    static int refer(std::unique_ptr<CallTransfer> *out, struct sipevent_sock *sock,
                     struct sip_dialog *dialog, const char *cuser, Credentials *credentials,
                     const std::string &referTo, OutcomeHandler outcome);
    ~CallTransfer();
    CallTransfer(const CallTransfer &) = delete;
    CallTransfer &operator=(const CallTransfer &) = delete;

    // The subscription runs and no final outcome was reported.
    bool pending() const { return !finished_; }

private:
    CallTransfer() = default;
    void finish(bool succeeded, uint16_t status, const std::string &reason);
    static void notifyHandler(struct sip *sip, const struct sip_msg *msg, void *arg);
    static void closeHandler(int err, const struct sip_msg *msg, const struct sipevent_substate *substate,
                             void *arg);
    static void reportHandler(void *arg);

    struct sipsub *sub_ = nullptr;
    struct tmr report_{};
    OutcomeHandler outcome_;
    bool finished_ = false;
    bool succeeded_ = false;
    uint16_t status_ = 0;
    std::string reason_;
};

// "<uri>?Replaces=<call-id>%3Bto-tag%3D<remote tag>%3Bfrom-tag%3D<local tag>" for an attended
// transfer that replaces that dialog at the transfer target; every character a URI header
// value may not hold is percent-encoded.
std::string call_transfer_replaces_uri(const std::string &uri, const std::string &callId,
                                       const std::string &remoteTag, const std::string &localTag);

}  // namespace velmora::ua
