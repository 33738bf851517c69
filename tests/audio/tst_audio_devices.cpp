// The selection model over a fake inventory, a fake engine and a fake change watch.
#include "audio_fakes.h"

#include "support/child_process.h"
#include "support/temp_env.h"

#include <QCoro/QCoroTask>
#include <QSignalSpy>
#include <QTest>

using namespace velmora;
using namespace velmora::audio;
using namespace velmora::audio::test;

// Drives the selection model through a real event loop and checks what it publishes, what it saves
// and which calls reach the engine. A test awaits one operation with QCoro::waitFor when only its
// result matters, or starts several and polls with the QTRY macros when their order and merging
// matter. Holding the fake inventory freezes the running job, so later requests pile up behind it.
// Tests that use the shared defaults depend on init() clearing both keys first. The last test
// starts a child process, since the behaviour at process exit is what it checks.
Q_DECLARE_METATYPE(std::optional<velmora::audio::MacAudioNativeState>)

namespace {

// Means "follow the system default". It is stored and published as it is, but the engine receives
// an empty string in its place.
const QString sentinel = MacAudioDevices::systemDefaultID;
// The expected texts are written out here instead of being read from the model, so a change of
// wording shows up as a test failure.
const QString refreshFailed = "Não foi possível confirmar os dispositivos de áudio.";
const QString selectFailed = "Não foi possível aplicar o dispositivo. A seleção anterior foi mantida.";
const QString reloadFailed = "Não foi possível confirmar o áudio ativo.";
const QString savedAbsent = "Dispositivo guardado indisponível. A usar o predefinido do sistema.";
const QString selected = "Dispositivos selecionados.";

QStringList ids(const QList<MacAudioDevice> &devices)
{
    QStringList out;
    for (const MacAudioDevice &d : devices)
        out << d.id;
    return out;
}

// An absent argument leaves that side inactive with device 0. As 0 is also a valid index, only the
// active flag tells the two apart: running(std::nullopt, 0) is an idle input and an output playing
// on index 0.
MacAudioNativeState running(std::optional<quint32> input, std::optional<quint32> output)
{
    MacAudioNativeState state;
    state.inputActive = input.has_value();
    state.inputDevice = input.value_or(0);
    state.outputActive = output.has_value();
    state.outputDevice = output.value_or(0);
    return state;
}

// One model with its fakes and a defaults file of its own.
struct Rig {
    std::shared_ptr<FakeInventory> inventory = std::make_shared<FakeInventory>();
    std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>();
    UserDefaults defaults{velmora::test::makeTempDir("velmora-audio") + "/defaults.ini"};
    // Declared last so that it is destroyed first, while the defaults and the fakes it was built
    // from still exist.
    std::unique_ptr<MacAudioDevices> model;

    explicit Rig(bool withBackend = true, const QString &savedInput = {}, const QString &savedOutput = {})
    {
        // The keys must be written before the model is built, because it takes its starting
        // selection from them in the constructor. A null string means nothing was saved; an empty
        // one would be written.
        if (!savedInput.isNull())
            defaults.setValue(MacAudioDevices::inputKey, savedInput);
        if (!savedOutput.isNull())
            defaults.setValue(MacAudioDevices::outputKey, savedOutput);
        // The model gets only a weak pointer and the rig stays the owner. Left empty, it stands
        // for an engine that was never started.
        std::weak_ptr<MacAudioNativeBackend> weak;
        if (withBackend)
            weak = backend;
        // The last argument turns off the watch and the automatic first refresh, so call counts in
        // the tests cover just the operations they start.
        model = std::make_unique<MacAudioDevices>(false, defaults, weak, inventory->provider(inventory), false);
    }

    // The marker keeps a missing key apart from one saved as an empty string.
    QString saved(const QString &key) const { return defaults.stringValue(key).value_or("<none>"); }
};

}  // namespace

class TstAudioDevices : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { velmora::test::isolateUserDefaults(); }

    void init()
    {
        // Qt Test runs init() before every data row as well, so a row of selectionSavesBothKeys
        // does not start with the keys saved by the row before it.
        UserDefaults::standard().remove(MacAudioDevices::inputKey);
        UserDefaults::standard().remove(MacAudioDevices::outputKey);
    }

    void beforeTheFirstRefresh()
    {
        auto inventory = std::make_shared<FakeInventory>();
        FakeWatch watch;
        UserDefaults defaults(velmora::test::makeTempDir("velmora-audio") + "/defaults.ini");
        defaults.setValue(MacAudioDevices::inputKey, "usb-mic");
        // Held before the model exists, so its first load blocks and the state before any result
        // can be examined without a race.
        inventory->hold();
        MacAudioDevices model(false, defaults, {}, inventory->provider(inventory), true, watch.setup());

        QVERIFY(model.inputs().isEmpty());
        QVERIFY(model.outputs().isEmpty());
        QCOMPARE(model.currentInputName(), QString("A verificar microfone…"));
        QCOMPARE(model.currentOutputName(), QString("A verificar saída…"));
        // The saved choice is visible before any inventory has been read; the output, with nothing
        // saved, starts at the sentinel.
        QCOMPARE(model.selectedInputID(), QString("usb-mic"));
        QCOMPARE(model.selectedOutputID(), sentinel);
        QVERIFY(!model.isApplying());
        QVERIFY(model.error().isNull());
        QVERIFY(model.statusText().isNull());
        QVERIFY(!model.isAudioActive());

        // The first refresh starts by itself, on the next turn of the event loop.
        QTRY_COMPARE_WITH_TIMEOUT(inventory->calls(), 1, 5000);
        // The load was counted on entry but is still blocked; the lists can fill only after this.
        inventory->release();
        QTRY_COMPARE_WITH_TIMEOUT(ids(model.inputs()), (QStringList{sentinel, "mic", "usb-mic"}), 5000);
        // The chosen device gives the name, although the inventory marks "mic" as the default
        // input.
        QCOMPARE(model.currentInputName(), QString("USB Microphone"));
        QCOMPARE(model.statusText(), selected);
        QVERIFY(watch.registeredOnQueue());
    }

    void selectionSavesBothKeys_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("output");
        // What the engine and savedDeviceIDs() should receive: the sentinel turns into an empty
        // string and a device id passes unchanged. In the "mixed" row the defaults hold the
        // sentinel and "headset", while the engine sees "select:,headset,0".
        QTest::addColumn<QString>("engineInput");
        QTest::addColumn<QString>("engineOutput");
        QTest::newRow("system defaults") << sentinel << sentinel << "" << "";
        QTest::newRow("devices") << "usb-mic" << "headset" << "usb-mic" << "headset";
        QTest::newRow("mixed") << sentinel << "headset" << "" << "headset";
    }

    void selectionSavesBothKeys()
    {
        QFETCH(QString, input);
        QFETCH(QString, output);
        QFETCH(QString, engineInput);
        QFETCH(QString, engineOutput);
        auto inventory = std::make_shared<FakeInventory>();
        auto backend = std::make_shared<FakeBackend>();
        UserDefaults &defaults = UserDefaults::standard();
        {
            // The inner scope destroys this model before the defaults are read, so the checks
            // below see what was stored and not what a live model remembers.
            MacAudioDevices model(false, defaults, backend, inventory->provider(inventory), false);
            QCOMPARE(model.selectedInputID(), sentinel);
            QCOMPARE(model.selectedOutputID(), sentinel);
            QCoro::waitFor(model.select(input, output));
            QCOMPARE(model.selectedInputID(), input);
            QCOMPARE(model.selectedOutputID(), output);
            QVERIFY(model.error().isNull());
        }
        // The closing 0 says that fallback is not allowed: a choice made by the user either
        // applies as asked or fails. A refresh passes 1.
        QCOMPARE(backend->calls(), QStringList{QString("select:%1,%2,0").arg(engineInput, engineOutput)});
        // The key names are spelled out instead of using inputKey and outputKey. Renaming a stored
        // key would lose the choices users have already saved, and this comparison would catch it.
        QCOMPARE(defaults.stringValue("velmora.mac.audio.input.uid"), std::optional<QString>(input));
        QCOMPARE(defaults.stringValue("velmora.mac.audio.output.uid"), std::optional<QString>(output));
        // savedDeviceIDs() takes no defaults object, which is why this test works on the shared
        // defaults and not on a file of its own.
        MacAudioSavedDeviceIDs saved = MacAudioDevices::savedDeviceIDs();
        QCOMPARE(saved.inputID, engineInput);
        QCOMPARE(saved.outputID, engineOutput);

        // A new instance starts from the saved choice.
        MacAudioDevices again(false, defaults, {}, inventory->provider(inventory), false);
        QCOMPARE(again.selectedInputID(), input);
        QCOMPARE(again.selectedOutputID(), output);
    }

    void savedDeviceIDsWithNothingSaved()
    {
        MacAudioSavedDeviceIDs saved = MacAudioDevices::savedDeviceIDs();
        // With nothing stored the ids are empty, the same form the sentinel takes, so callers need
        // no separate case for it.
        QVERIFY(saved.inputID.isEmpty());
        QVERIFY(saved.outputID.isEmpty());
    }

    void queuedSelectionsApplyOnlyTheLast()
    {
        Rig rig;
        MacAudioInventory inventory = standardInventory();
        // Makes "line" a valid choice. If the replaced selection did run, it would show up as an
        // extra engine call and not as a mere failed lookup.
        inventory.inputs << entry("line", "Line In", 5);
        rig.inventory->set(inventory);
        rig.inventory->hold();
        QSignalSpy applying(rig.model.get(), &MacAudioDevices::isApplyingChanged);

        // A QCoro task starts at once and goes on running when the returned Task is dropped, so
        // this begins the operation without waiting for it.
        rig.model->select("mic", "speaker");
        // From here the first selection is known to be inside its load, so the next three have to
        // queue behind it.
        QVERIFY(rig.inventory->waitForCalls(1));
        rig.model->select("usb-mic", "speaker");
        rig.model->select("line", "headset");
        rig.model->select("usb-mic", "headset");
        QVERIFY(rig.model->isApplying());
        rig.inventory->release();

        // Both conditions are needed: the second engine call is logged on the worker before its
        // result has come back to the model.
        QTRY_VERIFY_WITH_TIMEOUT(rig.backend->calls().size() == 2 && !rig.model->isApplying(), 5000);
        QTest::qWait(50);  // nothing else may follow
        QCOMPARE(rig.backend->calls(), (QStringList{"select:mic,speaker,0", "select:usb-mic,headset,0"}));
        // A replaced selection does not even read the inventory: four requests give two loads.
        QCOMPARE(rig.inventory->calls(), 2);
        QCOMPARE(rig.model->selectedInputID(), QString("usb-mic"));
        QCOMPARE(rig.model->selectedOutputID(), QString("headset"));
        QCOMPARE(rig.saved(MacAudioDevices::inputKey), QString("usb-mic"));
        QCOMPARE(rig.saved(MacAudioDevices::outputKey), QString("headset"));
        QCOMPARE(rig.model->currentOutputName(), QString("Headset"));
        QVERIFY(!applying.isEmpty());
    }

    void requestsDuringAnOperation_data()
    {
        QTest::addColumn<QString>("running");
        QTest::addColumn<QStringList>("queued");
        QTest::addColumn<QStringList>("engine");
        // Refreshes that wait together merge into one, so three requests add a single engine call.
        // That call repeats the selection just made, now with fallback allowed.
        QTest::newRow("refreshes after a selection")
            << "select" << QStringList{"refresh", "refresh", "refresh"}
            << QStringList{"select:usb-mic,headset,0", "select:usb-mic,headset,1"};
        // With nothing chosen both ids are empty, and the two waiting refreshes again become one
        // call.
        QTest::newRow("refreshes after a refresh")
            << "refresh" << QStringList{"refresh", "refresh"}
            << QStringList{"select:,,1", "select:,,1"};
        // The waiting selection runs before the waiting refresh, whatever order they came in, so
        // the refresh already uses the new ids. The refreshes on either side of it merge: three
        // queued requests, two further calls.
        QTest::newRow("queued selection before the refresh")
            << "refresh" << QStringList{"refresh", "select", "refresh"}
            << QStringList{"select:,,1", "select:mic,speaker,0", "select:mic,speaker,1"};
    }

    void requestsDuringAnOperation()
    {
        QFETCH(QString, running);
        QFETCH(QStringList, queued);
        QFETCH(QStringList, engine);
        Rig rig;
        rig.inventory->hold();
        if (running == "select")
            rig.model->select("usb-mic", "headset");
        else
            rig.model->refresh();
        // Without this wait the requests below might be made before the first job had reached the
        // inventory.
        QVERIFY(rig.inventory->waitForCalls(1));
        for (const QString &request : queued) {
            if (request == "select")
                rig.model->select("mic", "speaker");
            else
                rig.model->refresh();
        }
        rig.inventory->release();

        QTRY_COMPARE_WITH_TIMEOUT(rig.backend->calls().size(), engine.size(), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!rig.model->isApplying(), 5000);
        QTest::qWait(50);  // nothing else may follow
        // Compared only after the pause, so a surplus call that arrives late makes the lists
        // differ.
        QCOMPARE(rig.backend->calls(), engine);
        // One operation reads the inventory once, hence as many loads as engine calls.
        QCOMPARE(rig.inventory->calls(), engine.size());
    }

    void savedDeviceAbsent_data()
    {
        QTest::addColumn<QString>("savedInput");
        QTest::addColumn<QString>("savedOutput");
        // No value means the rig is built without an engine, which differs from an engine that
        // reports both sides inactive.
        QTest::addColumn<std::optional<MacAudioNativeState>>("state");
        QTest::addColumn<QStringList>("inputs");
        QTest::addColumn<QStringList>("outputs");
        QTest::addColumn<QString>("inputName");
        QTest::addColumn<QString>("outputName");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("engine");

        // The missing device is listed last under its saved id. The engine is still asked for that
        // id, but with fallback allowed, and the shown name is that of the system default.
        QTest::newRow("absent microphone, no audio")
            << "usb-mic-2" << QString() << std::optional(MacAudioNativeState())
            << QStringList{sentinel, "mic", "usb-mic", "usb-mic-2"} << QStringList{sentinel, "headset", "speaker"}
            << "Microphone" << "Speaker" << savedAbsent << "select:usb-mic-2,,1";
        // Index 3 is the USB microphone and index 1 the headset, so the names follow the running
        // call and not the defaults. The message about the absent device is shown even while audio
        // runs.
        QTest::newRow("absent output, call running on the headset")
            << QString() << "dock" << std::optional(running(3, 1))
            << QStringList{sentinel, "mic", "usb-mic"} << QStringList{sentinel, "headset", "speaker", "dock"}
            << "USB Microphone" << "Headset" << savedAbsent << "select:,dock,1";
        QTest::newRow("both absent")
            << "usb-mic-2" << "dock" << std::optional(MacAudioNativeState())
            << QStringList{sentinel, "mic", "usb-mic", "usb-mic-2"} << QStringList{sentinel, "headset", "speaker", "dock"}
            << "Microphone" << "Speaker" << savedAbsent << "select:usb-mic-2,dock,1";
        // The counterpart to the rows above: with both devices found there is no extra entry and
        // the usual status appears.
        QTest::newRow("saved devices present")
            << "usb-mic" << "headset" << std::optional(MacAudioNativeState())
            << QStringList{sentinel, "mic", "usb-mic"} << QStringList{sentinel, "headset", "speaker"}
            << "USB Microphone" << "Headset" << selected << "select:usb-mic,headset,1";
        // The lists, names and message come out the same without an engine; only the engine call
        // is gone.
        QTest::newRow("absent without an engine")
            << "usb-mic-2" << QString() << std::optional<MacAudioNativeState>()
            << QStringList{sentinel, "mic", "usb-mic", "usb-mic-2"} << QStringList{sentinel, "headset", "speaker"}
            << "Microphone" << "Speaker" << savedAbsent << QString();
    }

    void savedDeviceAbsent()
    {
        QFETCH(QString, savedInput);
        QFETCH(QString, savedOutput);
        QFETCH(std::optional<MacAudioNativeState>, state);
        QFETCH(QStringList, inputs);
        QFETCH(QStringList, outputs);
        Rig rig(state.has_value(), savedInput, savedOutput);
        if (state)
            rig.backend->setState(*state);

        // A saved device that is absent does not make a refresh fail; the missing error is checked
        // below.
        QCoro::waitFor(rig.model->refresh());
        QCOMPARE(ids(rig.model->inputs()), inputs);
        QCOMPARE(ids(rig.model->outputs()), outputs);
        QTEST(rig.model->currentInputName(), "inputName");
        QTEST(rig.model->currentOutputName(), "outputName");
        QTEST(rig.model->statusText(), "status");
        QTEST(rig.backend->calls().join(";"), "engine");
        QVERIFY(rig.model->error().isNull());
        // The selection stays the saved one and the absent entries are not devices.
        QCOMPARE(rig.model->selectedInputID(), savedInput.isNull() ? sentinel : savedInput);
        QCOMPARE(rig.model->selectedOutputID(), savedOutput.isNull() ? sentinel : savedOutput);
        // The normal list has three entries, the sentinel and two devices, so a fourth one must be
        // the placeholder. It has index 0 and is not marked as default.
        if (inputs.size() == 4)
            QCOMPARE(rig.model->inputs().last(), entry(savedInput, "Microfone guardado · indisponível", 0));
        if (outputs.size() == 4)
            QCOMPARE(rig.model->outputs().last(), entry(savedOutput, "Saída guardada · indisponível", 0));
        QCOMPARE(rig.model->inputs().first(), entry(sentinel, "Predefinido do sistema", 0, true));

        // Plugged in again: the next refresh drops the entry and the message.
        MacAudioInventory back = standardInventory();
        // Both devices are added in every row, including those where neither was saved.
        back.inputs << entry("usb-mic-2", "USB Microphone 2", 8);
        back.outputs << entry("dock", "Dock", 9);
        rig.inventory->set(back);
        QCoro::waitFor(rig.model->refresh());
        // Still four, but now the sentinel and three real devices. A placeholder left behind would
        // make it five.
        QCOMPARE(rig.model->inputs().size(), 4);
        QCOMPARE(rig.model->outputs().size(), 4);
        // Only the absence of the message is checked, because the status differs by row: it is
        // null while a call is running.
        QVERIFY(rig.model->statusText() != savedAbsent);
    }

    void namesOfTheDevicesInUse_data()
    {
        QTest::addColumn<QString>("savedInput");
        QTest::addColumn<std::optional<MacAudioNativeState>>("state");
        // False clears both defaults in the inventory, although the device entries keep their own
        // isDefault marks.
        QTest::addColumn<bool>("defaultsKnown");
        QTest::addColumn<QString>("inputName");
        QTest::addColumn<QString>("outputName");
        QTest::addColumn<bool>("active");
        QTest::addColumn<QString>("status");

        // Index 0 has to count as a known default. Code that tested the number for zero would
        // report the devices as unavailable here.
        QTest::newRow("defaults at index 0, no audio")
            << QString() << std::optional(MacAudioNativeState()) << true << "Microphone" << "Speaker" << false << selected;
        QTest::newRow("no default device")
            << QString() << std::optional(MacAudioNativeState()) << false
            << "Microfone indisponível" << "Saída indisponível" << false << selected;
        // A chosen device needs no default to have a name, whereas the output, left on the system
        // default, has nothing to resolve to.
        QTest::newRow("chosen device without a default")
            << "usb-mic" << std::optional<MacAudioNativeState>() << false << "USB Microphone" << "Saída indisponível" << false << selected;
        // While audio runs the engine decides the names: "usb-mic" is saved, but index 0 is in
        // use, so "Microphone" is shown. The status is null during that time.
        QTest::newRow("call running follows the engine")
            << "usb-mic" << std::optional(running(0, 1)) << true << "Microphone" << "Headset" << true << QString();
        // Each side is judged separately. The idle input shows the saved choice, the output shows
        // index 0, and one active side is enough for isAudioActive().
        QTest::newRow("running on index 0")
            << "usb-mic" << std::optional(running(std::nullopt, 0)) << true << "USB Microphone" << "Speaker" << true << QString();
        // Index 42 is not in the inventory. The name then says unavailable and does not fall back
        // to the default, which would name a device that is not in use.
        QTest::newRow("running device unknown")
            << QString() << std::optional(running(42, std::nullopt)) << true << "Microfone indisponível" << "Speaker" << true << QString();
    }

    void namesOfTheDevicesInUse()
    {
        QFETCH(QString, savedInput);
        QFETCH(std::optional<MacAudioNativeState>, state);
        QFETCH(bool, defaultsKnown);
        Rig rig(state.has_value(), savedInput);
        if (state)
            rig.backend->setState(*state);
        MacAudioInventory inventory = standardInventory();
        if (!defaultsKnown)
            inventory.defaultInput = inventory.defaultOutput = std::nullopt;
        rig.inventory->set(inventory);

        QCoro::waitFor(rig.model->refresh());
        QTEST(rig.model->currentInputName(), "inputName");
        QTEST(rig.model->currentOutputName(), "outputName");
        QTEST(rig.model->isAudioActive(), "active");
        QTEST(rig.model->statusText(), "status");
    }

    void failedSelectionKeepsThePrevious_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("output");
        QTest::addColumn<bool>("inventoryFails");
        QTest::addColumn<bool>("engineFails");
        // The calls made after the failed selection began, without those of the refresh that set
        // up the test.
        QTest::addColumn<QStringList>("engine");
        QTest::addColumn<QString>("status");
        // The id is looked up in the inventory first, so an unplugged device is turned down
        // without a select call. The engine is then asked only for what is active.
        QTest::newRow("microphone unplugged") << "usb-mic-2" << "speaker" << false << false
                                              << QStringList{"active"} << selected;
        QTest::newRow("output unplugged") << "mic" << "dock" << false << false << QStringList{"active"} << selected;
        // Here both ids exist and the refusal comes from the engine. The state is read back
        // afterwards, because the model cannot assume what the refusal left running.
        QTest::newRow("engine refuses") << "mic" << "headset" << false << true
                                        << QStringList{"select:mic,headset,0", "active"} << selected;
        // Without an inventory the engine is not asked at all, and the status reports that the
        // reload failed as well.
        QTest::newRow("inventory fails") << "mic" << "headset" << true << false << QStringList{} << reloadFailed;
    }

    void failedSelectionKeepsThePrevious()
    {
        QFETCH(QString, input);
        QFETCH(QString, output);
        QFETCH(bool, inventoryFails);
        QFETCH(bool, engineFails);
        QFETCH(QStringList, engine);
        Rig rig(true, "usb-mic", "speaker");
        // Gives the model a confirmed state and filled lists, which the failure must then leave in
        // place.
        QCoro::waitFor(rig.model->refresh());
        QList<MacAudioDevice> listsBefore = rig.model->inputs();
        rig.inventory->setFailing(inventoryFails);
        rig.backend->setFailing(engineFails, false);
        // The log keeps growing, so its length is noted here and only the part after it is
        // compared below.
        QStringList before = rig.backend->calls();

        // A failed selection does not throw to its caller; the await ends normally and the outcome
        // is read from error().
        QCoro::waitFor(rig.model->select(input, output));
        QCOMPARE(rig.model->error(), selectFailed);
        QCOMPARE(rig.model->selectedInputID(), QString("usb-mic"));
        QCOMPARE(rig.model->selectedOutputID(), QString("speaker"));
        // The defaults must still match the selection in use, or the next start would pick the
        // device that could not be applied.
        QCOMPARE(rig.saved(MacAudioDevices::inputKey), QString("usb-mic"));
        QCOMPARE(rig.saved(MacAudioDevices::outputKey), QString("speaker"));
        QCOMPARE(rig.backend->calls().mid(before.size()), engine);
        QTEST(rig.model->statusText(), "status");
        // The lists stay as they were even when the inventory could not be read; they are not
        // emptied.
        QCOMPARE(rig.model->inputs(), listsBefore);
        QVERIFY(!rig.model->isApplying());

        // The next successful operation clears the message.
        rig.inventory->setFailing(false);
        rig.backend->setFailing(false, false);
        QCoro::waitFor(rig.model->refresh());
        QVERIFY(rig.model->error().isNull());
    }

    void failedRefresh_data()
    {
        QTest::addColumn<bool>("inventoryFails");
        QTest::addColumn<bool>("activeFails");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("outputName");
        // Nothing new could be read, so the name stays at "Speaker" although the fake engine
        // already reports the headset.
        QTest::newRow("inventory fails") << true << false << reloadFailed << "Speaker";
        // The select call fails but reading the active devices works, so the name moves to the
        // headset and the status is null because audio is running.
        QTest::newRow("engine fails, active devices read") << false << false << QString() << "Headset";
        QTest::newRow("engine fails twice") << false << true << reloadFailed << "Speaker";
    }

    void failedRefresh()
    {
        QFETCH(bool, inventoryFails);
        QFETCH(bool, activeFails);
        Rig rig;
        QCoro::waitFor(rig.model->refresh());
        QCOMPARE(rig.model->currentOutputName(), QString("Speaker"));
        rig.inventory->setFailing(inventoryFails);
        // One of the two steps fails in every row: the engine's select call is refused exactly
        // when the inventory works.
        rig.backend->setFailing(!inventoryFails, activeFails);
        rig.backend->setState(running(std::nullopt, 1));

        QCoro::waitFor(rig.model->refresh());
        // The error stays set even if the read-back succeeded: it reports the refresh itself,
        // while the status reports what the read-back found.
        QCOMPARE(rig.model->error(), refreshFailed);
        QTEST(rig.model->statusText(), "status");
        QTEST(rig.model->currentOutputName(), "outputName");
        QCOMPARE(rig.model->selectedOutputID(), sentinel);

        rig.inventory->setFailing(false);
        rig.backend->setFailing(false, false);
        QCoro::waitFor(rig.model->refresh());
        QVERIFY(rig.model->error().isNull());
    }

    void withoutEngine()
    {
        Rig rig;
        // If the detached engine were still asked, it would report running audio and the
        // isAudioActive() check below would fail.
        rig.backend->setState(running(0, 0));
        rig.model->setBackend({});  // the engine was never started
        QCoro::waitFor(rig.model->select("usb-mic", "headset"));
        QCOMPARE(rig.model->selectedInputID(), QString("usb-mic"));
        // The choice is stored without an engine as well, so it is there for a later start.
        QCOMPARE(rig.saved(MacAudioDevices::outputKey), QString("headset"));
        QVERIFY(!rig.model->isAudioActive());
        QCOMPARE(rig.model->statusText(), selected);
        QVERIFY(rig.model->error().isNull());

        // An engine attached and then released is no engine either.
        auto engine = std::make_shared<FakeBackend>();
        engine->setState(running(0, 0));
        rig.model->setBackend(engine);
        QCoro::waitFor(rig.model->refresh());
        QVERIFY(rig.model->isAudioActive());
        // Drops the last owner. The model's weak pointer expires, and the next operation takes the
        // path without an engine.
        engine.reset();
        QCoro::waitFor(rig.model->select("mic", "speaker"));
        // The running state reported earlier must be cleared, not carried over from the engine
        // that has gone.
        QVERIFY(!rig.model->isAudioActive());
        QCOMPARE(rig.model->selectedInputID(), QString("mic"));
        QVERIFY(rig.backend->calls().isEmpty());
    }

    void sameSelectionRunsAgain()
    {
        Rig rig;
        QCoro::waitFor(rig.model->select("mic", "headset"));
        QCoro::waitFor(rig.model->select("mic", "headset"));
        // Choosing the same devices again is not skipped: the engine gets the request a second
        // time and the inventory is read anew.
        QCOMPARE(rig.backend->calls(), (QStringList{"select:mic,headset,0", "select:mic,headset,0"}));
        QCOMPARE(rig.inventory->calls(), 2);
    }

    void screensSeeEveryAssignment()
    {
        Rig rig;
        QCoro::waitFor(rig.model->refresh());
        QSignalSpy inputs(rig.model.get(), &MacAudioDevices::inputsChanged);
        QSignalSpy error(rig.model.get(), &MacAudioDevices::errorChanged);
        QSignalSpy status(rig.model.get(), &MacAudioDevices::statusTextChanged);
        QSignalSpy name(rig.model.get(), &MacAudioDevices::currentOutputNameChanged);
        QCoro::waitFor(rig.model->refresh());  // nothing changed
        // A signal is sent for each assignment, even of an equal value, and an operation assigns
        // each of these fields once. Adding a check for changes would turn these counts into 0.
        QCOMPARE(inputs.size(), 1);
        QCOMPARE(error.size(), 1);
        QCOMPARE(status.size(), 1);
        QCOMPARE(name.size(), 1);

        // Every published field has a notify signal for the screens.
        const QMetaObject *meta = rig.model->metaObject();
        // propertyOffset() skips the properties inherited from QObject, so ten is the model's own
        // number. It has to be updated when a property is added.
        QCOMPARE(meta->propertyCount() - meta->propertyOffset(), 10);
        for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i)
            QVERIFY2(meta->property(i).hasNotifySignal(), meta->property(i).name());
        // Read by name as a variant list, which needs the list and its element type to convert.
        // Item 0 is the sentinel, so the first real device is item 1.
        QVariantList list = rig.model->property("inputs").toList();
        QCOMPARE(list.size(), 3);
        QCOMPARE(list.at(1).value<MacAudioDevice>().label, QString("Microphone"));
        // The call goes through the meta-object and gives back no task to await, so the result is
        // polled for.
        QVERIFY(QMetaObject::invokeMethod(rig.model.get(), "requestSelection", Q_ARG(QString, "usb-mic"), Q_ARG(QString, "headset")));
        QTRY_COMPARE_WITH_TIMEOUT(rig.model->selectedInputID(), QString("usb-mic"), 5000);
    }

    void watchRequestsRefreshes()
    {
        auto inventory = std::make_shared<FakeInventory>();
        UserDefaults defaults(velmora::test::makeTempDir("velmora-audio") + "/defaults.ini");
        FakeWatch watch;
        {
            MacAudioDevices model(false, defaults, {}, inventory->provider(inventory), true, watch.setup());
            // The count rises when a load begins, so the filled list is awaited too; only then has
            // the first refresh delivered its result.
            QTRY_VERIFY_WITH_TIMEOUT(inventory->calls() == 1 && !model.inputs().isEmpty(), 5000);
            QCOMPARE(watch.registrations(), 1);
            watch.fire();
            // Waiting for this load before firing again keeps the two changes apart, since
            // refreshes that wait together would merge.
            QTRY_COMPARE_WITH_TIMEOUT(inventory->calls(), 2, 5000);
            watch.fire();
            QTRY_COMPARE_WITH_TIMEOUT(inventory->calls(), 3, 5000);
        }
        // Checked straight after the scope ends, without polling: the destructor must have
        // released the watch before it returned, and on the queue where it was registered.
        QVERIFY(watch.released());
        QVERIFY(watch.releasedOnQueue());
        QCOMPARE(watch.registrations(), 1);
    }

    void watchRetryDelays_data()
    {
        QTest::addColumn<int>("failures");
        QTest::addColumn<int>("delay");
        // The wait starts at 250 ms and doubles with each failure: 250, 500, 1000, and so on.
        QTest::newRow("first") << 1 << 250;
        QTest::newRow("second") << 2 << 500;
        QTest::newRow("third") << 3 << 1000;
        // Five doublings give 250 * 32 = 8000. The seventh failure would give 16000 and is held at
        // 8000.
        QTest::newRow("sixth reaches the limit") << 6 << 8000;
        QTest::newRow("seventh stays there") << 7 << 8000;
        // Doubling 63 times would overflow a 64-bit count, so the limit has to take effect before
        // the arithmetic gets that far.
        QTest::newRow("many") << 64 << 8000;
    }

    void watchRetryDelays()
    {
        QFETCH(int, failures);
        QFETCH(int, delay);
        // Uses a default setup, so these are the model's normal delays and not the short ones of
        // FakeWatch.
        QCOMPARE(watchRetryDelay(MacAudioMonitorSetup{}, failures).count(), delay);
    }

    // A registration that fails is tried again until one holds; the devices are then read again.
    void failedWatchRegistrationIsRetried()
    {
        auto inventory = std::make_shared<FakeInventory>();
        UserDefaults defaults(velmora::test::makeTempDir("velmora-audio") + "/defaults.ini");
        FakeWatch watch;
        watch.failRegistrations(3);
        MacAudioDevices model(false, defaults, {}, inventory->provider(inventory), true, watch.setup());
        // Three failures and the one that holds make four attempts.
        QTRY_COMPARE_WITH_TIMEOUT(watch.registrations(), 4, 5000);
        // One load is the automatic first refresh, the other follows the registration that holds.
        // It picks up changes that went unnoticed without a watch; the failed attempts cause no
        // loads.
        QTRY_COMPARE_WITH_TIMEOUT(inventory->calls(), 2, 5000);
        watch.fire();
        QTRY_COMPARE_WITH_TIMEOUT(inventory->calls(), 3, 5000);
        QCOMPARE(watch.registrations(), 4);
    }

    // A lost watch is released at once and registered again after a wait; then a refresh runs.
    void lostWatchIsRegisteredAgain()
    {
        auto inventory = std::make_shared<FakeInventory>();
        UserDefaults defaults(velmora::test::makeTempDir("velmora-audio") + "/defaults.ini");
        FakeWatch watch;
        MacAudioDevices model(false, defaults, {}, inventory->provider(inventory), true, watch.setup());
        QTRY_VERIFY_WITH_TIMEOUT(inventory->calls() == 1 && !model.inputs().isEmpty(), 5000);
        // Set before the loss, so the attempts that follow it are the ones to fail. With the first
        // registration that makes 1 + 2 + 1 = 4.
        watch.failRegistrations(2);
        watch.lose();
        // The loss itself gives a refresh; the registration that holds gives one more.
        QTRY_COMPARE_WITH_TIMEOUT(watch.registrations(), 4, 5000);
        // One load at the start, one for the loss and one after the new registration; the two
        // failed attempts add none.
        QTRY_COMPARE_WITH_TIMEOUT(inventory->calls(), 3, 5000);
        QVERIFY(!model.inputs().isEmpty());
        // Shows that the listener given with the new registration is connected, and not just that
        // registering succeeded.
        watch.fire();
        QTRY_COMPARE_WITH_TIMEOUT(inventory->calls(), 4, 5000);
        QCOMPARE(watch.registrations(), 4);
    }

    void destroyedWhileAJobRuns()
    {
        auto inventory = std::make_shared<FakeInventory>();
        auto backend = std::make_shared<FakeBackend>();
        UserDefaults defaults(velmora::test::makeTempDir("velmora-audio") + "/defaults.ini");
        FakeWatch watch;
        // A raw pointer lets the test destroy the model at a chosen moment, in the middle of a
        // job.
        auto *model = new MacAudioDevices(false, defaults, backend, inventory->provider(inventory), true, watch.setup());
        QTRY_VERIFY_WITH_TIMEOUT(inventory->calls() == 1 && !model->inputs().isEmpty(), 5000);
        inventory->hold();
        // The task is kept this time, so that it can be awaited once the model is gone.
        QCoro::Task<void> selection = model->select("usb-mic", "headset");
        // The first call was the automatic refresh, so the second one is the selection's job.
        QVERIFY(inventory->waitForCalls(2));
        // Queued behind the blocked selection; it must be dropped with the model and not run
        // during destruction.
        model->refresh();
        // The release comes from another thread because the delete below blocks this one until the
        // held job returns.
        std::thread opener([&] { inventory->release(); });
        delete model;  // waits for the running job; its result arrives after the model is gone
        opener.join();
        // The coroutine must still finish when its model no longer exists; otherwise this wait
        // would not end.
        QCoro::waitFor(selection);
        QVERIFY(watch.released());
        // The automatic refresh and the selection that was already running. The queued refresh
        // would have made it three.
        QCOMPARE(backend->calls().size(), 2);
        // The engine did get the selection, but the choice is saved only after the result is back
        // with the model, so nothing was written.
        QCOMPARE(defaults.stringValue(MacAudioDevices::inputKey), std::nullopt);
    }

    void fixtureInstance()
    {
        MacAudioDevices &fixture = MacAudioDevices::fixture();
        QVERIFY(fixture.isFixture());
        // The same object is returned each time, so a selection made here stays in it for later
        // users in this process.
        QCOMPARE(&MacAudioDevices::fixture(), &fixture);
        QCOMPARE(fixture.inputs(), (QList<MacAudioDevice>{entry(sentinel, "Predefinido do sistema", 0, true),
                                                          entry("fixture-mic", "Microfone do Mac", 0, true)}));
        QCOMPARE(fixture.outputs(), (QList<MacAudioDevice>{entry(sentinel, "Predefinido do sistema", 0, true),
                                                           entry("fixture-speaker", "Colunas do Mac", 0, true),
                                                           entry("fixture-headphones", "Auscultadores USB", 0, false)}));
        QCOMPARE(fixture.currentInputName(), QString("Microfone do Mac"));
        QCOMPARE(fixture.currentOutputName(), QString("Colunas do Mac"));
        QCOMPARE(fixture.statusText(), selected);
        QCOMPARE(fixture.selectedInputID(), sentinel);
        QCOMPARE(fixture.selectedOutputID(), sentinel);

        QSignalSpy inputs(&fixture, &MacAudioDevices::inputsChanged);
        QCoro::waitFor(fixture.refresh());
        // A refresh leaves the fixture untouched: no assignment is made, not even one of equal
        // values.
        QCOMPARE(inputs.size(), 0);

        QCoro::waitFor(fixture.select(sentinel, "fixture-headphones"));
        // With the sentinel chosen, the name is that of the fixture device marked as default.
        QCOMPARE(fixture.currentInputName(), QString("Microfone do Mac"));
        QCOMPARE(fixture.currentOutputName(), QString("Auscultadores USB"));
        QCOMPARE(fixture.selectedOutputID(), QString("fixture-headphones"));
        QVERIFY(!fixture.isApplying());

        QSignalSpy error(&fixture, &MacAudioDevices::errorChanged);
        QCoro::waitFor(fixture.select("fixture-mic", "nowhere"));
        // An unknown id assigns the error once, but as null. Unlike the real model, the fixture
        // keeps its previous selection without showing a message.
        QCOMPARE(error.size(), 1);
        QVERIFY(fixture.error().isNull());
        QCOMPARE(fixture.selectedInputID(), sentinel);
        QCOMPARE(fixture.currentOutputName(), QString("Auscultadores USB"));

        // init() removed both keys before this test, so finding one here would mean that the
        // fixture had written to the shared defaults.
        QVERIFY(!UserDefaults::standard().contains(MacAudioDevices::inputKey));
        QVERIFY(!UserDefaults::standard().contains(MacAudioDevices::outputKey));
    }

    // The process ends while a refresh waits for its job; under the sanitizer build a leaked
    // coroutine frame would abort the child at exit.
    void aRefreshRunningAtExitLeavesNothingBehind()
    {
        const velmora::test::ProcessEnd end =
            velmora::test::runToEnd(QStringLiteral(AUDIO_DEVICES_EXIT_CHILD), {}, 30000);
        QVERIFY2(end.finished, end.output.constData());
        QVERIFY2(!end.crashed, end.output.constData());
        // The child returns 3 if its job had not finished, so 0 confirms that the job really ended
        // after the event loop had stopped.
        QCOMPARE(end.code, 0);
        // A leak report counts as a failure by itself, whatever exit code came with it.
        QVERIFY2(!end.output.contains("LeakSanitizer"), end.output.constData());
    }
};

// Runs on a QCoreApplication: the model needs an event loop for its coroutines and signals, but no
// window system.
QTEST_GUILESS_MAIN(TstAudioDevices)
#include "tst_audio_devices.moc"
