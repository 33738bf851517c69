/*
 * Parses and writes the service's timestamps by hand, one position at a time. digits() and
 * expect() move a shared position forward only when they succeed, parse() chains them through
 * date, time and optional fraction, and zoneOffset() must then use up the rest of the text.
 * parseServerDate() tries the two shared styles in turn.
 */
#include "api/models/server_date.h"

#include <QLocale>

namespace velmora::api {

namespace {

// Reads `count` ASCII digits at `pos`, advancing it; -1 when they are not all digits.
int digits(const QString &text, qsizetype &pos, int count)
{
    // The length is tested first so that at() never reads past the end.
    if (pos + count > text.size())
        return -1;
    int value = 0;
    for (int i = 0; i < count; ++i) {
        const char16_t c = text.at(pos + i).unicode();
        if (c < u'0' || c > u'9')
            return -1;
        value = value * 10 + (c - u'0');
    }
    // The position moves only after all digits were read, so a failed call leaves it where it was.
    pos += count;
    return value;
}

bool expect(const QString &text, qsizetype &pos, char16_t c)
{
    if (pos >= text.size() || text.at(pos).unicode() != c)
        return false;
    ++pos;
    return true;
}

// The zone designator at `pos` up to the end of the text: its offset from UTC in seconds.
std::optional<int> zoneOffset(const QString &text, qsizetype pos)
{
    if (pos >= text.size())
        return std::nullopt;
    const char16_t sign = text.at(pos).unicode();
    // "Z" counts only as the last character; trailing text makes the zone invalid.
    if (sign == u'Z')
        return pos + 1 == text.size() ? std::optional<int>(0) : std::nullopt;
    if (sign != u'+' && sign != u'-')
        return std::nullopt;
    ++pos;
    const int hours = digits(text, pos, 2);
    // The result is ignored because the colon is optional: "+0530" and "+05:30" both pass.
    expect(text, pos, u':');
    const int minutes = digits(text, pos, 2);
    // A failed digits() call gives -1 and is caught here, together with range errors and leftover
    // text.
    if (hours < 0 || minutes < 0 || hours > 23 || minutes > 59 || pos != text.size())
        return std::nullopt;
    // For "+05:30" this is 5 * 3600 + 30 * 60 = 19800 seconds; "-05:30" gives -19800.
    const int offset = hours * 3600 + minutes * 60;
    return sign == u'-' ? -offset : offset;
}

}  // namespace

ServerTimestampStyle::ServerTimestampStyle(bool includingFractionalSeconds) : fractional_(includingFractionalSeconds) {}

std::optional<QDateTime> ServerTimestampStyle::parse(const QString &text) const
{
    qsizetype pos = 0;
    const int year = digits(text, pos, 4);
    if (year < 0 || !expect(text, pos, u'-'))
        return std::nullopt;
    const int month = digits(text, pos, 2);
    if (month < 0 || !expect(text, pos, u'-'))
        return std::nullopt;
    const int day = digits(text, pos, 2);
    if (day < 0 || !expect(text, pos, u'T'))
        return std::nullopt;
    const int hour = digits(text, pos, 2);
    if (hour < 0 || !expect(text, pos, u':'))
        return std::nullopt;
    const int minute = digits(text, pos, 2);
    if (minute < 0 || !expect(text, pos, u':'))
        return std::nullopt;
    const int second = digits(text, pos, 2);
    if (second < 0)
        return std::nullopt;

    int millisecond = 0;
    // The styles exclude each other: this one demands a point, while without it a point reaches
    // zoneOffset() and is refused.
    if (fractional_) {
        if (!expect(text, pos, u'.'))
            return std::nullopt;
        int count = 0;
        int scale = 100;
        while (pos < text.size() && text.at(pos).unicode() >= u'0' && text.at(pos).unicode() <= u'9') {
            // The scale runs 100, 10, 1, 0, so ".5" gives 500, ".250" gives 250 and ".123456"
            // gives 123.
            millisecond += (text.at(pos).unicode() - u'0') * scale;  // digits past the third are dropped
            scale /= 10;
            ++pos;
            ++count;
        }
        // One to nine fraction digits are accepted; a bare point is not.
        if (count == 0 || count > 9)
            return std::nullopt;
    }

    const std::optional<int> offset = zoneOffset(text, pos);
    if (!offset)
        return std::nullopt;
    // digits() checks only the form, so values such as month 13, 30 February or second 60 are
    // refused here.
    const QDate date(year, month, day);
    const QTime time(hour, minute, second, millisecond);
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    // The offset is subtracted to reach UTC: 09:15 at "+01:00" becomes 08:15.
    return QDateTime(date, time, Qt::UTC).addSecs(-*offset);
}

QString ServerTimestampStyle::format(const QDateTime &instant) const
{
    // The instant is converted to UTC first because the "Z" in the pattern is literal text. The C
    // locale keeps the digits independent of the user's settings.
    return QLocale::c().toString(instant.toUTC(), fractional_ ? QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz'Z'")
                                    : QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
}

ServerTimestampStyle makeServerTimestampStyle(bool includingFractionalSeconds)
{
    return ServerTimestampStyle(includingFractionalSeconds);
}

const ServerTimestampStyle &serverTimestampFractionalStyle()
{
    // A function-local static is initialised once, even when several threads make the first call.
    static const ServerTimestampStyle style = makeServerTimestampStyle(true);
    return style;
}

const ServerTimestampStyle &serverTimestampStyle()
{
    static const ServerTimestampStyle style = makeServerTimestampStyle(false);
    return style;
}

std::optional<QDateTime> parseServerDate(const QString &text)
{
    if (std::optional<QDateTime> instant = serverTimestampFractionalStyle().parse(text))
        return instant;
    return serverTimestampStyle().parse(text);
}

}  // namespace velmora::api
