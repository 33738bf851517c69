/*
 * Holds the settings of one SIP account. alloc() parses the address and is the way to get an
 * object; a setter that refuses its argument leaves the earlier value in place. The parsed URIs
 * are slices of text buffers that the account owns, so a URI is valid only as long as its text.
 * Devices and codecs are looked up in the media registry when they are set, so they must be
 * registered by then.
 */
#include "engine/ua/account.h"

#include "engine/engine_errno.h"
#include "engine/ua/media_registry.h"

#include <cstring>
#include <strings.h>

namespace velmora::ua {

namespace {

std::string str(const struct pl &p)
{
    return p.p ? std::string(p.p, p.l) : std::string();
}

// The value of the URI's "transport" parameter, or "".
std::string transport_of(const struct uri &uri)
{
    static const struct pl name = PL("transport");
    struct pl value;
    if (uri_param_get(&uri.params, &name, &value))
        return std::string();
    return str(value);
}

}  // namespace

int Account::alloc(std::unique_ptr<Account> *out, const char *aor)
{
    if (!out || !aor || !*aor)
        return VELMORA_EINVAL;
    std::unique_ptr<Account> acc(new Account());
    if (str_dup(&acc->buf_, aor))
        return VELMORA_ENOMEM;
    struct pl text;
    pl_set_str(&text, acc->buf_);
    if (sip_addr_decode(&acc->addr_, &text))
        return VELMORA_EINVAL;
    const struct uri &uri = acc->addr_.uri;
    if (pl_strcasecmp(&uri.scheme, "sip") || !pl_isset(&uri.user) || !pl_isset(&uri.host))
        return VELMORA_EINVAL;
    // An address without a transport parameter passes, one with transport=udp does not.
    // set_outbound() is stricter and requires the parameter.
    const std::string transport = transport_of(uri);
    if (!transport.empty() && strcasecmp(transport.c_str(), "tls") != 0)
        return VELMORA_EPROTONOSUPPORT;
    *out = std::move(acc);
    return 0;
}

Account::~Account()
{
    wipePassword();
    mem_deref(outboundBuf_);
    mem_deref(buf_);
}

void Account::wipePassword()
{
    // clear() alone may leave the characters in memory, and a plain memset before it could be
    // optimised away.
    if (!authPass_.empty())
        explicit_bzero(authPass_.data(), authPass_.size());
    authPass_.clear();
}

std::string Account::user() const
{
    return str(addr_.uri.user);
}

std::string Account::host() const
{
    return str(addr_.uri.host);
}

std::string Account::aor() const
{
    std::string text = "sip:" + user() + "@";
    // The parsed host carries no brackets, so an IPv6 address gets them back; otherwise its colons
    // would run into the port. Port 0 is left out, while host pbx with port 5061 ends in
    // "@pbx:5061".
    const bool v6 = addr_.uri.af == AF_INET6;
    text += v6 ? "[" + host() + "]" : host();
    if (addr_.uri.port)
        text += ":" + std::to_string(addr_.uri.port);
    return text;
}

int Account::set_auth_user(const char *user)
{
    if (!user)
        return VELMORA_EINVAL;
    authUser_ = user;
    return 0;
}

int Account::set_auth_pass(const char *pass)
{
    if (!pass)
        return VELMORA_EINVAL;
    // Comes before the assignment, which may free the old storage with the password still in it.
    wipePassword();
    authPass_ = pass;
    return 0;
}

int Account::set_outbound(const char *uri, unsigned index)
{
    if (!uri || index != 0)
        return VELMORA_EINVAL;
    char *copy = nullptr;
    if (str_dup(&copy, uri))
        return VELMORA_ENOMEM;
    struct pl text;
    pl_set_str(&text, copy);
    struct uri decoded;
    if (uri_decode(&decoded, &text) || pl_strcasecmp(&decoded.scheme, "sip") ||
        !pl_isset(&decoded.host)) {
        mem_deref(copy);
        return VELMORA_EINVAL;
    }
    if (strcasecmp(transport_of(decoded).c_str(), "tls") != 0) {
        mem_deref(copy);
        return VELMORA_EPROTONOSUPPORT;
    }
    // The old text goes only now that the new one has passed every check; parts taken earlier from
    // outboundUri() must not be used after this.
    mem_deref(outboundBuf_);
    outboundBuf_ = copy;
    outboundUri_ = decoded;
    outbound_ = uri;
    return 0;
}

int Account::set_sipnat(const char *mode)
{
    if (!mode)
        return VELMORA_EINVAL;
    if (*mode && std::strcmp(mode, "outbound") != 0)
        return VELMORA_ENOTSUP;
    sipnat_ = mode;
    return 0;
}

bool header_text_valid(const char *text)
{
    if (!text)
        return false;
    std::size_t n = 0;
    for (const char *p = text; *p; ++p, ++n) {
        // As a signed char, bytes from 0x80 up would be negative and fail the test; as unsigned,
        // UTF-8 names pass. n counts the bytes before this one, so 256 bytes are accepted and the
        // 257th is refused.
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7f || n >= kHeaderTextMax)
            return false;
    }
    return true;
}

std::string quoted_string_escape(const std::string &text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // The backslash is escaped too, or one at the end of the text would escape the closing
        // quote.
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}

int Account::set_display_name(const char *name)
{
    if (!header_text_valid(name))
        return VELMORA_EINVAL;
    displayName_ = name;
    return 0;
}

int Account::set_regint(uint32_t seconds)
{
    // There is no range check: 0 is stored like any other value.
    regint_ = seconds;
    return 0;
}

int Account::set_dtmfmode(int mode)
{
    if (mode != 0 && mode != 1)
        return VELMORA_EINVAL;
    dtmfmode_ = mode;
    return 0;
}

int Account::set_ausrc_dev(const char *device)
{
    if (!device)
        return VELMORA_EINVAL;
    if (!media_has_source(device))
        return VELMORA_ENOENT;
    ausrcDev_ = device;
    return 0;
}

int Account::set_auplay_dev(const char *device)
{
    if (!device)
        return VELMORA_EINVAL;
    if (!media_has_player(device))
        return VELMORA_ENOENT;
    auplayDev_ = device;
    return 0;
}

int Account::set_audio_codecs(const char *codecs)
{
    if (!codecs || !*codecs)
        return VELMORA_EINVAL;
    std::vector<std::string> list;
    std::string all(codecs);
    // The bound includes all.size(), so a trailing comma produces an empty last entry that is
    // looked up too. For "opus/48000/2,PCMA/8000/1", 24 characters long, pos goes 0, 13, 25 and
    // the loop ends.
    for (std::size_t pos = 0; pos <= all.size();) {
        std::size_t comma = all.find(',', pos);
        if (comma == std::string::npos)
            comma = all.size();
        const std::string entry = all.substr(pos, comma - pos);
        if (!media_find_codec(entry))
            return VELMORA_ENOENT;
        list.push_back(entry);
        pos = comma + 1;
    }
    audioCodecs_ = std::move(list);
    return 0;
}

int Account::set_call_transfer(bool allowed)
{
    callTransfer_ = allowed;
    return 0;
}

}  // namespace velmora::ua
