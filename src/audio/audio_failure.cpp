/*
 * Builds the two kinds of audio failure through named factories and maps the kind to the
 * Portuguese sentence shown to the user.
 */
#include "audio/audio_failure.h"

namespace velmora::audio {

// what_ is filled by localizedDescription(), which reads kind_, so kind_ must stay declared before
// what_.
MacAudioFailure::MacAudioFailure(Kind kind, qint32 status)
    : kind_(kind), status_(status), what_(localizedDescription().toStdString())
{
}

MacAudioFailure MacAudioFailure::coreAudio(qint32 status)
{
    return MacAudioFailure(Kind::coreAudio, status);
}

MacAudioFailure MacAudioFailure::unavailable()
{
    return MacAudioFailure(Kind::unavailable, 0);
}

QString MacAudioFailure::localizedDescription() const
{
    switch (kind_) {
    case Kind::coreAudio:
        return QStringLiteral("Não foi possível alterar o áudio. A seleção anterior foi mantida.");
    case Kind::unavailable:
        break;
    }
    return QStringLiteral("O dispositivo deixou de estar disponível. A seleção anterior foi mantida.");
}

}  // namespace velmora::audio
