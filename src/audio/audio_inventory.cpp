/*
 * Turns one reading of the sound server into sorted input and output lists. loadInventory() opens
 * a connection for the length of the call, takes a snapshot and hands it to makeInventory(), which
 * does no I/O and so also serves callers that already hold a snapshot. Default names are resolved
 * to indexes first, because the filtering step needs them to mark the default entry; sorting comes
 * last.
 */
#include "audio/audio_inventory.h"

#include "audio/audio_failure.h"

#include <QCollator>
#include <QLocale>

#include <algorithm>

namespace velmora::audio {

namespace {

// Numeric collation needs a real locale; the C locale compares code points. Fall back to the
// language of the user interface.
QLocale collationLocale()
{
    QLocale locale;
    if (locale.language() == QLocale::C)
        return QLocale(QLocale::Portuguese, QLocale::Portugal);
    return locale;
}

std::optional<quint32> indexNamed(const std::vector<PulseDevice> &devices, const QString &name)
{
    if (name.isEmpty())
        return std::nullopt;
    for (const PulseDevice &device : devices) {
        if (device.name == name)
            return device.index;
    }
    return std::nullopt;
}

QList<MacAudioDevice> listed(const std::vector<PulseDevice> &devices, std::optional<quint32> defaultIndex)
{
    QList<MacAudioDevice> list;
    for (const PulseDevice &device : devices) {
        if (device.name.isNull() || device.description.isNull() || device.activePortUnavailable ||
            device.isMonitor || device.channels == 0)
            continue;
        MacAudioDevice entry;
        entry.id = device.name;
        entry.label = device.description;
        // An empty defaultIndex equals no index, not even 0, so an unknown default marks nothing.
        entry.isDefault = defaultIndex == device.index;
        entry.nativeID = device.index;
        list.append(entry);
    }
    sortByLabel(list);
    return list;
}

}  // namespace

void sortByLabel(QList<MacAudioDevice> &devices)
{
    QCollator loose(collationLocale());
    loose.setNumericMode(true);
    loose.setCaseSensitivity(Qt::CaseInsensitive);
    QCollator strict(collationLocale());
    strict.setNumericMode(true);
    strict.setCaseSensitivity(Qt::CaseSensitive);
    // Labels that differ only in case still get an order of their own; identical ones tie.
    auto before = [&](const MacAudioDevice &a, const MacAudioDevice &b) {
        // Numeric mode puts "Mic 2" before "Mic 10"; "mic" and "Mic" give 0 here and go on to the
        // strict collator.
        int order = loose.compare(a.label, b.label);
        if (order == 0 && a.label != b.label)
            order = strict.compare(a.label, b.label);
        return order < 0;
    };
    std::stable_sort(devices.begin(), devices.end(), before);
}

MacAudioInventory makeInventory(const PulseSnapshot &snapshot)
{
    MacAudioInventory inventory;
    if (snapshot.defaults) {
        // Looked up among all sources, before filtering: if the default is a monitor, defaultInput
        // holds its index though no entry in inputs is marked.
        inventory.defaultInput = indexNamed(snapshot.sources, snapshot.defaults->source);
        inventory.defaultOutput = indexNamed(snapshot.sinks, snapshot.defaults->sink);
    }
    inventory.inputs = listed(snapshot.sources, inventory.defaultInput);
    inventory.outputs = listed(snapshot.sinks, inventory.defaultOutput);
    return inventory;
}

MacAudioInventory loadInventory(std::chrono::milliseconds timeout)
{
    // Optional so that the connection can be built inside the try and still be open for the
    // snapshot below.
    std::optional<PulseConnection> connection;
    try {
        connection.emplace(timeout);
    } catch (const PulseError &e) {
        throw MacAudioFailure::coreAudio(e.code());
    }
    PulseSnapshot snapshot;
    try {
        snapshot = connection->snapshot(timeout);
    } catch (const PulseError &) {
        throw MacAudioFailure::unavailable();
    }
    return makeInventory(snapshot);
}

}  // namespace velmora::audio
