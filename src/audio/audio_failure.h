// The error type of the desktop audio code.
#pragma once

#include <QString>

#include <exception>
#include <string>

namespace velmora::audio {

class MacAudioFailure : public std::exception {
public:
    enum class Kind {
        coreAudio,    // the sound server returned an error; status() holds its number
        unavailable,  // the device or the device list is no longer available
    };

    static MacAudioFailure coreAudio(qint32 status);
    static MacAudioFailure unavailable();

    Kind kind() const { return kind_; }
    qint32 status() const { return status_; }  // 0 for `unavailable`

    // The text shown to the user for this failure.
    QString localizedDescription() const;
    const char *what() const noexcept override { return what_.c_str(); }

private:
    MacAudioFailure(Kind kind, qint32 status);

    Kind kind_;
    qint32 status_;
    std::string what_;
};

}  // namespace velmora::audio
