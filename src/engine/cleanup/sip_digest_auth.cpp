/*
 * Turns the digest challenges of a 401 or 407 into credentials for the requests that follow.
 * authenticate() runs the header values through parseChallenge and readOffer and keeps what it can
 * answer in realms_, one record per realm; encode() later writes a header line from each record,
 * with the hash from sipDigestResponse. The two share the nonce count of a realm: taking a
 * challenge sets it to 1, and a successful encode() raises it. Values are stored unescaped and
 * hashed in that form, and quoted() escapes them again for the header.
 */
#include "engine/cleanup/sip_digest_auth.h"

#include "engine/engine_errno.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <utility>

namespace velmora::engine {

namespace {

using Params = std::vector<std::pair<std::string, std::string>>;

// One Digest challenge as far as we can answer it.
struct Offer {
    std::string realm;
    std::string nonce;
    std::string opaque;
    // Tells an opaque that was sent empty, which is returned, from a missing one, which is left
    // out.
    bool hasOpaque = false;
    bool qopAuth = false;
    bool stale = false;
};

void wipe(std::string &text)
{
    // OPENSSL_cleanse is not optimised away, as a plain fill of memory about to be released could
    // be; clear() alone would leave the characters in the buffer.
    if (!text.empty())
        OPENSSL_cleanse(text.data(), text.size());
    text.clear();
}

// Tab is allowed as ordinary header white space. CR and LF count as controls because they would
// end a header line early. Bytes from 0x80 up pass, so UTF-8 text is accepted.
bool isControl(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; }

bool hasControl(std::string_view text)
{
    return std::any_of(text.begin(), text.end(), [](char c) { return isControl(static_cast<unsigned char>(c)); });
}

bool isSpace(char c) { return c == ' ' || c == '\t'; }

bool isTokenChar(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return c != '\0' && std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Converts ASCII letters only, so comparing protocol names does not depend on the locale.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool sameIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

// MD5 over a sequence of pieces, as 32 lower-case hexadecimal digits ("" when MD5 is unavailable).
class Md5 {
public:
    // A failure here or in add() keeps ok_ false, so the later steps are skipped and callers need
    // to check only the result of hex().
    Md5() : ctx_(EVP_MD_CTX_new()) { ok_ = ctx_ && EVP_DigestInit_ex(ctx_, EVP_md5(), nullptr) == 1; }
    ~Md5() { EVP_MD_CTX_free(ctx_); }
    Md5(const Md5 &) = delete;
    Md5 &operator=(const Md5 &) = delete;

    Md5 &add(std::string_view piece)
    {
        ok_ = ok_ && EVP_DigestUpdate(ctx_, piece.data(), piece.size()) == 1;
        return *this;
    }

    // Finalises the context, so an instance gives one digest and takes no more pieces afterwards.
    std::string hex()
    {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        ok_ = ok_ && EVP_DigestFinal_ex(ctx_, digest, &length) == 1 && length == 16;
        std::string out;
        if (ok_) {
            static constexpr char digits[] = "0123456789abcdef";
            out.reserve(32);
            for (unsigned int i = 0; i < length; ++i) {
                out.push_back(digits[digest[i] >> 4]);
                out.push_back(digits[digest[i] & 0x0f]);
            }
        }
        // The bytes may be those of HA1, which can stand in for the password within its realm.
        OPENSSL_cleanse(digest, sizeof digest);
        return out;
    }

private:
    EVP_MD_CTX *ctx_;
    bool ok_ = false;
};

std::string hexNumber(std::uint64_t value, int digits)
{
    // Room for the 16 digits of the largest 64-bit value and the terminator. The width is a
    // minimum: 1 with 8 digits gives 00000001.
    char text[17];
    std::snprintf(text, sizeof text, "%0*llx", digits, static_cast<unsigned long long>(value));
    return text;
}

// A quoted-string with '"' and '\' escaped; the caller has refused control characters.
std::string quoted(std::string_view value)
{
    std::string out;
    out.reserve(value.size() + 2);
    out.push_back('"');
    for (char c : value) {
        if (c == '"' || c == '\\')
            out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

std::uint64_t randomCnonce()
{
    std::uint64_t value = 0;
    if (RAND_bytes(reinterpret_cast<unsigned char *>(&value), sizeof value) == 1)
        return value;
    // Used when OpenSSL cannot supply random bytes; two draws fill the upper and the lower half of
    // the value.
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) ^ device();
}

// Splits `Digest name=value, name="quoted value", ...` into lower-case names and unescaped
// values. VELMORA_ENOSYS for another scheme, VELMORA_EBADMSG for anything malformed.
int parseChallenge(std::string_view text, Params &params)
{
    // One index moves forward through the text, shared by the lambdas and the loop. Digest
    // Realm="a\"b", qop=auth gives the pair realm and a"b, then the pair qop and auth.
    std::size_t i = 0;
    const std::size_t n = text.size();
    auto skipSpace = [&] {
        while (i < n && isSpace(text[i]))
            ++i;
    };
    auto token = [&] {
        const std::size_t start = i;
        while (i < n && isTokenChar(text[i]))
            ++i;
        return text.substr(start, i - start);
    };

    skipSpace();
    const std::string_view scheme = token();
    if (scheme.empty())
        return VELMORA_EBADMSG;
    // Another scheme, such as Basic, is told apart from broken text because authenticate() reports
    // the two differently.
    if (!sameIgnoringCase(scheme, "Digest"))
        return VELMORA_ENOSYS;
    if (i < n && !isSpace(text[i]))
        return VELMORA_EBADMSG;

    for (;;) {
        // Leading and repeated commas are skipped, so empty list elements do no harm.
        while (i < n && (isSpace(text[i]) || text[i] == ','))
            ++i;
        if (i == n)
            break;
        const std::string_view rawName = token();
        if (rawName.empty())
            return VELMORA_EBADMSG;
        skipSpace();
        // A second challenge in the same value fails here too: in Digest realm="a", Basic
        // realm="b" the word Basic is not followed by an equals sign.
        if (i == n || text[i] != '=')
            return VELMORA_EBADMSG;
        ++i;
        skipSpace();
        std::string value;
        if (i < n && text[i] == '"') {
            ++i;
            for (;;) {
                if (i == n)
                    return VELMORA_EBADMSG;
                char c = text[i++];
                if (c == '"')
                    break;
                if (c == '\\') {
                    if (i == n)
                        return VELMORA_EBADMSG;
                    c = text[i++];
                }
                // Tested after unescaping, so a backslash cannot carry a CR or LF into a value
                // that encode() writes to a header.
                if (isControl(static_cast<unsigned char>(c)))
                    return VELMORA_EBADMSG;
                value.push_back(c);
            }
        } else {
            // An unquoted value must have at least one character, whereas a quoted one may be
            // empty.
            const std::string_view plain = token();
            if (plain.empty())
                return VELMORA_EBADMSG;
            value.assign(plain);
        }
        std::string name;
        for (char c : rawName)
            name.push_back(lower(c));
        // A repeated name is refused rather than letting one of its values win. The name is
        // already in lower case, so Realm and realm clash.
        for (const auto &param : params)
            if (param.first == name)
                return VELMORA_EBADMSG;
        params.emplace_back(std::move(name), std::move(value));
        skipSpace();
        if (i < n && text[i] != ',')
            return VELMORA_EBADMSG;
    }
    return params.empty() ? VELMORA_EBADMSG : 0;
}

const std::string *find(const Params &params, std::string_view name)
{
    for (const auto &param : params)
        if (param.first == name)
            return &param.second;
    return nullptr;
}

// Reads what a challenge asks for. VELMORA_EBADMSG without realm or nonce, VELMORA_ENOSYS for
// an algorithm other than MD5 or a qop list without "auth".
int readOffer(const Params &params, Offer &offer)
{
    const std::string *realm = find(params, "realm");
    const std::string *nonce = find(params, "nonce");
    // An empty realm is accepted, since it can still be hashed and sent back, but an empty nonce
    // is not.
    if (!realm || !nonce || nonce->empty())
        return VELMORA_EBADMSG;
    // A challenge that names no algorithm is taken as MD5.
    if (const std::string *algorithm = find(params, "algorithm"); algorithm && !sameIgnoringCase(*algorithm, "MD5"))
        return VELMORA_ENOSYS;
    if (const std::string *qop = find(params, "qop")) {
        std::string_view list = *qop;
        while (!list.empty() && !offer.qopAuth) {
            // For the last item find() returns npos, which min() turns into the remaining length.
            // In "auth-int, auth" the first item does not match; the second does once its leading
            // space is trimmed. A qop list without auth is refused, while a missing qop selects
            // the form without it.
            const std::size_t comma = std::min(list.find(','), list.size());
            std::string_view item = list.substr(0, comma);
            while (!item.empty() && isSpace(item.front()))
                item.remove_prefix(1);
            while (!item.empty() && isSpace(item.back()))
                item.remove_suffix(1);
            offer.qopAuth = sameIgnoringCase(item, "auth");
            list.remove_prefix(std::min(comma + 1, list.size()));
        }
        if (!offer.qopAuth)
            return VELMORA_ENOSYS;
    }
    offer.realm = *realm;
    offer.nonce = *nonce;
    if (const std::string *opaque = find(params, "opaque")) {
        offer.opaque = *opaque;
        offer.hasOpaque = true;
    }
    if (const std::string *stale = find(params, "stale"))
        offer.stale = sameIgnoringCase(*stale, "true");
    return 0;
}

}  // namespace

std::string sipDigestResponse(const SipDigestInput &input)
{
    std::string ha1 = Md5().add(input.username).add(":").add(input.realm).add(":").add(input.password).hex();
    const std::string ha2 = Md5().add(input.method).add(":").add(input.uri).hex();
    std::string response;
    // An empty hash means that MD5 failed. Hashing on would give a well-formed but wrong response,
    // so the empty string is passed up and encode() returns VELMORA_EIO.
    if (!ha1.empty() && !ha2.empty()) {
        Md5 md5;
        md5.add(ha1).add(":").add(input.nonce).add(":");
        if (input.qopAuth)
            md5.add(hexNumber(input.nc, 8)).add(":").add(input.cnonce).add(":auth:");
        response = md5.add(ha2).hex();
    }
    wipe(ha1);
    return response;
}

SipDigestAuth::SipDigestAuth(std::string_view username, std::string_view password, CnonceSource cnonce)
    : username_(username), password_(password), cnonce_(cnonce ? std::move(cnonce) : CnonceSource(randomCnonce))
{
}

SipDigestAuth::~SipDigestAuth() { wipe(password_); }

// Handles the values of one header kind. Both calls for a response share seen, so a realm that
// appears in both kinds is taken once, from WWW-Authenticate, which comes first.
int SipDigestAuth::take(const std::vector<std::string> &values, bool proxy, std::vector<std::string> &seen,
                        bool &taken, bool &malformed)
{
    for (const std::string &value : values) {
        Params params;
        Offer offer;
        int err = parseChallenge(value, params);
        if (!err)
            err = readOffer(params, offer);
        if (err) {
            // Only broken text is remembered; a challenge that is merely unsupported leads to
            // VELMORA_ENOSYS when nothing else was taken.
            malformed = malformed || err == VELMORA_EBADMSG;
            continue;
        }
        // The first answerable challenge of a realm in one response counts.
        if (std::find(seen.begin(), seen.end(), offer.realm) != seen.end())
            continue;
        seen.push_back(offer.realm);
        auto known =
            std::find_if(realms_.begin(), realms_.end(), [&](const Realm &r) { return r.realm == offer.realm; });
        if (known == realms_.end()) {
            known = realms_.insert(realms_.end(), Realm{});
            known->realm = offer.realm;
        } else if (!offer.stale) {
            // Dropping the record lets a later challenge for this realm start afresh. The
            // remaining challenges of the response are not looked at.
            realms_.erase(known);
            return VELMORA_EAUTH;
        }
        known->nonce = std::move(offer.nonce);
        known->opaque = std::move(offer.opaque);
        known->hasOpaque = offer.hasOpaque;
        known->qopAuth = offer.qopAuth;
        known->proxy = proxy;
        // The count belongs to the nonce, so a new nonce starts again at 1.
        known->nc = 1;
        taken = true;
    }
    return 0;
}

int SipDigestAuth::authenticate(const std::vector<std::string> &wwwAuthenticate,
                                const std::vector<std::string> &proxyAuthenticate)
{
    std::vector<std::string> seen;
    bool taken = false;
    bool malformed = false;
    int err = take(wwwAuthenticate, false, seen, taken, malformed);
    if (!err)
        err = take(proxyAuthenticate, true, seen, taken, malformed);
    if (err)
        return err;
    // One challenge that was taken outweighs malformed or unsupported ones beside it.
    if (taken)
        return 0;
    if (malformed || (wwwAuthenticate.empty() && proxyAuthenticate.empty()))
        return VELMORA_EBADMSG;
    return VELMORA_ENOSYS;
}

int SipDigestAuth::encode(std::string &out, std::string_view method, std::string_view uri)
{
    if (realms_.empty())
        return 0;
    if (hasControl(username_) || hasControl(method) || hasControl(uri))
        return VELMORA_EINVAL;
    // Built apart from out and appended at the end, so a failure on a later realm leaves out and
    // the nonce counts unchanged.
    std::string lines;
    for (Realm &realm : realms_) {
        // The same text goes into the hash and the header, because the server repeats the
        // computation from what it receives.
        const std::string cnonce = realm.qopAuth ? hexNumber(cnonce_(), 16) : std::string();
        SipDigestInput input;
        input.username = username_;
        input.realm = realm.realm;
        input.password = password_;
        input.method = method;
        input.uri = uri;
        input.nonce = realm.nonce;
        input.cnonce = cnonce;
        input.nc = realm.nc;
        input.qopAuth = realm.qopAuth;
        const std::string response = sipDigestResponse(input);
        if (response.empty())
            return VELMORA_EIO;
        lines += realm.proxy ? "Proxy-Authorization" : "Authorization";
        lines += ": Digest username=" + quoted(username_);
        lines += ", realm=" + quoted(realm.realm);
        lines += ", nonce=" + quoted(realm.nonce);
        lines += ", uri=" + quoted(uri);
        if (realm.qopAuth)
            lines += ", qop=auth, nc=" + hexNumber(realm.nc, 8) + ", cnonce=\"" + cnonce + "\"";
        lines += ", response=\"" + response + "\"";
        if (realm.hasOpaque)
            lines += ", opaque=" + quoted(realm.opaque);
        lines += ", algorithm=MD5\r\n";
    }
    // Raised once all lines are complete: the first request on a nonce carries nc=00000001 and the
    // next 00000002. A server may take a repeated count for a replay.
    for (Realm &realm : realms_)
        ++realm.nc;
    out += lines;
    return 0;
}

}  // namespace velmora::engine
