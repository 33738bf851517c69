/*
 * Checks that the compact and medium styles show an instant in Lisbon time and Portuguese form,
 * whatever zone it was given in and whatever the default locale is. initTestCase() sets a foreign
 * locale and confirms the zone and locale first; styles() then formats each row in both styles.
 */
#include "api/models/display_dates.h"

#include <QTest>

using namespace velmora::api;

class TstDisplayDates : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // The test runs under TZ=America/New_York; neither that nor the default locale may show.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        // A failure here makes QtTest skip the remaining tests, so missing time zone data is
        // reported as such and not as a series of wrong times.
        QVERIFY(lisbonTimeZone().isValid());
        QCOMPARE(lisbonTimeZone().id(), QByteArray("Europe/Lisbon"));
        QCOMPARE(portugueseLocale().name(), QStringLiteral("pt_PT"));
    }

    void styles_data()
    {
        QTest::addColumn<QDateTime>("instant");
        QTest::addColumn<QString>("compact");
        QTest::addColumn<QString>("medium");
        QTest::newRow("summer time, UTC+1") << QDateTime(QDate(2025, 7, 1), QTime(9, 5), Qt::UTC) << "01/07, 10:05"
                                            << "01/07/2025, 10:05";
        QTest::newRow("winter time, UTC+0") << QDateTime(QDate(2025, 1, 15), QTime(21, 30), Qt::UTC) << "15/01, 21:30"
                                            << "15/01/2025, 21:30";
        // 23:30 UTC is 00:30 in Lisbon, so both day and month move on.
        QTest::newRow("summer evening crosses the day") << QDateTime(QDate(2025, 8, 31), QTime(23, 30), Qt::UTC)
                                                        << "01/09, 00:30" << "01/09/2025, 00:30";
        // Lisbon's clocks go forward at 01:00 UTC on this date. This row and the next are one
        // minute apart, yet the shown time jumps from 00:59 to 02:00.
        QTest::newRow("last hour before the spring change")
            << QDateTime(QDate(2025, 3, 30), QTime(0, 59), Qt::UTC) << "30/03, 00:59" << "30/03/2025, 00:59";
        QTest::newRow("first minute after the spring change")
            << QDateTime(QDate(2025, 3, 30), QTime(1, 0), Qt::UTC) << "30/03, 02:00" << "30/03/2025, 02:00";
        // Tokyo is nine hours ahead, so 18:00 there is 09:00 UTC, which is also Lisbon's winter
        // time.
        QTest::newRow("given in another zone")
            << QDateTime(QDate(2025, 12, 24), QTime(18, 0), QTimeZone("Asia/Tokyo")) << "24/12, 09:00"
            << "24/12/2025, 09:00";
    }

    void styles()
    {
        QFETCH(QDateTime, instant);
        QFETCH(QString, compact);
        QFETCH(QString, medium);
        QCOMPARE(compactDateTimeStyle().format(instant), compact);
        QCOMPARE(mediumDateTimeStyle().format(instant), medium);
    }

    // Comparing addresses shows that repeated calls return the same object and do not build a new
    // style each time.
    void stylesAreShared() { QVERIFY(&compactDateTimeStyle() == &compactDateTimeStyle()); }
};

QTEST_GUILESS_MAIN(TstDisplayDates)
#include "tst_display_dates.moc"
