/*
 * Starts the PulseAudio fixture and checks through pactl that its sinks, source and defaults are
 * there, and that PULSE_SERVER names this server.
 */
#include "support/pulse_fixture.h"

#include <QTest>

using namespace velmora::test;

class TstFixturePulse : public QObject {
    Q_OBJECT
private slots:
    void listsTheNullDevices()
    {
        PulseFixture pulse;
        QString error;
        QVERIFY2(pulse.start(&error), qPrintable(error));
        QString sinks, sources, info;
        QCOMPARE(pulse.pactl({"list", "short", "sinks"}, &sinks), 0);
        QCOMPARE(pulse.pactl({"list", "short", "sources"}, &sources), 0);
        QCOMPARE(pulse.pactl({"info"}, &info), 0);
        // The short lists separate their columns with tabs, so a tab on both sides matches the
        // whole name: "speaker.monitor" does not pass for "speaker".
        QVERIFY2(sinks.contains("\tspeaker\t") && sinks.contains("\theadset\t"), qPrintable(sinks));
        QVERIFY2(sources.contains("\tmic\t"), qPrintable(sources));
        QVERIFY2(info.contains("Default Sink: speaker") && info.contains("Default Source: mic"), qPrintable(info));
        QCOMPARE(qEnvironmentVariable("PULSE_SERVER"), pulse.server());
    }
};

QTEST_GUILESS_MAIN(TstFixturePulse)
#include "tst_fixture_pulse.moc"
