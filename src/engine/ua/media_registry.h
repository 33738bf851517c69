// What the media modules provide: codecs, audio sources and players, audio filters. Account
// settings are checked against it; the call media code looks its parts up here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velmora::ua {

struct AudioCodec {
    std::string name;   // "PCMA"
    std::uint32_t srate;
    std::uint8_t channels;
    std::string pt;     // static payload type, e.g. "8"
};

struct MediaRegistry {
    std::vector<AudioCodec> codecs;
    std::vector<std::string> sources;  // audio source drivers
    std::vector<std::string> players;  // audio player drivers
    std::vector<std::string> filters;  // audio filters, in processing order
};

MediaRegistry &media_registry();

// The codec named by "NAME/SRATE/CHANNELS" (SRATE and CHANNELS optional), or nullptr.
const AudioCodec *media_find_codec(const std::string &spec);
// True when "DRIVER,DEVICE" names a registered source (or player).
bool media_has_source(const std::string &device);
bool media_has_player(const std::string &device);

}  // namespace velmora::ua
