/*
 * Sends a REFER within a dialog and turns what comes back into one final outcome. NOTIFY bodies
 * and the end of the subscription both lead to finish(), which keeps the first result and arms a
 * zero-delay timer; the timer then calls the outcome handler from the event loop. Destroying the
 * transfer before that cancels the report, and the handler is not called.
 */
#include "engine/ua/call_transfer.h"

#include "engine/engine_errno.h"
#include "engine/ua/credentials.h"

#include <cstring>

namespace velmora::ua {

namespace {

// RFC 3261 hnv-unreserved and unreserved characters stay as they are.
bool header_value_char(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::strchr("-_.!~*'()[]/?:+$", c) != nullptr;
}

std::string escape_header_value(const std::string &text)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        // The test for zero comes first because strchr() would match its own terminator and let a
        // NUL through unescaped.
        if (c && header_value_char(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // The loop variable is unsigned, so bytes from 0x80 up still give an index of 0 to 15.
            // For ';' (0x3B) the result is "%3B".
            out += kHex[c >> 4];
            out += kHex[c & 0xf];
        }
    }
    return out;
}

}  // namespace

std::string call_transfer_replaces_uri(const std::string &uri, const std::string &callId,
                                       const std::string &remoteTag, const std::string &localTag)
{
    // The separators ';' and '=' inside the value are written already encoded, as they belong to
    // the Replaces value and not to the URI. Call-ID "a1@h" with remote tag "r" and local tag "t"
    // appends "?Replaces=a1%40h%3Bto-tag%3Dr%3Bfrom-tag%3Dt".
    return uri + "?Replaces=" + escape_header_value(callId) + "%3Bto-tag%3D" + escape_header_value(remoteTag) +
           "%3Bfrom-tag%3D" + escape_header_value(localTag);
}

int CallTransfer::refer(std::unique_ptr<CallTransfer> *out, struct sipevent_sock *sock,
                        struct sip_dialog *dialog, const char *cuser, Credentials *credentials,
                        const std::string &referTo, OutcomeHandler outcome)
{
    if (!out || !sock || !dialog || !cuser || referTo.empty() ||
        referTo.find_first_of("<>\r\n") != std::string::npos)
        return VELMORA_EINVAL;
    std::unique_ptr<CallTransfer> transfer(new CallTransfer());
    // Comes before anything that can fail, because the destructor cancels this timer on the error
    // path too.
    tmr_init(&transfer->report_);
    transfer->outcome_ = std::move(outcome);
    const int err = sipevent_drefer(&transfer->sub_, sock, dialog, cuser, credentials_auth_handler, credentials,
                                    true, &CallTransfer::notifyHandler, &CallTransfer::closeHandler,
                                    transfer.get(), "Refer-To: <%s>\r\n", referTo.c_str());
    if (err) {
        transfer->sub_ = static_cast<struct sipsub *>(mem_deref(transfer->sub_));
        return velmora_errno_from_native(err);
    }
    *out = std::move(transfer);
    return 0;
}

CallTransfer::~CallTransfer()
{
    tmr_cancel(&report_);
    // a subscription still running is ended towards the peer by the library
    mem_deref(sub_);
}

void CallTransfer::finish(bool succeeded, uint16_t status, const std::string &reason)
{
    // The first outcome wins. After a "200" sipfrag the subscription normally closes as well, and
    // closeHandler() would otherwise turn the success into a failure.
    if (finished_)
        return;
    finished_ = true;
    succeeded_ = succeeded;
    status_ = status;
    reason_ = reason;
    tmr_start(&report_, 0, &CallTransfer::reportHandler, this);
}

void CallTransfer::reportHandler(void *arg)
{
    auto *self = static_cast<CallTransfer *>(arg);
    // the handler may free this transfer
    const OutcomeHandler outcome = self->outcome_;
    // Copied to locals along with the handler, since `reason` is passed by reference and must stay
    // valid if the handler deletes the transfer.
    const bool succeeded = self->succeeded_;
    const uint16_t status = self->status_;
    const std::string reason = self->reason_;
    if (outcome)
        outcome(succeeded, status, reason);
}

void CallTransfer::notifyHandler(struct sip *sip, const struct sip_msg *msg, void *arg)
{
    auto *self = static_cast<CallTransfer *>(arg);
    struct pl code, reason;
    if (!msg->mb ||
        re_regex(reinterpret_cast<const char *>(mbuf_buf(msg->mb)), mbuf_get_left(msg->mb),
                 "SIP/2.0 [0-9]+ [^\r\n]*", &code, &reason)) {
        (void)sip_reply(sip, msg, 400, "Bad sipfrag");
        return;
    }
    (void)sip_reply(sip, msg, 200, "OK");
    const uint32_t status = pl_u32(&code);
    // Provisional lines such as "SIP/2.0 180 Ringing" are only acknowledged and the wait goes on.
    // "200 OK" ends it as a success, "486 Busy Here" as a failure. The reason is copied because it
    // points into the message buffer.
    if (status >= 200)
        self->finish(status < 300, static_cast<uint16_t>(status), std::string(reason.p, reason.l));
}

void CallTransfer::closeHandler(int err, const struct sip_msg *msg, const struct sipevent_substate *, void *arg)
{
    auto *self = static_cast<CallTransfer *>(arg);
    // A final response of 300 or more means the REFER itself was refused, so its own status and
    // reason are reported; the other endings report status 0.
    if (!err && msg && !msg->req && msg->scode >= 300) {
        self->finish(false, msg->scode, std::string(msg->reason.p, msg->reason.l));
        return;
    }
    // ended without a final status of the new call: the transfer did not happen
    self->finish(false, 0, err ? std::string(std::strerror(err)) : std::string("subscription ended"));
}

}  // namespace velmora::ua
