/*
 * Tests reading and writing of server timestamps. parseServerDate() must take both the
 * whole-second and the fractional form, with Z or an offset, and give a UTC instant or nothing at
 * all. The two styles behind serverTimestampStyle() and serverTimestampFractionalStyle() are each
 * held to their own form, then used to format a local time in UTC.
 */
#include "api/models/server_date.h"

#include <QTest>
#include <QTimeZone>

using namespace velmora::api;

class TstServerDate : public QObject {
    Q_OBJECT
private slots:
    void parse_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("msecsSinceEpoch");  // -1: no instant
        // Most expected values are this instant plus or minus milliseconds, so a row shows
        // directly what its text changes.
        const qint64 base = QDateTime(QDate(2025, 3, 1), QTime(9, 15), Qt::UTC).toMSecsSinceEpoch();
        QTest::newRow("whole seconds") << "2025-03-01T09:15:00Z" << base;
        QTest::newRow("milliseconds") << "2025-03-01T09:15:00.250Z" << base + 250;
        QTest::newRow("one fraction digit") << "2025-03-01T09:15:00.5Z" << base + 500;
        // Digits after the third do not reach the result: .123456 gives 123 ms.
        QTest::newRow("microseconds kept to ms") << "2025-03-01T09:15:00.123456Z" << base + 123;
        // 10:15 at one hour ahead of UTC is 09:15 UTC, the base instant.
        QTest::newRow("offset without colon") << "2025-03-01T10:15:00+0100" << base;
        QTest::newRow("offset with colon") << "2025-03-01T10:15:00.250+01:00" << base + 250;
        QTest::newRow("negative offset") << "2025-03-01T06:15:00-03:00" << base;
        // 00:30 at +01:00 is 23:30 UTC on the day before, which is 9 hours 45 minutes, or 35100
        // seconds, ahead of the base.
        QTest::newRow("across midnight") << "2025-03-01T00:30:00+01:00" << base - (9 * 3600 + 45 * 60) * 1000;
        QTest::newRow("leap day") << "2024-02-29T12:00:00Z" << QDateTime(QDate(2024, 2, 29), QTime(12, 0), Qt::UTC).toMSecsSinceEpoch();
        QTest::newRow("empty") << "" << qint64(-1);
        QTest::newRow("date only") << "2025-03-01" << qint64(-1);
        QTest::newRow("no zone") << "2025-03-01T09:15:00" << qint64(-1);
        QTest::newRow("no seconds") << "2025-03-01T09:15Z" << qint64(-1);
        QTest::newRow("space for T") << "2025-03-01 09:15:00Z" << qint64(-1);
        QTest::newRow("lower-case z") << "2025-03-01T09:15:00z" << qint64(-1);
        QTest::newRow("empty fraction") << "2025-03-01T09:15:00.Z" << qint64(-1);
        // An impossible day is refused, not rolled over into March; hour 24 likewise does not
        // become the next day.
        QTest::newRow("no such day") << "2025-02-30T09:15:00Z" << qint64(-1);
        QTest::newRow("hour 24") << "2025-03-01T24:00:00Z" << qint64(-1);
        QTest::newRow("trailing text") << "2025-03-01T09:15:00Zx" << qint64(-1);
        QTest::newRow("leading space") << " 2025-03-01T09:15:00Z" << qint64(-1);
        // This is the base instant as a count of seconds: the right moment, but not in an accepted
        // form.
        QTest::newRow("epoch seconds") << "1740820500" << qint64(-1);
        QTest::newRow("not a date") << "abc" << qint64(-1);
    }

    void parse()
    {
        QFETCH(QString, text);
        QFETCH(qint64, msecsSinceEpoch);
        const std::optional<QDateTime> instant = parseServerDate(text);
        // A negative number can mark "no instant" because no row expects a time before 1970.
        if (msecsSinceEpoch < 0) {
            QVERIFY(!instant);
            return;
        }
        QVERIFY(instant);
        QCOMPARE(instant->toMSecsSinceEpoch(), msecsSinceEpoch);
        // The result is in UTC even when the text carried an offset.
        QCOMPARE(instant->timeSpec(), Qt::UTC);
    }

    void eachStyleReadsOnlyItsForm()
    {
        QVERIFY(serverTimestampFractionalStyle().parse("2025-03-01T09:15:00.250Z"));
        QVERIFY(!serverTimestampFractionalStyle().parse("2025-03-01T09:15:00Z"));
        QVERIFY(serverTimestampStyle().parse("2025-03-01T09:15:00Z"));
        QVERIFY(!serverTimestampStyle().parse("2025-03-01T09:15:00.250Z"));
        // Comparing addresses shows that repeated calls return the same object and do not build a
        // new one.
        QVERIFY(&serverTimestampStyle() == &serverTimestampStyle());
    }

    void formatsInUtc()
    {
        // Lisbon is one hour ahead of UTC in July, so 10:00 becomes 09:00. The 7 ms must be padded
        // to .007, and the plain style leaves them out.
        const QDateTime lisbonSummer(QDate(2025, 7, 1), QTime(10, 0, 0, 7), QTimeZone("Europe/Lisbon"));
        QCOMPARE(serverTimestampFractionalStyle().format(lisbonSummer), QStringLiteral("2025-07-01T09:00:00.007Z"));
        QCOMPARE(serverTimestampStyle().format(lisbonSummer), QStringLiteral("2025-07-01T09:00:00Z"));
        const QString text = serverTimestampFractionalStyle().format(lisbonSummer);
        // Compared as milliseconds, because the two values name the same instant in different
        // zones.
        QCOMPARE(parseServerDate(text)->toMSecsSinceEpoch(), lisbonSummer.toMSecsSinceEpoch());
    }
};

QTEST_GUILESS_MAIN(TstServerDate)
#include "tst_server_date.moc"
