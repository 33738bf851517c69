/*
 * Hands the screens the two C++ device models and searches device lists for a label by id.
 */
#include "ui/audio_device_models.h"

#include <QQmlEngine>

namespace velmora::ui {

namespace {

audio::MacAudioDevices *keptByCpp(audio::MacAudioDevices &model)
{
    // QML must not take over or delete a model that C++ shares, so ownership is fixed at every
    // read.
    QQmlEngine::setObjectOwnership(&model, QQmlEngine::CppOwnership);
    return &model;
}

}  // namespace

AudioDevices::AudioDevices(QObject *parent) : QObject(parent) {}

audio::MacAudioDevices *AudioDevices::shared() const
{
    return keptByCpp(audio::MacAudioDevices::shared());
}

audio::MacAudioDevices *AudioDevices::fixture() const
{
    return keptByCpp(audio::MacAudioDevices::fixture());
}

QString AudioDevices::systemDefaultID() const
{
    return audio::MacAudioDevices::systemDefaultID;
}

QVariant AudioDevices::labelOf(const QVariantList &devices, const QString &id) const
{
    for (const QVariant &entry : devices) {
        // An entry of another type converts to a default-constructed device, which is then
        // compared by its own `id`.
        const auto device = entry.value<audio::MacAudioDevice>();
        if (device.id == id)
            return device.label;
    }
    return {};
}

}  // namespace velmora::ui
