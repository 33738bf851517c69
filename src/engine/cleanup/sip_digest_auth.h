// SIP digest authentication (MD5, qop "auth" or none): the credentials of one account, the
// challenges answered so far (one per realm), and the Authorization / Proxy-Authorization
// headers for the next request. Runs on the SIP thread; not thread-safe.
//
// The password never leaves this object except into the MD5 context; every copy of it and of
// the password-equivalent HA1 is wiped when no longer needed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::engine {

// The fields of one digest computation.
struct SipDigestInput {
    std::string_view username;
    std::string_view realm;
    std::string_view password;
    std::string_view method;
    std::string_view uri;
    std::string_view nonce;
    std::string_view cnonce;  // with qop "auth" only
    std::uint32_t nc = 0;     // with qop "auth" only
    bool qopAuth = false;     // false: the form without qop
};

// The request-digest as 32 lower-case hexadecimal digits:
// MD5(HA1 ":" nonce ":" nc ":" cnonce ":" "auth" ":" HA2) with qop, MD5(HA1 ":" nonce ":" HA2)
// without, where HA1 = MD5(username ":" realm ":" password) and HA2 = MD5(method ":" uri).
std::string sipDigestResponse(const SipDigestInput &input);

class SipDigestAuth {
public:
    // Eight random bytes per request, written as the 16-digit hexadecimal cnonce.
    using CnonceSource = std::function<std::uint64_t()>;

    // Copies the credentials. Without a cnonce source the cnonce comes from OpenSSL's CSPRNG.
    SipDigestAuth(std::string_view username, std::string_view password, CnonceSource cnonce = {});
    ~SipDigestAuth();
    SipDigestAuth(const SipDigestAuth &) = delete;
    SipDigestAuth &operator=(const SipDigestAuth &) = delete;

    // Takes the challenges of a 401 or 407 response: the values of its WWW-Authenticate and
    // Proxy-Authenticate headers, one challenge per value. Challenges that cannot be answered
    // (another scheme, an algorithm other than MD5, a qop list without "auth") are skipped.
    // A new realm is added; a known realm is renewed only when the challenge says stale=true.
    // Returns 0 when at least one challenge was taken; VELMORA_EAUTH when a known realm is
    // challenged again without stale=true (the credentials were refused; that realm is dropped);
    // VELMORA_EBADMSG when no challenge is present or a malformed one is all there is;
    // VELMORA_ENOSYS when none can be answered.
    int authenticate(const std::vector<std::string> &wwwAuthenticate,
                     const std::vector<std::string> &proxyAuthenticate);

    // Appends one credentials header line (ending in CRLF) per realm for a request with this
    // method and request URI, and counts the nonce use. Nothing when no realm was challenged.
    // VELMORA_EINVAL when the user name, method or URI holds a control character.
    int encode(std::string &out, std::string_view method, std::string_view uri);

    std::size_t realmCount() const { return realms_.size(); }

private:
    struct Realm {
        std::string realm;
        std::string nonce;
        std::string opaque;
        bool hasOpaque = false;
        bool qopAuth = false;
        bool proxy = false;  // answered in Proxy-Authorization
        std::uint32_t nc = 1;
    };

    int take(const std::vector<std::string> &values, bool proxy, std::vector<std::string> &seen,
             bool &taken, bool &malformed);

    std::string username_;
    std::string password_;
    CnonceSource cnonce_;
    std::vector<Realm> realms_;
};

}  // namespace velmora::engine
