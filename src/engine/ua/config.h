// The user agent's configuration: the built-in text of the engine, read with libre's
// configuration parser into one record that the user agent's parts read.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace velmora::ua {

struct Config {
    // Every key that some part of the user agent reads, with its value, in the order of
    // the key table; keys absent from the text are absent here.
    std::vector<std::pair<std::string, std::string>> entries;

    struct Sip {
        std::string transports;  // "sip_transports"
        std::string transDef;    // "sip_trans_def"
        std::string cafile;      // "sip_cafile"
        bool verifyServer = true;
        char uuid[64] = {};      // instance identifier, written at start
    } sip;

    std::string filterRegistrar;   // "filter_registrar"
    unsigned callMaxCalls = 4;
    bool callHoldOtherCalls = false;
    bool callAccept = true;
    std::string audioPlayer, audioSource, audioAlert;
    std::string ausrcFormat, auplayFormat, auencFormat, audecFormat;
    std::string audioBuffer;
    unsigned audioTelevPt = 101;
    std::string jitterBufferType, jitterBufferMs;

    // The value of a key, or nullptr when the key is absent.
    const std::string *find(const std::string &key) const;
};

// Writes the engine's configuration text (one "key\tvalue\n" line per key) with `caFile` as
// "sip_cafile" into buf. ENAMETOOLONG (engine numbers) when it needs `size` bytes or more.
int config_build_text(const char *caFile, char *buf, std::size_t size, std::size_t *length);

// Parses the text with libre's configuration functions into the current configuration.
int conf_configure_buf(const char *text, std::size_t length);
// The current configuration, or nullptr before conf_configure_buf / after conf_close.
Config *conf_config();
void conf_close();

}  // namespace velmora::ua
