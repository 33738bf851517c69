/*
 * Formats instants for display in Lisbon time with the Portuguese locale. The accessors build
 * their zone, locale and styles on first use and then return the same objects, and the styles draw
 * on the zone and locale accessors.
 */
#include "api/models/display_dates.h"

#include "platform/log.h"

namespace velmora::api {

namespace {

// pt_PT locale data (CLDR) writes the abbreviated month of its day-month-time and medium date
// forms as a two-digit number: "01/07, 10:00" and "01/07/2025, 10:00".
const char *const kCompactPattern = "dd/MM, HH:mm";
const char *const kMediumPattern = "dd/MM/yyyy, HH:mm";

// Runs once, for the static in lisbonTimeZone(), so a missing zone is logged once and UTC stays in
// use until the process ends.
QTimeZone makeLisbonTimeZone()
{
    QTimeZone zone(QByteArrayLiteral("Europe/Lisbon"));
    if (!zone.isValid()) {
        log::write("models", "display.timezone.missing zone=Europe/Lisbon fallback=UTC", log::Level::Fault);
        return QTimeZone::utc();
    }
    return zone;
}

}  // namespace

DisplayDateStyle::DisplayDateStyle(QString pattern, QLocale locale, QTimeZone timeZone)
    : pattern_(std::move(pattern)), locale_(std::move(locale)), timeZone_(std::move(timeZone))
{
}

QString DisplayDateStyle::format(const QDateTime &instant) const
{
    // Converts before formatting, so the clock time shifts but the instant does not: 09:00 UTC on
    // 1 July gives "01/07, 10:00" in the compact style.
    return locale_.toString(instant.toTimeZone(timeZone_), pattern_);
}

const QTimeZone &lisbonTimeZone()
{
    static const QTimeZone zone = makeLisbonTimeZone();
    return zone;
}

const QLocale &portugueseLocale()
{
    static const QLocale locale(QLocale::Portuguese, QLocale::Portugal);
    return locale;
}

const DisplayDateStyle &compactDateTimeStyle()
{
    static const DisplayDateStyle style(QString::fromLatin1(kCompactPattern), portugueseLocale(), lisbonTimeZone());
    return style;
}

const DisplayDateStyle &mediumDateTimeStyle()
{
    static const DisplayDateStyle style(QString::fromLatin1(kMediumPattern), portugueseLocale(), lisbonTimeZone());
    return style;
}

}  // namespace velmora::api
