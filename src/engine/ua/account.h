// The SIP account of a user agent: its own address and the settings it registers and calls
// with. The password is wiped when it is replaced and when the account goes.
#pragma once

#include "engine/ua/libre.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velmora::ua {

// The longest text of the account that goes into a header as it is (display name,
// authentication user), in bytes.
inline constexpr std::size_t kHeaderTextMax = 256;
// At most kHeaderTextMax bytes and no control character (below 0x20, or 0x7f): such a text
// cannot end a header line or start another one.
bool header_text_valid(const char *text);
// The text as the inside of a quoted-string: '"' and '\' written as quoted-pairs.
std::string quoted_string_escape(const std::string &text);

class Account {
public:
    // Parses the address of record ("<sip:user@domain;transport=tls>"); EINVAL when it is not
    // a SIP address with user and host, EPROTONOSUPPORT for a transport other than TLS.
    static int alloc(std::unique_ptr<Account> *out, const char *aor);
    ~Account();
    Account(const Account &) = delete;
    Account &operator=(const Account &) = delete;

    // The address's URI and its parts.
    const struct uri &luri() const { return addr_.uri; }
    std::string user() const;
    std::string host() const;
    // "sip:user@host[:port]", the address used in To and From.
    std::string aor() const;

    int set_auth_user(const char *user);
    int set_auth_pass(const char *pass);
    // Outbound proxy `index` (0 only): a SIP URI over TLS.
    int set_outbound(const char *uri, unsigned index);
    // "outbound" (flow keep-alive and instance id) or "" (none).
    int set_sipnat(const char *mode);
    // EINVAL for a name that header_text_valid() refuses.
    int set_display_name(const char *name);
    int set_regint(uint32_t seconds);
    // 0: RTP telephone events; 1: SIP INFO.
    int set_dtmfmode(int mode);
    int set_ausrc_dev(const char *device);
    int set_auplay_dev(const char *device);
    // Comma-separated "NAME/SRATE/CHANNELS" entries, each a registered codec.
    int set_audio_codecs(const char *codecs);
    int set_call_transfer(bool allowed);

    const std::string &authUser() const { return authUser_; }
    const std::string &authPass() const { return authPass_; }
    const std::string &outbound() const { return outbound_; }
    const struct uri &outboundUri() const { return outboundUri_; }
    const std::string &sipnat() const { return sipnat_; }
    const std::string &displayName() const { return displayName_; }
    // The display name as From and To carry it inside their quotes.
    std::string headerDisplayName() const { return quoted_string_escape(displayName_); }
    uint32_t regint() const { return regint_; }
    int dtmfmode() const { return dtmfmode_; }
    const std::string &ausrcDev() const { return ausrcDev_; }
    const std::string &auplayDev() const { return auplayDev_; }
    const std::vector<std::string> &audioCodecs() const { return audioCodecs_; }
    bool callTransfer() const { return callTransfer_; }

private:
    Account() = default;
    void wipePassword();

    char *buf_ = nullptr;  // the address text that addr_ points into
    struct sip_addr addr_{};
    std::string authUser_;
    std::string authPass_;
    std::string outbound_;
    char *outboundBuf_ = nullptr;
    struct uri outboundUri_{};
    std::string sipnat_;
    std::string displayName_;
    uint32_t regint_ = 3600;
    int dtmfmode_ = 0;
    std::string ausrcDev_;
    std::string auplayDev_;
    std::vector<std::string> audioCodecs_;
    bool callTransfer_ = false;
};

}  // namespace velmora::ua
