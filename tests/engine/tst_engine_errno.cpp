// Linux and libre error numbers as the engine reports them.
#include "engine/engine_errno.h"

#include <QTest>

#include <cerrno>

// Checks velmora_errno_from_native row by row against fixed numbers that follow Darwin's errno
// table.
class TstEngineErrno : public QObject {
    Q_OBJECT
private slots:
    void fromNative_data()
    {
        QTest::addColumn<int>("native");
        QTest::addColumn<int>("engine");
        QTest::newRow("success") << 0 << 0;
        // The expected side stays a literal because the macros carry Linux values here: EAGAIN is
        // 11 on Linux but must come out as 35.
        QTest::newRow("EAGAIN") << EAGAIN << 35;
        QTest::newRow("ENOTCONN") << ENOTCONN << 57;
        QTest::newRow("ESHUTDOWN") << ESHUTDOWN << 58;
        QTest::newRow("ETIMEDOUT") << ETIMEDOUT << 60;
        QTest::newRow("ECONNREFUSED") << ECONNREFUSED << 61;
        QTest::newRow("ENAMETOOLONG") << ENAMETOOLONG << 63;
        QTest::newRow("ECANCELED") << ECANCELED << 89;
        QTest::newRow("EPROTO") << EPROTO << 100;
        // A literal, since Linux's errno.h defines no EAUTH.
        QTest::newRow("libre EAUTH") << 217 << 80;
        // A number without a mapping becomes 5 (EIO), not passed through.
        QTest::newRow("unknown") << 4095 << 5;
    }

    void fromNative()
    {
        QFETCH(int, native);
        QFETCH(int, engine);
        QCOMPARE(velmora_errno_from_native(native), engine);
    }
};

QTEST_APPLESS_MAIN(TstEngineErrno)
#include "tst_engine_errno.moc"
