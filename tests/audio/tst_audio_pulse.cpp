// The inventory, the change watch and the selection model against a real PulseAudio server.
#include "audio/audio_devices.h"
#include "audio/audio_failure.h"
#include "audio/audio_inventory.h"
#include "audio/audio_watch.h"
#include "audio/pulse_connection.h"

#include "support/pulse_fixture.h"
#include "support/temp_env.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

#include <pulse/def.h>

#include <atomic>
#include <csignal>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace velmora;
using namespace velmora::audio;

namespace {

// Runs the inventory, the change watch and the selection model against a private PulseAudio server
// that is started before each test and dropped after it. The tests change the server through
// pactl, a separate client, then compare what the audio code reports with the expected labels or
// with pactl's own listing. Changes reach the watch and the model asynchronously, so tests wait
// for a condition before they read the rest. Several tests also count connections and clients, to
// show that the model follows events instead of connecting or reading again. A socket that never
// answers stands in for a hung server.
QStringList labels(const QList<MacAudioDevice> &devices)
{
    QStringList out;
    for (const MacAudioDevice &d : devices)
        out << d.label;
    return out;
}

// The pointer goes into the list passed in, so it is valid just as long as that list lives
// unchanged. An unknown id gives nullptr, which the waits use as "not there yet".
const MacAudioDevice *byID(const QList<MacAudioDevice> &devices, const QString &id)
{
    for (const MacAudioDevice &d : devices) {
        if (d.id == id)
            return &d;
    }
    return nullptr;
}

// Index of a sink or source as pactl lists it ("<index>\t<name>\t...").
qint64 pactlIndex(const test::PulseFixture &pulse, const QString &kind, const QString &name)
{
    // Gives -1 when no line matches, which cannot be a real index. Names are compared whole, so
    // "speaker" does not match the line of "speaker.monitor".
    QString listing;
    pulse.pactl({"list", "short", kind}, &listing);
    for (const QString &line : listing.split('\n')) {
        QStringList fields = line.split('\t');
        if (fields.size() > 1 && fields[1] == name)
            return fields[0].toLongLong();
    }
    return -1;
}

// The server's clients as pactl lists them ("<index>\t<driver>\t<program>"), pactl's own listing
// included: it is the newest.
struct Clients {
    // Starts below any real index, so the first line read replaces it.
    qint64 newest = -1;
    QList<qint64> ours;  // those of this test program
};

Clients listClients(const test::PulseFixture &pulse)
{
    // pactl shows the program name in the third column, so this test's own connections are found
    // by the file name of its executable.
    const QString self = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    Clients clients;
    QString listing;
    pulse.pactl({"list", "short", "clients"}, &listing);
    for (const QString &line : listing.split('\n')) {
        QStringList fields = line.split('\t');
        // Skips the empty piece after the last newline and any line without a program column.
        if (fields.size() < 3)
            continue;
        clients.newest = std::max(clients.newest, fields[0].toLongLong());
        if (fields[2] == self)
            clients.ours << fields[0].toLongLong();
    }
    return clients;
}

// A socket that accepts connections (through the listen backlog) and never answers.
class SilentServer {
public:
    // A client can connect as soon as listen() has succeeded, since the kernel completes the
    // connection without an accept(). No reply follows, so the client has to run into its own time
    // limit.
    explicit SilentServer(const QString &path)
    {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        QByteArray bytes = path.toLocal8Bit();
        // The copy stops one byte short of the field, so the zeroed structure keeps its
        // terminating null.
        std::memcpy(address.sun_path, bytes.constData(), std::min<size_t>(bytes.size(), sizeof(address.sun_path) - 1));
        // The steps run left to right and stop at the first failure, which leaves ok_ false for
        // the test to check.
        ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0 && ::listen(fd_, 8) == 0;
    }
    ~SilentServer()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool ok() const { return ok_; }

private:
    int fd_ = -1;
    bool ok_ = false;
};

}  // namespace

class TstAudioPulse : public QObject {
    Q_OBJECT

    std::unique_ptr<test::PulseFixture> pulse_;

    QString loadSink(const QString &name, const QString &description)
    {
        // pactl prints the index of the loaded module, which the tests later pass to
        // unload-module; an empty result means the load failed. The nested quotes keep a
        // description with spaces in one piece, as in sink_properties='device.description="USB
        // Headset"'. A description must therefore contain no quotes of its own.
        QString module;
        int rc = pulse_->pactl({"load-module", "module-null-sink", "sink_name=" + name,
                                "sink_properties='device.description=\"" + description + "\"'"},
                               &module);
        return rc == 0 ? module.trimmed() : QString();
    }

private slots:
    void initTestCase() { test::isolateUserDefaults(); }

    void init()
    {
        // A new server for each test, and for each data row, means that sinks loaded or defaults
        // changed by one cannot affect the next.
        pulse_ = std::make_unique<test::PulseFixture>();
        QString error;
        QVERIFY2(pulse_->start(&error), qPrintable(error));
    }

    // Models and watches are locals of the test functions, so they are gone before the server is.
    void cleanup() { pulse_.reset(); }

    void listsDevicesWithoutMonitors()
    {
        MacAudioInventory inventory = loadInventory();
        QCOMPARE(labels(inventory.outputs), (QStringList{"Headset", "Speaker"}));
        QCOMPARE(labels(inventory.inputs), QStringList{"Microphone"});
        QCOMPARE(inventory.inputs[0].id, QString("mic"));
        QVERIFY(inventory.inputs[0].isDefault);
        QCOMPARE(inventory.outputs[0].id, QString("headset"));
        QVERIFY(!inventory.outputs[0].isDefault);
        QCOMPARE(inventory.outputs[1].id, QString("speaker"));
        QVERIFY(inventory.outputs[1].isDefault);

        // The native ID must be the server's own index, not a position in the sorted list; pactl
        // serves as the independent source.
        QCOMPARE(qint64(inventory.outputs[1].nativeID), pactlIndex(*pulse_, "sinks", "speaker"));
        QCOMPARE(qint64(inventory.outputs[0].nativeID), pactlIndex(*pulse_, "sinks", "headset"));
        QCOMPARE(qint64(inventory.inputs[0].nativeID), pactlIndex(*pulse_, "sources", "mic"));
        QCOMPARE(inventory.defaultOutput, std::optional(inventory.outputs[1].nativeID));
        QCOMPARE(inventory.defaultInput, std::optional(inventory.inputs[0].nativeID));
        // Proves that the monitor does exist on the server, so its absence from the inputs above
        // comes from the inventory's filter.
        QVERIFY(pactlIndex(*pulse_, "sources", "speaker.monitor") >= 0);
    }

    void numbersSortByValue()
    {
        QVERIFY(!loadSink("sink10", "Sink 10").isEmpty());
        QVERIFY(!loadSink("sink2", "Sink 2").isEmpty());
        MacAudioInventory inventory = loadInventory();
        // The two new labels land between "Headset" and "Speaker", with 2 before 10. The new sinks
        // must add nothing to the inputs.
        QCOMPARE(labels(inventory.outputs), (QStringList{"Headset", "Sink 2", "Sink 10", "Speaker"}));
        QCOMPARE(labels(inventory.inputs), QStringList{"Microphone"});
    }

    void defaultsFollowTheServer()
    {
        QCOMPARE(pulse_->pactl({"set-default-sink", "headset"}), 0);
        // An inventory is a snapshot, so it has to be loaded again after each change of a default.
        MacAudioInventory inventory = loadInventory();
        QVERIFY(byID(inventory.outputs, "headset")->isDefault);
        QVERIFY(!byID(inventory.outputs, "speaker")->isDefault);
        QCOMPARE(inventory.defaultOutput, std::optional(byID(inventory.outputs, "headset")->nativeID));
        // A monitor as the default source is the default, but not a selectable input.
        QCOMPARE(pulse_->pactl({"set-default-source", "speaker.monitor"}), 0);
        inventory = loadInventory();
        QVERIFY(!byID(inventory.inputs, "mic")->isDefault);
        // The default input is the monitor's index even though no entry of the inputs has it.
        QCOMPARE(inventory.defaultInput, std::optional(quint32(pactlIndex(*pulse_, "sources", "speaker.monitor"))));
    }

    void resolvesNamesToIndices()
    {
        PulseConnection connection;
        MacAudioInventory inventory = loadInventory();
        std::optional<PulseDevice> headset = connection.sinkByName("headset");
        QVERIFY(headset);
        QCOMPARE(headset->index, byID(inventory.outputs, "headset")->nativeID);
        QVERIFY(headset->channels > 0);
        std::optional<PulseDevice> mic = connection.sourceByName("mic");
        QVERIFY(mic && !mic->isMonitor);
        QCOMPARE(mic->index, byID(inventory.inputs, "mic")->nativeID);
        std::optional<PulseDevice> monitor = connection.sourceByName("speaker.monitor");
        QVERIFY(monitor && monitor->isMonitor);
        QVERIFY(!connection.sinkByName("nowhere"));
        // An empty name must find nothing, not stand for the default sink.
        QVERIFY(!connection.sinkByName(""));
        // The name has 604 characters and begins like a real source; it must neither match "mic"
        // nor fail in some other way.
        QVERIFY(!connection.sourceByName("mic-" + QString(600, 'x')));
        PulseDefaults defaults = connection.serverDefaults();
        QCOMPARE(defaults.sink, QString("speaker"));
        QCOMPARE(defaults.source, QString("mic"));
    }

    void watchReportsChanges_data()
    {
        QTest::addColumn<QStringList>("command");
        QTest::newRow("sink loaded") << QStringList{"load-module", "module-null-sink", "sink_name=dock"};
        QTest::newRow("source loaded") << QStringList{"load-module", "module-null-source", "source_name=line"};
        // Given a module name in place of an index, pactl unloads every instance of that module.
        QTest::newRow("sinks unloaded") << QStringList{"unload-module", "module-null-sink"};
        QTest::newRow("default sink changed") << QStringList{"set-default-sink", "headset"};
        // The headset's monitor exists already, so the default is the one thing that changes in
        // this row.
        QTest::newRow("default source changed") << QStringList{"set-default-source", "headset.monitor"};
    }

    void watchReportsChanges()
    {
        QFETCH(QStringList, command);
        SerialQueue queue("test.audio-watch");
        // The callback runs on the queue while the test thread polls, so both values it writes are
        // atomic.
        std::atomic<int> calls{0};
        std::atomic<bool> offQueue{false};
        auto watch = startPulseChangeWatch(queue, [&] {
            // The wrong-thread case is recorded in a flag and checked later on the test thread,
            // because a QVERIFY in here would merely return from the lambda.
            if (!queue.isCurrent())
                offQueue = true;
            ++calls;
        });
        // The watch must exist before the command runs, or the change could pass unnoticed and the
        // wait below would time out.
        QVERIFY(watch);
        QCOMPARE(pulse_->pactl(command), 0);
        QTRY_VERIFY_WITH_TIMEOUT(calls > 0, 5000);
        QVERIFY(!offQueue);
        watch.reset();
        // The callback refers to locals of this function. Dropping the watch and then draining the
        // queue makes sure that no queued call outlives them.
        QVERIFY(queue.drain(std::chrono::seconds(5)));
    }

    void watchedSinkUnloaded()
    {
        QString module = loadSink("usb", "USB Headset");
        QVERIFY(!module.isEmpty());
        // The choice is saved to a file in a fresh directory, so it does not reach the defaults of
        // other tests.
        UserDefaults defaults(test::makeTempDir("velmora-audio") + "/defaults.ini");
        MacAudioDevices model(false, defaults);
        // The model fills its lists asynchronously; the sink has to be listed before it can be
        // selected.
        QTRY_VERIFY_WITH_TIMEOUT(byID(model.outputs(), "usb"), 5000);
        QCoro::waitFor(model.select(MacAudioDevices::systemDefaultID, "usb"));
        QCOMPARE(model.selectedOutputID(), QString("usb"));
        QCOMPARE(model.currentOutputName(), QString("USB Headset"));

        QCOMPARE(pulse_->pactl({"unload-module", module}), 0);
        // This text appears once the model has noticed the loss, so the checks after it can read
        // the rest without waiting.
        QTRY_COMPARE_WITH_TIMEOUT(model.statusText(), QString("Dispositivo guardado indisponível. A usar o predefinido do sistema."), 5000);
        // The lost sink stays in the list as a placeholder under its old id. The selection still
        // names "usb", while the current output is the default "Speaker".
        const MacAudioDevice *absent = byID(model.outputs(), "usb");
        QVERIFY(absent);
        QCOMPARE(absent->label, QString("Saída guardada · indisponível"));
        QCOMPARE(model.currentOutputName(), QString("Speaker"));
        QCOMPARE(model.selectedOutputID(), QString("usb"));
        QVERIFY(model.error().isNull());
    }

    void serverGoesAway()
    {
        UserDefaults defaults(test::makeTempDir("velmora-audio") + "/defaults.ini");
        MacAudioDevices model(false, defaults);
        // The model must have a list before the server stops, otherwise the later check that the
        // lists stay would prove nothing.
        QTRY_VERIFY_WITH_TIMEOUT(byID(model.outputs(), "speaker"), 5000);
        SerialQueue queue("test.audio-watch");
        std::atomic<int> calls{0};
        auto watch = startPulseChangeWatch(queue, [&] { ++calls; });
        QVERIFY(watch);

        pulse_->stop();
        QTRY_VERIFY_WITH_TIMEOUT(calls > 0, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(model.error(), QString("Não foi possível confirmar os dispositivos de áudio."), 5000);
        QCOMPARE(model.statusText(), QString("Não foi possível confirmar o áudio ativo."));
        QVERIFY(byID(model.outputs(), "speaker"));  // the lists stay as they were
        try {
            // With the server gone this call has to throw; returning normally reaches QFAIL.
            loadInventory();
            QFAIL("an inventory without a server succeeded");
        } catch (const MacAudioFailure &failure) {
            QCOMPARE(failure.kind(), MacAudioFailure::Kind::coreAudio);
            QVERIFY(failure.status() != 0);
        }
        watch.reset();
    }

    // While the server stays up the model keeps its one connection: a sink loaded and unloaded
    // enters and leaves its list through the server's events, and nothing is read in between.
    void followsSinksOverOneConnection()
    {
        UserDefaults defaults(test::makeTempDir("velmora-audio") + "/defaults.ini");
        MacAudioDevices model(false, defaults);
        QTRY_VERIFY_WITH_TIMEOUT(byID(model.outputs(), "speaker"), 5000);
        // Read after the first list has arrived, so the model's initial connection is already
        // counted. pactl runs as its own process and does not raise this counter.
        const quint64 opened = PulseConnection::connectionsOpened();
        const Clients before = listClients(*pulse_);
        QCOMPARE(before.ours.size(), 1);

        QString module = loadSink("dock", "Dock");
        QVERIFY(!module.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(byID(model.outputs(), "dock"), 5000);
        QCOMPARE(byID(model.outputs(), "dock")->label, QString("Dock"));
        // Nothing changes, so nothing is read: longer than the period the model once polled at.
        QSignalSpy outputs(&model, &MacAudioDevices::outputsChanged);
        // qWait keeps the event loop running, so a needless outputsChanged would be delivered and
        // counted.
        QTest::qWait(2500);
        QCOMPARE(outputs.size(), 0);

        QCOMPARE(pulse_->pactl({"unload-module", module}), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!byID(model.outputs(), "dock"), 5000);
        QVERIFY(byID(model.outputs(), "speaker"));
        QVERIFY(model.error().isNull());

        // Three clients came since: the loading, the unloading and this listing.
        const Clients after = listClients(*pulse_);
        // If the newest client was 5 before, loading is 6, unloading 7 and this listing 8. A model
        // that had reconnected or polled through new connections would push the number higher.
        QCOMPARE(after.newest, before.newest + 3);
        // The same client index as before shows that the connection was kept, not replaced by
        // another.
        QCOMPARE(after.ours, before.ours);
        QCOMPARE(PulseConnection::connectionsOpened(), opened);
    }

    // A device changed in place is read again only when the lists show the change: a volume
    // change is not, a new description is.
    void followsDevicesChangedInPlace()
    {
        UserDefaults defaults(test::makeTempDir("velmora-audio") + "/defaults.ini");
        MacAudioDevices model(false, defaults);
        QTRY_VERIFY_WITH_TIMEOUT(byID(model.outputs(), "headset") && model.error().isNull(), 5000);
        const quint64 opened = PulseConnection::connectionsOpened();
        QSignalSpy outputs(&model, &MacAudioDevices::outputsChanged);

        // The volume change goes first and the description second. Once the new label shows, a
        // single signal means that the volume change caused none.
        QCOMPARE(pulse_->pactl({"set-sink-volume", "speaker", "50%"}), 0);
        QVERIFY(pulse_->command("update-sink-proplist headset device.description=Auscultadores"));
        QTRY_COMPARE_WITH_TIMEOUT(byID(model.outputs(), "headset")->label, QString("Auscultadores"), 5000);
        QCOMPARE(outputs.size(), 1);
        QCOMPARE(PulseConnection::connectionsOpened(), opened);
    }

    // The server dies: the model says so, tries again with growing waits, and once the server
    // is back it connects again and follows it.
    void reconnectsWhenTheServerComesBack()
    {
        UserDefaults defaults(test::makeTempDir("velmora-audio") + "/defaults.ini");
        MacAudioDevices model(false, defaults);
        QTRY_VERIFY_WITH_TIMEOUT(byID(model.outputs(), "speaker") && model.error().isNull(), 5000);

        const quint64 opened = PulseConnection::connectionsOpened();
        // SIGKILL gives the server no chance to close its connections in an orderly way.
        QCOMPARE(::kill(pid_t(pulse_->pid()), SIGKILL), 0);
        QTRY_COMPARE_WITH_TIMEOUT(model.error(), QString("Não foi possível confirmar os dispositivos de áudio."), 5000);
        QTest::qWait(3000);
        // Retries at 0.25, 0.75 and 1.75 s after the loss, plus the failed refresh's reads.
        QVERIFY2(PulseConnection::connectionsOpened() - opened <= 8,
                 qPrintable(QString::number(PulseConnection::connectionsOpened() - opened)));

        QString error;
        QVERIFY2(pulse_->restart(&error), qPrintable(error));
        // "speaker" may still be listed from before the loss, so a sink that is new on the
        // restarted server is what proves a fresh read. The wait is longer here because the next
        // retry may be some seconds away.
        QString module = loadSink("dock", "Dock");
        QVERIFY(!module.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(byID(model.outputs(), "dock") && model.error().isNull(), 15000);
        QCOMPARE(model.statusText(), QString("Dispositivos selecionados."));
        // The failed attempts must leave no extra clients behind on the new server.
        QCOMPARE(listClients(*pulse_).ours.size(), 1);

        // Removing the sink again shows that events arrive over the new connection, not just the
        // first read.
        QCOMPARE(pulse_->pactl({"unload-module", module}), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!byID(model.outputs(), "dock"), 5000);
    }

    void unreachableServer_data()
    {
        QTest::addColumn<bool>("silent");
        QTest::addColumn<int>("status");
        // The -1 stands for any non-zero status, while the other row demands the exact timeout
        // code.
        QTest::newRow("no server") << false << -1;
        QTest::newRow("server never answers") << true << int(PA_ERR_TIMEOUT);
    }

    void unreachableServer()
    {
        QFETCH(bool, silent);
        QFETCH(int, status);
        QString path = test::makeTempDir("velmora-pulse-none") + "/native";
        // The optional keeps the listening socket open to the end of the test. It is built in
        // place because the destructor closes the descriptor, and a copy would close it twice.
        std::optional<SilentServer> server;
        if (silent) {
            server.emplace(path);
            QVERIFY(server->ok());
        }
        QByteArray saved = qgetenv("PULSE_SERVER");
        qputenv("PULSE_SERVER", ("unix:" + path).toLocal8Bit());
        // The guard puts the variable back on every way out, including the early returns inside
        // QFAIL and QCOMPARE.
        auto restore = qScopeGuard([&] { qputenv("PULSE_SERVER", saved); });

        try {
            // The short limit lets the silent row end after about 300 ms with a timeout.
            loadInventory(std::chrono::milliseconds(300));
            QFAIL("an inventory without a server succeeded");
        } catch (const MacAudioFailure &failure) {
            QCOMPARE(failure.kind(), MacAudioFailure::Kind::coreAudio);
            if (status >= 0)
                QCOMPARE(failure.status(), status);
            else
                QVERIFY(failure.status() != 0);
        }
        if (!silent) {
            SerialQueue queue("test.audio-watch");
            // With no server to connect to, the watch comes back as null instead of throwing.
            QVERIFY(!startPulseChangeWatch(queue, [] {}));
            UserDefaults defaults(test::makeTempDir("velmora-audio") + "/defaults.ini");
            MacAudioDevices model(false, defaults, {}, {}, false);
            QCoro::waitFor(model.refresh());
            QCOMPARE(model.error(), QString("Não foi possível confirmar os dispositivos de áudio."));
            // No inventory has ever succeeded for this model, so the output name stays at its
            // "checking" text. In serverGoesAway the earlier lists remain instead.
            QCOMPARE(model.currentOutputName(), QString("A verificar saída…"));
        }
    }
};

QTEST_GUILESS_MAIN(TstAudioPulse)
#include "tst_audio_pulse.moc"
