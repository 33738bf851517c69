// What the audio selection model needs of the running engine: switching the devices of its call
// streams and reporting the devices they use.
#pragma once

#include "engine/velmora_audio_state.h"

#include <QString>

namespace velmora::audio {

// The engine's report of the devices in use (its 12-byte audio state record). A device index is
// meaningful only while its active flag is set: index 0 is a real device.
struct MacAudioNativeState {
    quint32 inputDevice = 0;      // source of the running recorder stream
    quint32 outputDevice = 0;     // sink of the running player stream
    bool inputActive = false;     // a recorder stream runs
    bool outputActive = false;    // a player stream runs
    bool inputFallback = false;   // the input UID was unusable; the default input stands in
    bool outputFallback = false;  // likewise for the output

    // From the engine's record; each flag byte is true when non-zero.
    static MacAudioNativeState fromRecord(const velmora_audio_state &record)
    {
        MacAudioNativeState state;
        state.inputDevice = record.input_device;
        state.outputDevice = record.output_device;
        state.inputActive = record.input_active != 0;
        state.outputActive = record.output_active != 0;
        state.inputFallback = record.input_fallback != 0;
        state.outputFallback = record.output_fallback != 0;
        return state;
    }

    friend bool operator==(const MacAudioNativeState &, const MacAudioNativeState &) = default;
};

// Implemented by the engine adapter. Both operations block (up to the engine's command limit)
// and are called only on the selection model's worker queue, never on the main thread. Any
// exception means the command failed; the model does not look into it.
class MacAudioNativeBackend {
public:
    virtual ~MacAudioNativeBackend() = default;

    // Switches the engine to the input and output devices named by their UIDs (sink or source
    // names; the empty UID is the system default). With `allowFallback` an unusable UID gives
    // the default device and sets the fallback flag; without it the command fails and changes
    // nothing. Returns the state after the switch.
    virtual MacAudioNativeState selectAudioDevices(const QString &inputID, const QString &outputID,
                                                   bool allowFallback) = 0;

    // Returns the devices that the engine's streams use now.
    virtual MacAudioNativeState activeAudioDevices() = 0;
};

}  // namespace velmora::audio
