// MacRelease: one release that the update feed offers, and the feed document that carries it.
#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>

namespace velmora::desktop {

struct MacRelease {
    QString version;   // "version"
    QUrl downloadUrl;  // "downloadUrl", a string in JSON

    // The feed document that carries this build's release.
    struct Feed;

    friend bool operator==(const MacRelease &, const MacRelease &) = default;
};

// The feed document: "schema" and this build's release under "linux"; other keys are ignored.
struct MacRelease::Feed {
    qint64 schema = 0;
    MacRelease release;
    // The raw "downloadUrl" text, compared as a string against the expected address.
    QString downloadText;

    // Decodes `body`: a JSON object whose "schema" is a whole number and whose "linux" is an
    // object with "version" and "downloadUrl" strings; none when anything is missing or of
    // another type.
    static std::optional<Feed> decode(const QByteArray &body);
};

}  // namespace velmora::desktop
