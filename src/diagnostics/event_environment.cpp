/*
 * Collects the version, system and machine facts once and keeps them for the life of the process.
 * Reading the system is kept apart from parsing, so the parsers work on plain bytes, and a source
 * that cannot be read gives a fallback value instead of an error.
 */
#include "diagnostics/event_environment.h"

#include <QFile>
#include <QList>
#include <QStringDecoder>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cstring>
#include <sys/utsname.h>

namespace velmora::diagnostics {

namespace {

QString stampedOrUnknown(const char *value)
{
    return (value && *value) ? QString::fromUtf8(value) : QStringLiteral("unknown");
}

// The value of KEY= in an os-release file, without its quotes.
QByteArray osReleaseValue(const QByteArray &contents, const QByteArray &key)
{
    for (QByteArray line : contents.split('\n')) {
        line = line.trimmed();
        // Including "=" in the match keeps a longer key with the same beginning from matching; the
        // first matching line wins.
        if (!line.startsWith(key + '='))
            continue;
        QByteArray value = line.mid(key.size() + 1).trimmed();
        // The size test stops a lone quote from serving as both ends.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.mid(1, value.size() - 2);
        return value;
    }
    return QByteArray();
}

QString readOsVersion()
{
    for (const char *path : {"/etc/os-release", "/usr/lib/os-release"}) {
        QFile file(QString::fromLatin1(path));
        // The first file that opens decides, even if it has no VERSION_ID.
        if (file.open(QIODevice::ReadOnly))
            return osVersionFromOsRelease(file.read(64 * 1024));
    }
    return osVersionFromOsRelease(QByteArray());
}

QString readDeviceModel()
{
    struct utsname names {};
    if (::uname(&names) != 0)
        return deviceModelFromMachine("", 0);
    return deviceModelFromMachine(names.machine, sizeof(names.machine));
}

}  // namespace

QString appVersion()
{
    return stampedOrUnknown(VELMORA_APP_VERSION);
}

QString appBuild()
{
    return stampedOrUnknown(VELMORA_APP_BUILD);
}

QString firstCharacters(const QString &text, int count)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int seen = 0;
    while (seen < count) {
        if (finder.toNextBoundary() < 0)
            return text;
        ++seen;
    }
    // The position is a UTF-16 index on a cluster boundary, so "e" with a combining accent counts
    // once but keeps both units.
    return text.left(finder.position());
}

QString osVersionFromOsRelease(const QByteArray &contents)
{
    const QList<QByteArray> parts = osReleaseValue(contents, "VERSION_ID").split('.');
    QStringList numbers;
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        // For "22.04-beta" the part "04-beta" fails to parse, giving "22.0.0"; parts after the
        // third are ignored.
        const qulonglong n = i < parts.size() ? parts.at(i).toULongLong(&ok) : 0;
        numbers << QString::number(ok ? n : 0);
    }
    return numbers.join('.');
}

QString deviceModelFromMachine(const char *machine, std::size_t capacity)
{
    // Bounded by the capacity, so a name without a zero byte is not read past its array.
    const std::size_t length = ::strnlen(machine, std::min<std::size_t>(capacity, 256));
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder(QByteArrayView(machine, static_cast<qsizetype>(length)));
    if (decoder.hasError())
        return QStringLiteral("iPhone");
    return text;
}

const EventEnvironment &EventEnvironment::current()
{
    // The free functions are qualified because the fields of the same name hide them inside this
    // member.
    static const EventEnvironment environment{
        firstCharacters(diagnostics::appVersion(), 64),
        firstCharacters(diagnostics::appBuild(), 32),
        readOsVersion(),
        readDeviceModel(),
    };
    return environment;
}

}  // namespace velmora::diagnostics
