// The program and machine facts stamped on every event: versions, OS version, device model.
#pragma once

#include <QByteArray>
#include <QString>

namespace velmora::diagnostics {

struct EventEnvironment {
    QString appVersion;   // already cut to 64 user-perceived characters
    QString appBuild;     // already cut to 32
    QString osVersion;    // "major.minor.patch"
    QString deviceModel;

    // Read once per process from the build, /etc/os-release and uname.
    static const EventEnvironment &current();
};

// The application's version and build as the build stamped them; "unknown" when absent.
QString appVersion();
QString appBuild();

// The first `count` user-perceived characters (grapheme clusters) of `text`.
QString firstCharacters(const QString &text, int count);

// "major.minor.patch" from the VERSION_ID of an os-release file ("12" gives "12.0.0",
// "22.04" gives "22.4.0"); missing or non-numeric parts count as 0.
QString osVersionFromOsRelease(const QByteArray &contents);

// The machine name of uname up to its first zero byte (at most 256 bytes) as UTF-8;
// "iPhone" when it is not valid UTF-8.
QString deviceModelFromMachine(const char *machine, std::size_t capacity);

}  // namespace velmora::diagnostics
