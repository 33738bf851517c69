// The audio-device models as the screens reach them: the live model and the fixture model, and
// the device-list lookups the selectors make.
#pragma once

#include "audio/audio_devices.h"

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QtQml/qqml.h>

namespace velmora::ui {

// `MacAudioDevices` in QML: made only in C++ and handed to the selectors.
struct MacAudioDevicesForeign {
    Q_GADGET
    QML_FOREIGN(velmora::audio::MacAudioDevices)
    QML_NAMED_ELEMENT(MacAudioDevices)
    QML_UNCREATABLE("made in C++ only")
};

class AudioDevices : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(velmora::audio::MacAudioDevices *shared READ shared CONSTANT)
    Q_PROPERTY(velmora::audio::MacAudioDevices *fixture READ fixture CONSTANT)
    Q_PROPERTY(QString systemDefaultID READ systemDefaultID CONSTANT)

public:
    explicit AudioDevices(QObject *parent = nullptr);

    // The process-wide live model, made on first read.
    velmora::audio::MacAudioDevices *shared() const;
    // The fixture model for UI testing, made on first read.
    velmora::audio::MacAudioDevices *fixture() const;
    // The id of the "Predefinido do sistema" entry.
    QString systemDefaultID() const;

    // The label of the first device of `devices` whose id is `id`; undefined when none has it.
    Q_INVOKABLE QVariant labelOf(const QVariantList &devices, const QString &id) const;
};

}  // namespace velmora::ui
