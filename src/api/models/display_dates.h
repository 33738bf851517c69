// The fixed date styles of the screens: Lisbon time with the Portuguese locale, whatever the
// machine's own time zone and language.
#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QTimeZone>

namespace velmora::api {

// A date-and-time display style; shared read-only once built.
class DisplayDateStyle {
public:
    DisplayDateStyle(QString pattern, QLocale locale, QTimeZone timeZone);

    // The instant in the style's time zone and locale.
    QString format(const QDateTime &instant) const;

    const QString &pattern() const { return pattern_; }

private:
    QString pattern_;
    QLocale locale_;
    QTimeZone timeZone_;
};

// "Europe/Lisbon".
const QTimeZone &lisbonTimeZone();
// "pt_PT".
const QLocale &portugueseLocale();
// Day, abbreviated month, 24-hour time: history rows, caller-context notes, desk activity.
const DisplayDateStyle &compactDateTimeStyle();
// Abbreviated date with shortened time: call detail, saved notes, the note editor.
const DisplayDateStyle &mediumDateTimeStyle();

}  // namespace velmora::api
