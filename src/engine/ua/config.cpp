/*
 * Builds the user agent's configuration text and parses such text into the one current record.
 * config_build_text writes the built-in table into a caller's buffer; conf_configure_buf runs text
 * through libre's parser, copies the known keys into entries and derives the typed fields from
 * those, with fallbacks for absent keys. The record lives in g_config, so a pointer from
 * conf_config() is valid only until the next successful conf_configure_buf or conf_close.
 */
#include "engine/ua/config.h"

#include "engine/engine_errno.h"
#include "engine/ua/libre.h"

#include <cstdio>
#include <memory>
#include <string_view>

namespace velmora::ua {

namespace {

// The built-in text: key and value, in this order, nothing else.
constexpr const char *kCaFileKey = "sip_cafile";
// A null value marks the slot that config_build_text fills with the caller's CA path; the other
// entries are written as they stand.
constexpr std::pair<const char *, const char *> kBuiltIn[] = {
    {"sip_transports", "tls"},
    {"sip_trans_def", "tls"},
    {kCaFileKey, nullptr},
    {"sip_verify_server", "yes"},
    {"filter_registrar", "tls"},
    {"call_max_calls", "4"},
    {"call_hold_other_calls", "no"},
    {"call_accept", "yes"},
    {"audio_player", "audiounit,default"},
    {"audio_source", "audiounit,default"},
    {"audio_alert", "audiounit,default"},
    {"ausrc_format", "s16"},
    {"auplay_format", "s16"},
    {"auenc_format", "s16"},
    {"audec_format", "s16"},
    {"audio_buffer", "20-160"},
    {"audio_telev_pt", "101"},
    {"audio_jitter_buffer_type", "adaptive"},
    {"audio_jitter_buffer_ms", "40-200"},
};

// Keys the user agent reads: the built-in ones and those its modules look for.
constexpr const char *kKnownKeys[] = {
    "sip_transports", "sip_trans_def", "sip_cafile", "sip_verify_server", "filter_registrar",
    "call_max_calls", "call_hold_other_calls", "call_accept", "audio_player", "audio_source",
    "audio_alert", "ausrc_format", "auplay_format", "auenc_format", "audec_format",
    "audio_buffer", "audio_telev_pt", "audio_jitter_buffer_type", "audio_jitter_buffer_ms",
    "netroam_interval", "sip_listen", "net_interface",
};

std::unique_ptr<Config> g_config;

// The whole rest of the line after `key` and its separator: libre's parser ends a value at the
// first space or tab, which would cut a path such as "/home/a b/ca.pem" short.
std::string line_value(const char *text, std::size_t length, const char *key)
{
    const std::string_view all(text, length);
    const std::string_view k(key);
    // Splits at CR or LF alike; for "\r\n" the pass between the two sees an empty line, which
    // matches no key.
    for (std::size_t pos = 0; pos < all.size();) {
        std::size_t end = all.find_first_of("\r\n", pos);
        if (end == std::string_view::npos)
            end = all.size();
        std::string_view line = all.substr(pos, end - pos);
        const std::size_t lead = line.find_first_not_of(" \t");
        if (lead != std::string_view::npos)
            line.remove_prefix(lead);
        // A blank must follow the key, so a longer key that merely starts with it does not match.
        // For "sip_cafile\t/a b" ten characters go, the tab is skipped and "/a b" is returned;
        // trailing blanks are kept too.
        if (line.size() > k.size() && line.substr(0, k.size()) == k &&
            (line[k.size()] == '\t' || line[k.size()] == ' ')) {
            line.remove_prefix(k.size());
            const std::size_t start = line.find_first_not_of(" \t");
            return start == std::string_view::npos ? std::string() : std::string(line.substr(start));
        }
        pos = end + 1;
    }
    return std::string();
}

// The fallback is for absent keys only: a key present with an empty value gives an empty string.
std::string value(const Config &c, const char *key, const char *fallback)
{
    const std::string *v = c.find(key);
    return v ? *v : std::string(fallback);
}

// Only these three spellings, in lower case, mean true; another value, the empty one included, is
// false even where the fallback is true.
bool yes(const Config &c, const char *key, bool fallback)
{
    const std::string *v = c.find(key);
    if (!v)
        return fallback;
    return *v == "yes" || *v == "true" || *v == "1";
}

// Here an empty value counts as absent, unlike in value() and yes().
unsigned number(const Config &c, const char *key, unsigned fallback)
{
    const std::string *v = c.find(key);
    if (!v || v->empty())
        return fallback;
    struct pl p;
    pl_set_str(&p, v->c_str());
    return pl_u32(&p);
}

}  // namespace

const std::string *Config::find(const std::string &key) const
{
    for (const auto &[k, v] : entries) {
        if (k == key)
            return &v;
    }
    return nullptr;
}

int config_build_text(const char *caFile, char *buf, std::size_t size, std::size_t *length)
{
    if (!caFile || !buf || !size)
        return VELMORA_EINVAL;
    std::size_t used = 0;
    for (const auto &[key, fixed] : kBuiltIn) {
        const char *v = fixed ? fixed : caFile;
        const int n = std::snprintf(buf + used, size - used, "%s\t%s\n", key, v);
        if (n < 0)
            return VELMORA_EIO;
        // snprintf reports the length without the terminator, so equality already means a cut
        // line. "sip_transports\ttls\n" is 19 characters: it fits with 20 bytes left and fails
        // with 19. Past this check used stays below size, so size - used cannot wrap.
        if (static_cast<std::size_t>(n) >= size - used)
            return VELMORA_ENAMETOOLONG;
        used += static_cast<std::size_t>(n);
    }
    if (length)
        *length = used;
    return 0;
}

int conf_configure_buf(const char *text, std::size_t length)
{
    struct conf *conf = nullptr;
    int err = conf_alloc_buf(&conf, reinterpret_cast<const uint8_t *>(text), length);
    if (err)
        return velmora_errno_from_native(err);
    auto config = std::make_unique<Config>();
    // Walks the fixed key list rather than the text, so a key that is not listed is dropped; a new
    // one has to be added to kKnownKeys before find() can see it.
    for (const char *key : kKnownKeys) {
        struct pl v;
        if (0 != conf_get(conf, key, &v))
            continue;
        if (std::string_view(key) == kCaFileKey)
            config->entries.emplace_back(key, line_value(text, length, key));
        else
            config->entries.emplace_back(key, std::string(v.p, v.l));
    }
    // The values found point into conf's own buffer, so it may go only now that they have been
    // copied.
    mem_deref(conf);

    Config &c = *config;
    c.sip.transports = value(c, "sip_transports", "tls");
    c.sip.transDef = value(c, "sip_trans_def", "tls");
    c.sip.cafile = value(c, kCaFileKey, "");
    c.sip.verifyServer = yes(c, "sip_verify_server", true);
    c.filterRegistrar = value(c, "filter_registrar", "");
    c.callMaxCalls = number(c, "call_max_calls", 4);
    c.callHoldOtherCalls = yes(c, "call_hold_other_calls", false);
    c.callAccept = yes(c, "call_accept", true);
    c.audioPlayer = value(c, "audio_player", "");
    c.audioSource = value(c, "audio_source", "");
    c.audioAlert = value(c, "audio_alert", "");
    c.ausrcFormat = value(c, "ausrc_format", "s16");
    c.auplayFormat = value(c, "auplay_format", "s16");
    c.auencFormat = value(c, "auenc_format", "s16");
    c.audecFormat = value(c, "audec_format", "s16");
    c.audioBuffer = value(c, "audio_buffer", "");
    c.audioTelevPt = number(c, "audio_telev_pt", 101);
    c.jitterBufferType = value(c, "audio_jitter_buffer_type", "");
    c.jitterBufferMs = value(c, "audio_jitter_buffer_ms", "");
    // Installed only once complete: a failed parse has returned earlier and left the previous
    // record in place. Replacing frees the old record with whatever was written into it since,
    // such as sip.uuid.
    g_config = std::move(config);
    return 0;
}

Config *conf_config()
{
    return g_config.get();
}

void conf_close()
{
    g_config.reset();
}

}  // namespace velmora::ua
