/*
 * Keeps one process-wide registry of codecs, audio drivers and filters, which the module init
 * functions here fill and their close functions empty again. Lookups search that registry by
 * driver name or codec spec, so their answers depend on the modules loaded at that moment. Loading
 * the audio driver also installs the factory that creates call media.
 */
#include "engine/ua/media_registry.h"

#include "engine/media/audiounit.h"
#include "engine/media/call_audio.h"
#include "engine/ua/call_media.h"
#include "engine/ua/config.h"
#include "engine/ua/module.h"

#include <algorithm>
#include <strings.h>

namespace velmora::ua {

namespace {

bool has_driver(const std::vector<std::string> &drivers, const std::string &device)
{
    // Without a comma substr keeps the whole string, so "audiounit" and "audiounit,default" both
    // yield the driver "audiounit". The device part is not checked.
    const std::string driver = device.substr(0, device.find(','));
    return std::find(drivers.begin(), drivers.end(), driver) != drivers.end();
}

void add_unique(std::vector<std::string> &list, const char *name)
{
    if (std::find(list.begin(), list.end(), name) == list.end())
        list.emplace_back(name);
}

void remove(std::vector<std::string> &list, const char *name)
{
    std::erase(list, std::string(name));
}

// The call audio settings of the configuration ("audio_buffer", the jitter buffer's type and
// range); a malformed range keeps the default.
media::AudioStreamConfig audio_stream_config(const Config &config)
{
    media::AudioStreamConfig c;
    std::uint32_t min = 0, max = 0;
    // A minimum of 0 counts as malformed too. Both bounds then keep their defaults, so the two
    // change together or not at all.
    if (media::parse_ms_range(config.audioBuffer, &min, &max) && min > 0) {
        c.bufferMinMs = min;
        c.bufferMaxMs = max;
    }
    // min and max may still hold the buffer range here, but they are read only after this second
    // parse has succeeded.
    if (media::parse_ms_range(config.jitterBufferMs, &min, &max) && min > 0) {
        c.jitter.minMs = min;
        c.jitter.maxMs = max;
    }
    // Only the exact text "fixed" turns adaptation off; an empty or unknown type leaves it on.
    c.jitter.adaptive = config.jitterBufferType != "fixed";
    return c;
}

}  // namespace

MediaRegistry &media_registry()
{
    static MediaRegistry registry;
    return registry;
}

const AudioCodec *media_find_codec(const std::string &spec)
{
    std::vector<std::string> parts;
    // Empty parts are kept: "PCMA/8000/1" gives three parts, while "PCMA/" gives "PCMA" and an
    // empty rate, which matches no codec.
    for (std::size_t pos = 0;;) {
        const std::size_t slash = spec.find('/', pos);
        parts.push_back(spec.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos));
        if (slash == std::string::npos)
            break;
        pos = slash + 1;
    }
    if (parts.empty() || parts.size() > 3 || parts[0].empty())
        return nullptr;
    for (const AudioCodec &c : media_registry().codecs) {
        // Names match in any letter case, rate and channels as exact decimal text: "pcma/8000"
        // finds PCMA, "PCMA/08000" does not.
        if (strcasecmp(c.name.c_str(), parts[0].c_str()) != 0)
            continue;
        if (parts.size() > 1 && parts[1] != std::to_string(c.srate))
            continue;
        if (parts.size() > 2 && parts[2] != std::to_string(c.channels))
            continue;
        // Points into the registry's vector, so loading or unloading a codec module can invalidate
        // it; don't keep it across such a change.
        return &c;
    }
    return nullptr;
}

bool media_has_source(const std::string &device)
{
    return has_driver(media_registry().sources, device);
}

bool media_has_player(const std::string &device)
{
    return has_driver(media_registry().players, device);
}

// The audio driver of the platform: the call's source and player, over the sound server;
// from now on calls carry their audio through it.
const ModuleExport kModuleAudiounit = {
    "audiounit",
    [](const Config &config) {
        // Must come first: on failure nothing is registered yet, so there is nothing to undo.
        if (const int err = media::audiounit_init(media::AudioUnitConfig{}))
            return err;
        add_unique(media_registry().sources, "audiounit");
        add_unique(media_registry().players, "audiounit");
        const media::AudioStreamConfig audio = audio_stream_config(config);
        // The settings are captured by value because the factory outlives this function; later
        // configuration changes reach new calls only when the module is loaded again.
        call_media_set_driver_factory([audio](std::unique_ptr<CallMedia> *out, const struct sa &laddr,
                                       CallMediaEvents &events) {
            return media::CallAudio::alloc(out, audio, laddr, events);
        });
        return 0;
    },
    [] {
        // The factory goes first and the audio unit last, so no new call media is created through
        // a driver that is already closed.
        call_media_set_driver_factory(nullptr);
        remove(media_registry().sources, "audiounit");
        remove(media_registry().players, "audiounit");
        media::audiounit_close();
    },
};

// Sample-format conversion between the driver and the codec.
const ModuleExport kModuleAuconv = {
    "auconv",
    [](const Config &) {
        add_unique(media_registry().filters, "auconv");
        return 0;
    },
    [] { remove(media_registry().filters, "auconv"); },
};

// Sample-rate conversion between the driver and the codec.
const ModuleExport kModuleAuresamp = {
    "auresamp",
    [](const Config &) {
        add_unique(media_registry().filters, "auresamp");
        return 0;
    },
    [] { remove(media_registry().filters, "auresamp"); },
};

// G.711 A-law and mu-law.
const ModuleExport kModuleG711 = {
    "g711",
    [](const Config &) {
        auto &codecs = media_registry().codecs;
        codecs.push_back({"PCMU", 8000, 1, "0"});
        codecs.push_back({"PCMA", 8000, 1, "8"});
        return 0;
    },
    [] {
        std::erase_if(media_registry().codecs,
                      [](const AudioCodec &c) { return c.name == "PCMU" || c.name == "PCMA"; });
    },
};

}  // namespace velmora::ua
