// The call system's update made from a call record, and the start-time normaliser.
#include "api/models/server_date.h"
#include "telephony/call_record.h"
#include "telephony/timestamp.h"

#include <QTest>

using namespace velmora;
using namespace velmora::telephony;

// Runs two table-driven tests. One fills a call record, asks it for the call system's update and
// checks how the caller's handle is classified, which name it carries and which abilities it
// claims. The other feeds start times to the normaliser, which must return the same instant in UTC
// with three fraction digits or, for text it does not accept, the current time.
class TstCallRecord : public QObject {
    Q_OBJECT
private slots:
    void callUpdate_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<bool>("phoneNumber");
        QTest::newRow("international number") << "+351912345678" << true;
        QTest::newRow("digits") << "201" << true;
        QTest::newRow("service code") << "*123#" << true;
        // A single space, a trailing line feed or a plus anywhere but in front is enough to make
        // the handle generic; the value itself is still passed on unchanged.
        QTest::newRow("spaces inside") << "+1 555 0100" << false;
        QTest::newRow("line feed after digits") << "201\n" << false;
        QTest::newRow("plus inside") << "12+34" << false;
        QTest::newRow("lone plus") << "+" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("name") << "Ana" << false;
    }

    void callUpdate()
    {
        QFETCH(QString, from);
        QFETCH(bool, phoneNumber);
        VelmoraCallRecord record;
        record.from = from;
        record.displayName = QStringLiteral("Ana");
        const CallUpdate update = record.callUpdate();
        // Must hold before the next lines dereference the handle; QVERIFY leaves the function when
        // it fails.
        QVERIFY(update.remoteHandle);
        QCOMPARE(update.remoteHandle->value, from);
        QCOMPARE(update.remoteHandle->type, phoneNumber ? CallHandle::Type::PhoneNumber : CallHandle::Type::Generic);
        QCOMPARE(update.localizedCallerName, record.displayName);
        QVERIFY(!update.hasVideo);
        QVERIFY(update.supportsDTMF);
        QVERIFY(update.supportsHolding);
        QVERIFY(!update.supportsGrouping);
        QVERIFY(!update.supportsUngrouping);

        // Without a display name the update has no name at all; the number is not put in its
        // place.
        record.displayName.reset();
        QCOMPARE(record.callUpdate().localizedCallerName, std::nullopt);
    }

    void normalizedTimestamp_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("normalized");  // empty: the current time
        QTest::newRow("UTC with milliseconds") << "2025-03-01T09:15:00.250Z" << "2025-03-01T09:15:00.250Z";
        QTest::newRow("offset") << "2025-03-01T09:15:00.250+01:00" << "2025-03-01T08:15:00.250Z";
        // 22:30 at two and a half hours behind UTC is 01:00 of the next day, so the date moves
        // too, and .5 is written as .500.
        QTest::newRow("negative offset over midnight") << "2025-03-01T22:30:00.5-02:30" << "2025-03-02T01:00:00.500Z";
        QTest::newRow("more digits") << "2025-03-01T09:15:00.123456Z" << "2025-03-01T09:15:00.123Z";
        QTest::newRow("no fraction") << "2025-03-01T09:15:00Z" << "";
        QTest::newRow("no zone") << "2025-03-01T09:15:00.250" << "";
        QTest::newRow("not a date") << "2025-02-30T09:15:00.250Z" << "";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("garbage") << "yesterday" << "";
    }

    void normalizedTimestamp()
    {
        QFETCH(QString, text);
        QFETCH(QString, normalized);
        // One millisecond of slack on either side of the call keeps rounding from pushing the
        // result out of the window.
        const QDateTime before = QDateTime::currentDateTimeUtc().addMSecs(-1);
        const QString result = normalizedISO8601Timestamp(text);
        const QDateTime after = QDateTime::currentDateTimeUtc().addMSecs(1);
        if (!normalized.isEmpty()) {
            QCOMPARE(result, normalized);
            return;
        }
        const std::optional<QDateTime> now = api::serverTimestampFractionalStyle().parse(result);
        // Ten characters of date, the T, twelve of time with milliseconds and the Z make 24.
        QVERIFY2(now && result.endsWith('Z') && result.size() == 24, qPrintable(result));
        QVERIFY(*now >= before && *now <= after);
    }
};

QTEST_GUILESS_MAIN(TstCallRecord)
#include "tst_call_record.moc"
