// The desktop audio devices: what the sound server offers for recording and playing, which
// devices are the defaults, what they are called and their stable identifiers.
#pragma once

#include "audio/pulse_connection.h"

#include <QList>
#include <QMetaType>
#include <QString>

#include <chrono>
#include <optional>

namespace velmora::audio {

// One selectable entry of a device list.
struct MacAudioDevice {
    Q_GADGET
    Q_PROPERTY(QString id MEMBER id)
    Q_PROPERTY(QString label MEMBER label)
    Q_PROPERTY(bool isDefault MEMBER isDefault)
    Q_PROPERTY(quint32 nativeID MEMBER nativeID)

public:
    QString id;              // sink or source name; or "system-default"; or a saved, absent UID
    QString label;           // the device's description
    bool isDefault = false;  // the system default of the list's direction
    quint32 nativeID = 0;    // sink or source index; 0 for entries that are not devices

    friend bool operator==(const MacAudioDevice &, const MacAudioDevice &) = default;
};

// The result of one inventory.
struct MacAudioInventory {
    QList<MacAudioDevice> inputs;   // sources that are not monitors, sorted by label
    QList<MacAudioDevice> outputs;  // sinks, sorted by label
    std::optional<quint32> defaultInput;   // index of the default source; none when unknown
    std::optional<quint32> defaultOutput;  // index of the default sink; none when unknown

    friend bool operator==(const MacAudioInventory &, const MacAudioInventory &) = default;
};

// Reads the devices from the sound server, on the calling thread (each step waits at most
// `timeout`). Throws MacAudioFailure: `coreAudio` with the server's error number when the
// server cannot be reached, `unavailable` when the device lists cannot be read.
MacAudioInventory loadInventory(std::chrono::milliseconds timeout = PulseConnection::defaultTimeout);

// Builds the inventory from what the server reported: devices without a name or description,
// without channels, whose active port is unavailable, and monitor sources are left out.
MacAudioInventory makeInventory(const PulseSnapshot &snapshot);

// Orders devices by label as a file manager orders names (numbers by value, letters without
// regard to case, in the user's locale); equal labels keep their order. Stable.
void sortByLabel(QList<MacAudioDevice> &devices);

}  // namespace velmora::audio

Q_DECLARE_METATYPE(velmora::audio::MacAudioDevice)
