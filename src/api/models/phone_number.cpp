/*
 * Reduces typed text to dialable characters and strips the Portuguese prefix.
 * canonicalPhoneNumber() works on the output of sanitizedDialString(), so its length tests count
 * only kept characters.
 */
#include "api/models/phone_number.h"

#include <QTextBoundaryFinder>

namespace velmora::api {

namespace {

constexpr qsizetype kMaxDialLength = 32;

bool isDialCharacter(QStringView cluster)
{
    // A digit with a combining mark spans two UTF-16 units, so the whole cluster is refused rather
    // than its digit kept.
    if (cluster.size() != 1)
        return false;
    const char16_t c = cluster.front().unicode();
    return (c >= u'0' && c <= u'9') || c == u'*' || c == u'#' || c == u'+';
}

}  // namespace

QString sanitizedDialString(const QString &text)
{
    const QString trimmed = text.trimmed();
    QString out;
    out.reserve(std::min(trimmed.size(), kMaxDialLength));
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, trimmed);
    qsizetype start = 0;
    // The limit counts kept characters, not those read; each append adds exactly one unit, so the
    // result can't pass 32.
    while (out.size() < kMaxDialLength) {
        const qsizetype end = finder.toNextBoundary();
        if (end < 0)
            break;
        const QStringView cluster = QStringView(trimmed).mid(start, end - start);
        if (isDialCharacter(cluster))
            out.append(cluster);
        start = end;
    }
    return out;
}

QString canonicalPhoneNumber(const QString &text)
{
    const QString cleaned = sanitizedDialString(text);
    // The length is 5 prefix characters plus 9 digits: "00351 912 345 678" cleans to 14 characters
    // and gives "912345678".
    if (cleaned.size() == 14 && cleaned.startsWith(QLatin1String("00351")))
        return cleaned.mid(5);
    if (cleaned.size() == 13 && cleaned.startsWith(QLatin1String("+351")))
        return cleaned.mid(4);
    return cleaned;
}

}  // namespace velmora::api
