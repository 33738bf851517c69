// The inventory rules over what the sound server reports, label order, failure texts and the
// engine's state record.
#include "audio/audio_backend.h"
#include "audio/audio_failure.h"
#include "audio/audio_inventory.h"

#include <QTest>

using namespace velmora::audio;

// Feeds hand-built server reports to makeInventory and compares the result as flattened text, so
// the inventory rules are checked without a sound server. Small builders make the devices and the
// snapshot, and a data table pairs each snapshot with the expected lists and default indices.
// Further tests drive the label sort, the failure texts and the conversion of the engine's C
// record directly. The snapshot is declared as a metatype so that it can travel through a Qt Test
// data column.
Q_DECLARE_METATYPE(velmora::audio::PulseSnapshot)

namespace {

// A null pointer gives a null QString, while "" gives an empty one that is not null. The table
// relies on that difference: a sink with a null description is left out, one with an empty
// description is listed.
PulseDevice dev(quint32 index, const char *name, const char *description, quint32 channels = 2)
{
    PulseDevice d;
    d.index = index;
    d.name = name ? QString::fromUtf8(name) : QString();
    d.description = description ? QString::fromUtf8(description) : QString();
    d.channels = channels;
    return d;
}

// Takes the device by value and returns the changed copy, so it can wrap a dev() call inside a
// table row.
PulseDevice monitorOf(PulseDevice d)
{
    d.isMonitor = true;
    return d;
}

PulseDevice portGone(PulseDevice d)
{
    d.activePortUnavailable = true;
    return d;
}

// Rows that pass no defaults get "speaker" and "mic", even when the lists hold no such device.
// std::nullopt means that the defaults were not read, which differs from PulseDefaults{}, read but
// with empty names.
PulseSnapshot snap(std::vector<PulseDevice> sinks, std::vector<PulseDevice> sources,
                   std::optional<PulseDefaults> defaults = PulseDefaults{QStringLiteral("speaker"), QStringLiteral("mic")})
{
    PulseSnapshot s;
    s.sinks = std::move(sinks);
    s.sources = std::move(sources);
    s.defaults = std::move(defaults);
    return s;
}

// "name:label@index", with "*" for the default entry.
QStringList describe(const QList<MacAudioDevice> &devices)
{
    // The first arg call fills id and label, the next two the index and the star. A default
    // microphone at index 0 becomes "mic:Microphone@0*".
    QStringList out;
    for (const MacAudioDevice &d : devices)
        out << QStringLiteral("%1:%2@%3%4").arg(d.id, d.label).arg(d.nativeID).arg(d.isDefault ? "*" : "");
    return out;
}

// The wider signed type leaves -1 free to mean no value, so index 0 and the largest quint32 both
// stay distinct from it.
qint64 orNone(std::optional<quint32> value)
{
    return value ? qint64(*value) : -1;
}

QList<MacAudioDevice> labelled(const QStringList &labels)
{
    QList<MacAudioDevice> devices;
    quint32 index = 0;
    for (const QString &label : labels) {
        MacAudioDevice d;
        d.id = label;
        d.label = label;
        d.nativeID = index++;
        devices << d;
    }
    return devices;
}

}  // namespace

class TstAudioInventory : public QObject {
    Q_OBJECT
private slots:
    void inventoryFromServerReport_data()
    {
        // Each row must stream its values in this column order, with the input expectations ahead
        // of the output ones.
        QTest::addColumn<PulseSnapshot>("snapshot");
        QTest::addColumn<QStringList>("inputs");
        QTest::addColumn<QStringList>("outputs");
        QTest::addColumn<qint64>("defaultInput");
        QTest::addColumn<qint64>("defaultOutput");

        // Sinks and sources are numbered separately, so the speaker and its monitor can both have
        // index 0 here.
        QTest::newRow("monitors are not inputs")
            << snap({dev(0, "speaker", "Speaker")}, {monitorOf(dev(0, "speaker.monitor", "Monitor of Speaker")), dev(1, "mic", "Microphone")})
            << QStringList{"mic:Microphone@1*"} << QStringList{"speaker:Speaker@0*"} << qint64(1) << qint64(0);
        // The default input is index 0, the monitor's, although the monitor is not listed; the
        // microphone therefore gets no star.
        QTest::newRow("default source is a monitor")
            << snap({dev(0, "speaker", "Speaker")}, {monitorOf(dev(0, "speaker.monitor", "Monitor of Speaker")), dev(1, "mic", "Microphone")},
                    PulseDefaults{"speaker", "speaker.monitor"})
            << QStringList{"mic:Microphone@1"} << QStringList{"speaker:Speaker@0*"} << qint64(0) << qint64(0);
        // Index 0 is a real default on both sides and must not be taken for a missing one.
        QTest::newRow("default at index 0 is flagged")
            << snap({dev(0, "speaker", "Speaker"), dev(1, "headset", "Headset")}, {dev(0, "mic", "Microphone")})
            << QStringList{"mic:Microphone@0*"} << QStringList{"headset:Headset@1", "speaker:Speaker@0*"} << qint64(0) << qint64(0);
        // Devices with a lost port leave the lists, yet the default indices 4 and 2 still point at
        // them.
        QTest::newRow("active port unavailable is not alive")
            << snap({portGone(dev(2, "speaker", "Speaker")), dev(3, "hdmi", "HDMI")}, {portGone(dev(4, "mic", "Microphone"))})
            << QStringList{} << QStringList{"hdmi:HDMI@3"} << qint64(4) << qint64(2);
        // The default sink lacks a description and is not listed, but its index 1 is still
        // reported as the default output. With no sources at all, the default input is none.
        QTest::newRow("no description or name or channels is left out")
            << snap({dev(1, "speaker", nullptr), dev(2, nullptr, "Nameless"), dev(3, "mute", "Mute", 0), dev(4, "headset", "Headset")}, {})
            << QStringList{} << QStringList{"headset:Headset@4"} << qint64(-1) << qint64(1);
        QTest::newRow("empty description is kept")
            << snap({dev(1, "blank", "")}, {}, PulseDefaults{"blank", {}})
            << QStringList{} << QStringList{"blank:@1*"} << qint64(-1) << qint64(1);
        // The name "gone" matches no device, so no entry is starred and both indices come back as
        // -1.
        QTest::newRow("unknown default names flag nothing")
            << snap({dev(1, "speaker", "Speaker")}, {dev(2, "mic", "Microphone")}, PulseDefaults{"gone", "gone"})
            << QStringList{"mic:Microphone@2"} << QStringList{"speaker:Speaker@1"} << qint64(-1) << qint64(-1);
        QTest::newRow("server information unread")
            << snap({dev(1, "speaker", "Speaker")}, {dev(2, "mic", "Microphone")}, std::nullopt)
            << QStringList{"mic:Microphone@2"} << QStringList{"speaker:Speaker@1"} << qint64(-1) << qint64(-1);
        // The two equal labels stay as reported, usb-b before usb-a; ordering ties by id would
        // swap them. Alto moves from last to first by its label.
        QTest::newRow("same label twice keeps server order")
            << snap({dev(3, "usb-b", "USB Audio"), dev(7, "usb-a", "USB Audio"), dev(1, "alto", "Alto")}, {}, PulseDefaults{"usb-a", {}})
            << QStringList{} << QStringList{"alto:Alto@1", "usb-b:USB Audio@3", "usb-a:USB Audio@7*"} << qint64(-1) << qint64(7);
        // Plain text order would put "Sink 10" before "Sink 2". The lower-case "sink 1" still
        // comes first, so case does not outweigh the number.
        QTest::newRow("numbers sort by value")
            << snap({dev(1, "s10", "Sink 10"), dev(2, "s2", "Sink 2"), dev(3, "s1", "sink 1")}, {}, PulseDefaults{})
            << QStringList{} << QStringList{"s1:sink 1@3", "s2:Sink 2@2", "s10:Sink 10@1"} << qint64(-1) << qint64(-1);
        QTest::newRow("no devices")
            << snap({}, {}) << QStringList{} << QStringList{} << qint64(-1) << qint64(-1);
    }

    void inventoryFromServerReport()
    {
        QFETCH(PulseSnapshot, snapshot);
        QFETCH(QStringList, inputs);
        QFETCH(QStringList, outputs);
        QFETCH(qint64, defaultInput);
        QFETCH(qint64, defaultOutput);
        // List entries and default indices are compared separately because a default can be absent
        // from its list.
        MacAudioInventory inventory = makeInventory(snapshot);
        QCOMPARE(describe(inventory.inputs), inputs);
        QCOMPARE(describe(inventory.outputs), outputs);
        QCOMPARE(orNone(inventory.defaultInput), defaultInput);
        QCOMPARE(orNone(inventory.defaultOutput), defaultOutput);
    }

    void labelOrder_data()
    {
        QTest::addColumn<QStringList>("labels");
        QTest::addColumn<QStringList>("sorted");
        QTest::newRow("numbers by value") << QStringList{"Sink 10", "Sink 2", "Sink 1"} << QStringList{"Sink 1", "Sink 2", "Sink 10"};
        QTest::newRow("case ignored") << QStringList{"speaker", "Headset", "alto"} << QStringList{"alto", "Headset", "speaker"};
        // By code point "Á" would sort after "C". Compared by letter, "Áudio" precedes
        // "Auscultadores" because d comes before s.
        QTest::newRow("accents by letter") << QStringList{"Colunas", "Áudio HDMI", "Auscultadores"}
                                           << QStringList{"Áudio HDMI", "Auscultadores", "Colunas"};
        // This row and the next feed the same pair in both orders and expect one result. A
        // comparison that held the two labels equal would fail one of them if the sort kept ties
        // in input order.
        QTest::newRow("case-only difference is ordered") << QStringList{"Sink A", "sink a"} << QStringList{"sink a", "Sink A"};
        QTest::newRow("same order either way") << QStringList{"sink a", "Sink A"} << QStringList{"sink a", "Sink A"};
    }

    void labelOrder()
    {
        QFETCH(QStringList, labels);
        QFETCH(QStringList, sorted);
        QList<MacAudioDevice> devices = labelled(labels);
        sortByLabel(devices);
        QStringList result;
        for (const MacAudioDevice &d : devices)
            result << d.label;
        QCOMPARE(result, sorted);
    }

    void failureTexts_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("text");
        QTest::newRow("sound server") << int(MacAudioFailure::Kind::coreAudio)
                                      << QString("Não foi possível alterar o áudio. A seleção anterior foi mantida.");
        QTest::newRow("unavailable") << int(MacAudioFailure::Kind::unavailable)
                                     << QString("O dispositivo deixou de estar disponível. A seleção anterior foi mantida.");
    }

    void failureTexts()
    {
        QFETCH(int, kind);
        QFETCH(QString, text);
        // The status 6 passed in must come back from status(), whereas the unavailable failure
        // reports 0.
        MacAudioFailure failure = kind == int(MacAudioFailure::Kind::coreAudio) ? MacAudioFailure::coreAudio(6)
                                                                                : MacAudioFailure::unavailable();
        QCOMPARE(int(failure.kind()), kind);
        QCOMPARE(failure.localizedDescription(), text);
        QCOMPARE(QString::fromUtf8(failure.what()), text);
        QCOMPARE(failure.status(), kind == int(MacAudioFailure::Kind::coreAudio) ? 6 : 0);
    }

    void stateFromEngineRecord()
    {
        // The paired fields get different values, such as devices 0 and 7 or fallbacks 0 and 1, so
        // a mix-up of input and output would show.
        velmora_audio_state record{};
        record.input_device = 0;
        record.output_device = 7;
        record.input_active = 2;  // any non-zero byte is true
        record.output_active = 0;
        record.input_fallback = 0;
        record.output_fallback = 1;
        MacAudioNativeState state = MacAudioNativeState::fromRecord(record);
        QCOMPARE(state.inputDevice, 0u);
        QCOMPARE(state.outputDevice, 7u);
        QVERIFY(state.inputActive);
        QVERIFY(!state.outputActive);
        QVERIFY(!state.inputFallback);
        QVERIFY(state.outputFallback);
    }
};

QTEST_GUILESS_MAIN(TstAudioInventory)
#include "tst_audio_inventory.moc"
