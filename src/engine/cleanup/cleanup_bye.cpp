/*
 * Turns the captured state of an ended call into a BYE and hands it to the request layer. The
 * dialog is checked first, because its strings are pasted into header lines unescaped; then come
 * the optional credentials, the header text and finally the send. The dialog's CSeq is the only
 * state changed here, and it moves on only once the message has been built. Errors before the send
 * leave the dialog as it was.
 */
#include "engine/cleanup/cleanup_bye.h"

#include "engine/engine_errno.h"

#include <algorithm>
#include <new>
#include <string>

namespace velmora::engine {

namespace {

// Excludes space, CR and LF, and also bytes above 127, whether char is signed or not.
bool isVisible(char c) { return c >= 33 && c <= 126; }

bool visibleText(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), isVisible);
}

// RFC 3261 token characters: what a tag parameter may hold.
bool tokenText(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string_view("-.!%*_+`'~").find(c) != std::string_view::npos;
    });
}

// URIs are written between '<' and '>', so either character inside one would end it early or
// confuse its bounds.
bool uriText(std::string_view text)
{
    return visibleText(text) && text.find_first_of("<>") == std::string_view::npos;
}

}  // namespace

int velmora_cleanup_check_dialog(const CleanupDialog &dialog)
{
    // An empty route set passes, since std::all_of is true for an empty range; every other field
    // must be filled.
    const bool ok = visibleText(dialog.callId) && tokenText(dialog.localTag) && tokenText(dialog.remoteTag) &&
                    uriText(dialog.localUri) && uriText(dialog.remoteUri) && uriText(dialog.remoteTarget) &&
                    std::all_of(dialog.routeSet.begin(), dialog.routeSet.end(), [](const std::string &route) {
                        return uriText(route);
                    });
    return ok ? 0 : VELMORA_EINVAL;
}

int velmora_cleanup_build_bye(const CleanupDialog &dialog, std::uint32_t cseq, std::string_view credentials,
                              CleanupBye &out)
{
    if (int err = velmora_cleanup_check_dialog(dialog))
        return err;
    std::string headers;
    headers.reserve(1024);
    headers += "Max-Forwards: 70\r\n";
    headers += credentials;
    for (const std::string &route : dialog.routeSet)
        headers += "Route: <" + route + ">\r\n";
    headers += "To: <" + dialog.remoteUri + ">;tag=" + dialog.remoteTag + "\r\n";
    headers += "From: <" + dialog.localUri + ">;tag=" + dialog.localTag + "\r\n";
    headers += "Call-ID: " + dialog.callId + "\r\n";
    headers += "CSeq: " + std::to_string(cseq) + " BYE\r\n";
    headers += "Content-Length: 0\r\n\r\n";
    // `out` is written only after the check has passed and the text is complete, so a refused
    // dialog leaves it untouched.
    out.requestUri = dialog.remoteTarget;
    out.nextHop = dialog.routeSet.empty() ? dialog.remoteTarget : dialog.routeSet.front();
    out.headers = std::move(headers);
    return 0;
}

int velmora_sip_bye_fresh(std::unique_ptr<CleanupRequest> &request, CleanupRequestLayer *sip,
                          CleanupDialog &dialog, SipDigestAuth *auth, CleanupResponseHandler handler)
{
    if (request || !sip)
        return VELMORA_EINVAL;
    // Checked here as well as in the builder, so that no credentials are made for a dialog that
    // can't be sent.
    if (int err = velmora_cleanup_check_dialog(dialog))
        return err;
    CleanupBye bye;
    try {
        std::string credentials;
        if (auth) {
            if (int err = auth->encode(credentials, "BYE", dialog.remoteTarget))
                return err;
        }
        if (int err = velmora_cleanup_build_bye(dialog, dialog.nextLocalCseq, credentials, bye))
            return err;
    } catch (const std::bad_alloc &) {
        return VELMORA_ENOMEM;
    }
    // Counted up before the send, since the handler may run before `sendByeFresh` returns and must
    // already see the next number. With 5 stored, this BYE carries 5 and the dialog holds 6, even
    // when the send fails.
    ++dialog.nextLocalCseq;
    return sip->sendByeFresh(bye, std::move(handler), request);
}

}  // namespace velmora::engine
