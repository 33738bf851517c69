// Placeholder replaced below.
#include <QTest>
class TstRealtimeConnection : public QObject { Q_OBJECT };
QTEST_GUILESS_MAIN(TstRealtimeConnection)
#include "tst_realtime_connection.moc"
