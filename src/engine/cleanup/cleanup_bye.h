// The cleanup BYE: its text built from a captured dialog, and its start over a fresh
// connection of the request layer.
#pragma once

#include "engine/cleanup/cleanup_request_layer.h"
#include "engine/cleanup/sip_digest_auth.h"

#include <cstdint>
#include <memory>
#include <string_view>

namespace velmora::engine {

// 0 when the dialog can be ended with a BYE: Call-ID, both tags, the local and remote URI and
// the remote target present, and nothing that could break out of its header (tags are
// tokens; Call-ID and URIs are visible ASCII; URIs hold no '<' or '>'). Else VELMORA_EINVAL.
int velmora_cleanup_check_dialog(const CleanupDialog &dialog);

// Builds the BYE of the dialog with this CSeq number and these credentials header lines
// (each ending in CRLF, or empty). The header block is, in this order: "Max-Forwards: 70",
// the credentials, one Route per route-set entry, To, From, Call-ID, CSeq, "Content-Length: 0"
// and the empty line. Pure; 0 or VELMORA_EINVAL for a dialog that fails the check above.
int velmora_cleanup_build_bye(const CleanupDialog &dialog, std::uint32_t cseq, std::string_view credentials,
                              CleanupBye &out);

// Starts the dialog's BYE through the request layer: credentials from `auth` (may be null) for
// method "BYE" and the remote target, the dialog's next local CSeq (then counted up), and the
// handler for its responses. VELMORA_EINVAL when `request` already holds a BYE, without a
// request layer, or for a dialog that fails the check; VELMORA_ENOMEM; an error of the
// credentials; else the result of CleanupRequestLayer::sendByeFresh.
int velmora_sip_bye_fresh(std::unique_ptr<CleanupRequest> &request, CleanupRequestLayer *sip,
                          CleanupDialog &dialog, SipDigestAuth *auth, CleanupResponseHandler handler);

}  // namespace velmora::engine
