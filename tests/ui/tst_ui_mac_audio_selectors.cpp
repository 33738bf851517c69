// The microphone and output selectors over the real QML: over the selection model with a
// scripted inventory and engine, and over a real PulseAudio server.
#include "audio/audio_devices.h"
#include "audio/audio_fakes.h"
#include "qml_probe.h"
#include "support/pulse_fixture.h"
#include "support/temp_env.h"
#include "ui_rig.h"

#include <QQuickItem>
#include <QQuickWindow>

#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace velmora;
using namespace velmora::audio;
using namespace velmora::audio::test;
using velmora::test::findBelow;
using velmora::test::qmlValue;
using velmora::test::UiRig;

namespace {

// Upper bound in milliseconds for one polled wait. The waits return as soon as their condition
// holds, so the full five seconds are spent only when a test is about to fail.
constexpr int waitMs = 5000;

// What the selectors show of one side.
struct SideView {
    QString title;
    // May hold a prompt instead of a device name, such as "A verificar microfone…" before the
    // first refresh or "Escolher dispositivo" for a device with an empty label.
    QString current;
    QString preferred;  // empty when the line is hidden
    QString toolTip;
    bool enabled = false;
    bool busy = false;     // the progress indicator shows
    bool chevron = false;  // the menu chevron shows
};

// One selection model over fakes (or the sound server) and the selectors over it.
struct SelectorRig {
    // Null when the rig runs over the sound server, so hold(), release() and calls() are available
    // only with a scripted inventory. Members are destroyed in reverse order: the QML in `ui` goes
    // first, then the model it shows, then the defaults and fakes the model was built on. Keep
    // that order when adding members.
    std::shared_ptr<FakeInventory> inventory;
    // Created in both modes, but handed to the model only with a scripted inventory. The shared
    // pointer stays here so that a test can change the engine's state and read its calls while the
    // model is in use.
    std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>();
    UserDefaults defaults{velmora::test::makeTempDir("velmora-selectors") + "/defaults.ini"};
    std::unique_ptr<MacAudioDevices> model;
    UiRig ui;

    // `inventory` none: the sound server's devices and no engine.
    explicit SelectorRig(std::optional<MacAudioInventory> scripted = standardInventory(), const QString &savedInput = {},
                         const QString &savedOutput = {})
    {
        // Null and empty differ here: a null string leaves the key unset, while an empty non-null
        // one would be written. Passing QString() for the input and "headset" for the output
        // therefore saves an output only. Both writes come before the model is built, so the saved
        // ids are already there when it is constructed.
        if (!savedInput.isNull())
            defaults.setValue(MacAudioDevices::inputKey, savedInput);
        if (!savedOutput.isNull())
            defaults.setValue(MacAudioDevices::outputKey, savedOutput);
        if (scripted) {
            inventory = std::make_shared<FakeInventory>(*scripted);
            model = std::make_unique<MacAudioDevices>(false, defaults, backend, inventory->provider(inventory), false);
        } else {
            model = std::make_unique<MacAudioDevices>(false, defaults, std::weak_ptr<MacAudioNativeBackend>{},
                                                      MacAudioDevices::InventoryProvider{}, false);
        }
    }

    // Loads the selectors inside a wrapper Item, which receives the model and the arrangement
    // through its required properties. The width of 520 is fixed here, and arrangements() computes
    // its expected geometry from it. Call this before side(), part() or view(), because they look
    // items up in the loaded scene.
    bool show(bool vertical = true)
    {
        return ui.loadText("import QtQuick\nimport Velmora.Ui\n"
                           "Item {\n"
                           "  required property MacAudioDevices devices\n"
                           "  required property bool vertical\n"
                           "  MacAudioSelectors { objectName: \"selectors\"; width: 520; devices: parent.devices; vertical: parent.vertical }\n"
                           "}",
                           {{"devices", QVariant::fromValue<QObject *>(model.get())}, {"vertical", vertical}}, QSize(560, 420));
    }
    QQuickItem *selectors() { return ui.item("selectors"); }
    // Proves the first refresh only. Once the input list is filled, a later call returns as soon
    // as the model is idle, whether or not another refresh ran; count the inventory calls to check
    // for one. An inventory without inputs would run into the timeout.
    bool waitForRefresh()
    {
        return QTest::qWaitFor([&] { return !model->inputs().isEmpty() && !model->isApplying(); }, waitMs);
    }
    // Returns at once if the model is not applying yet. After choose(), first wait for something
    // the choice causes, such as a backend call, an error or isApplying(), and then call this.
    bool waitIdle()
    {
        return QTest::qWaitFor([&] { return !model->isApplying(); }, waitMs);
    }

    QQuickItem *side(bool input) { return ui.item(input ? "macAudioInput" : "macAudioOutput"); }
    // Both sides use the same object names for their inner items, so the search has to start below
    // one side rather than at the scene's root.
    QQuickItem *part(bool input, const QString &name) { return findBelow(side(input), name); }

    // Takes a snapshot by value, which does not follow later changes in the scene. Call it again
    // after each change to the model.
    SideView view(bool input)
    {
        SideView v;
        QQuickItem *button = side(input);
        v.title = part(input, "titleLine")->property("text").toString();
        v.current = part(input, "currentLine")->property("text").toString();
        QQuickItem *preferred = part(input, "preferredLine");
        // isVisible() is also false when a parent is hidden. A hidden line is reported as an empty
        // string whatever text it still holds, which lets tests compare with QString() to check
        // that the line is not shown.
        v.preferred = preferred->isVisible() ? preferred->property("text").toString() : QString();
        v.toolTip = qmlValue(button, "ToolTip.text").toString();
        v.enabled = button->isEnabled();
        v.busy = part(input, "applyingIndicator")->isVisible();
        v.chevron = part(input, "chevron")->isVisible();
        return v;
    }

    // A popup is a QObject but not a QQuickItem, so it is found through the object tree and not
    // through findBelow().
    QObject *menu(bool input) { return side(input)->findChild<QObject *>("menu"); }
    // Opens a side's menu and returns its items in order.
    QList<QQuickItem *> openMenu(bool input)
    {
        // The click is sent only while the menu is closed, so choose() can follow openMenu() and
        // work on the menu that is already open. On a timeout the list is empty, which makes label
        // comparisons fail and choose() return false.
        QObject *popup = menu(input);
        if (!popup->property("opened").toBool())
            ui.click(side(input));
        if (!QTest::qWaitFor([&] { return popup->property("opened").toBool(); }, waitMs))
            return {};
        // Lays out and positions the popup as the next frame shows it.
        ui.grab();
        QList<QQuickItem *> items;
        int count = popup->property("count").toInt();
        for (int i = 0; i < count; ++i) {
            QQuickItem *item = nullptr;
            // itemAt() is reached through the meta-object, as the popup is known here only as a
            // QObject. Its pointer lands in `item`, and walking the indexes from 0 keeps the
            // menu's own order.
            QMetaObject::invokeMethod(popup, "itemAt", Q_RETURN_ARG(QQuickItem *, item), Q_ARG(int, i));
            items << item;
        }
        return items;
    }
    // The labels of the items that show the checkmark.
    static QStringList checked(const QList<QQuickItem *> &items)
    {
        QStringList out;
        for (QQuickItem *item : items) {
            // The checkmark is judged by its opacity, not by its visible flag, so the item must
            // exist in unchecked entries too.
            if (findBelow(item, "checkmark")->opacity() > 0)
                out << item->property("text").toString();
        }
        return out;
    }
    static QStringList labels(const QList<QQuickItem *> &items)
    {
        QStringList out;
        for (QQuickItem *item : items)
            out << item->property("text").toString();
        return out;
    }
    // Opens the menu (unless open) and clicks the item with this label.
    bool choose(bool input, const QString &label)
    {
        // The label must match exactly, including suffixes such as "· indisponível", and the first
        // match wins. The result says only that the item was clicked; the selection may still be
        // in progress when this returns.
        for (QQuickItem *item : openMenu(input)) {
            if (item->property("text").toString() == label) {
                ui.click(item);
                return true;
            }
        }
        return false;
    }
};

// Engine state with a microphone stream running on `device`. Over the standard inventory the tests
// expect device 0 to show as "Microphone".
MacAudioNativeState runningInput(quint32 device)
{
    MacAudioNativeState state;
    state.inputActive = true;
    state.inputDevice = device;
    return state;
}

}  // namespace

class TstMacAudioSelectors : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { velmora::test::isolateUserDefaults(); }

    void screensReachTheFixtureModel()
    {
        UiRig ui;
        QVERIFY(ui.loadText("import QtQuick\nimport Velmora.Ui\n"
                            "Item { property MacAudioDevices model: AudioDevices.fixture\n"
                            "  property var preferred: AudioDevices.labelOf(model.outputs, \"fixture-headphones\")\n"
                            "  property bool none: AudioDevices.labelOf(model.outputs, \"gone\") === undefined }",
                            {}, QSize(100, 100)));
        // Compares addresses: QML must hand out the very object that C++ code gets from fixture(),
        // not an equal copy. The strict comparison with undefined above also tells an unknown id
        // from a device whose label is empty.
        QCOMPARE(ui.root()->property("model").value<QObject *>(), &MacAudioDevices::fixture());
        QCOMPARE(ui.root()->property("preferred").toString(), "Auscultadores USB");
        QVERIFY(ui.root()->property("none").toBool());
        QVERIFY(ui.verifyNoWarnings());
    }

    void disabledUntilTheFirstRefresh()
    {
        SelectorRig rig;
        // The hold has to come before show(), since coming on screen starts the refresh. With the
        // inventory held, the state before the first result lasts long enough to be examined.
        rig.inventory->hold();
        QVERIFY(rig.show());
        // Coming on screen asks for a refresh.
        QVERIFY(rig.inventory->waitForCalls(1));
        QVERIFY(!rig.view(true).enabled);
        QVERIFY(!rig.view(false).enabled);
        QCOMPARE(rig.view(true).current, "A verificar microfone…");
        QCOMPARE(rig.view(false).current, "A verificar saída…");
        rig.inventory->release();
        QVERIFY(rig.waitForRefresh());
        // Polled for both sides together, so the check does not depend on the enabled state
        // following the model within the same step.
        QTRY_VERIFY_WITH_TIMEOUT(rig.view(true).enabled && rig.view(false).enabled, waitMs);
        QVERIFY(rig.ui.verifyNoWarnings());
    }

    void refreshesEachTimeItComesOnScreen()
    {
        SelectorRig rig;
        QVERIFY(rig.show());
        QVERIFY(rig.waitForRefresh());
        // The baseline is read after the first refresh has finished, so that its calls are not
        // mistaken for the new one. waitForCalls() takes a total, hence calls + 1 and not 1.
        int calls = rig.inventory->calls();
        rig.selectors()->setVisible(false);
        rig.selectors()->setVisible(true);
        QVERIFY(rig.inventory->waitForCalls(calls + 1));
        QVERIFY(rig.ui.verifyNoWarnings());
    }

    void onTheSystemDefault()
    {
        SelectorRig rig;
        QVERIFY(rig.show());
        QVERIFY(rig.waitForRefresh());
        SideView input = rig.view(true);
        // The "· automático" suffix marks a side that follows the system default. With a saved
        // device the title is plain "Microfone", as the tests below check.
        QCOMPARE(input.title, "Microfone · automático");
        QCOMPARE(input.current, "Microphone");
        QCOMPARE(input.preferred, QString());
        QCOMPARE(input.toolTip, "Microfone: Microphone. Preferência: Predefinido do sistema.");
        QCOMPARE(qmlValue(rig.side(true), "Accessible.name").toString(), "Microfone");
        QCOMPARE(qmlValue(rig.side(true), "Accessible.description").toString(), "Microphone");
        SideView output = rig.view(false);
        QCOMPARE(output.title, "Ouvir em · automático");
        QCOMPARE(output.toolTip, "Ouvir em: Speaker. Preferência: Predefinido do sistema.");

        QList<QQuickItem *> items = rig.openMenu(false);
        // The system default is an entry of its own ahead of the devices. It carries the checkmark
        // here although the sound plays on Speaker: the mark follows the preference, not the
        // device in use.
        QCOMPARE(SelectorRig::labels(items), (QStringList{"Predefinido do sistema", "Headset", "Speaker"}));
        QCOMPARE(SelectorRig::checked(items), QStringList{"Predefinido do sistema"});
        QVERIFY(rig.ui.verifyNoWarnings());
    }

    void aSavedIdNoDeviceHasBeforeTheFirstRefresh()
    {
        SelectorRig rig(standardInventory(), "gone-mic");
        rig.inventory->hold();
        QVERIFY(rig.show());
        SideView input = rig.view(true);
        // A saved id is enough to drop the "· automático" suffix, but no label is known for it
        // yet. The preferred line therefore stays hidden and the tooltip falls back to the system
        // default's label. Compare aSavedDeviceThatIsGone(), where the finished refresh shows the
        // device as unavailable.
        QCOMPARE(input.title, "Microfone");
        QCOMPARE(input.preferred, QString());
        QCOMPARE(input.toolTip, "Microfone: A verificar microfone…. Preferência: Predefinido do sistema.");
        rig.inventory->release();
        QVERIFY(rig.waitForRefresh());
        QVERIFY(rig.ui.verifyNoWarnings());
    }

    void preferredDeviceAndCurrentName_data()
    {
        QTest::addColumn<bool>("inputRuns");
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("preferred");
        QTest::addColumn<QString>("toolTip");
        // Both rows save "usb-mic". In the first a stream runs on device 0, so the current name is
        // "Microphone" and the differing preference gets its own line. In the second no running
        // state is set: the saved device is shown as current and the preferred line would only
        // repeat it, so it is hidden.
        QTest::newRow("the engine uses another device")
            << true << "Microphone" << "Preferido: USB Microphone"
            << "Microfone: Microphone. Preferência: USB Microphone.";
        QTest::newRow("the engine uses the preferred one")
            << false << "USB Microphone" << QString() << "Microfone: USB Microphone. Preferência: USB Microphone.";
    }

    void preferredDeviceAndCurrentName()
    {
        QFETCH(bool, inputRuns);
        QFETCH(QString, current);
        QFETCH(QString, preferred);
        QFETCH(QString, toolTip);
        SelectorRig rig(standardInventory(), "usb-mic");
        // Set before show(), so that the first refresh already finds the running stream.
        if (inputRuns)
            rig.backend->setState(runningInput(0));
        QVERIFY(rig.show());
        QVERIFY(rig.waitForRefresh());
        SideView input = rig.view(true);
        QCOMPARE(input.title, "Microfone");
        QCOMPARE(input.current, current);
        QCOMPARE(input.preferred, preferred);
        QCOMPARE(input.toolTip, toolTip);
        QCOMPARE(SelectorRig::checked(rig.openMenu(true)), QStringList{"USB Microphone"});
        QVERIFY(rig.ui.verifyNoWarnings());
    }

    void aSavedDeviceThatIsGone()
    {
        SelectorRig rig(standardInventory(), "gone-mic");
        QVERIFY(rig.show());
        QVERIFY(rig.waitForRefresh());
        SideView input = rig.view(true);
        // The current line shows the fallback device while the preferred line keeps the saved
        // choice. The saved id is not dropped: the menu gets an extra last entry for it, and that
        // entry has the checkmark.
        QCOMPARE(input.current, "Microphone");
        QCOMPARE(input.preferred, "Preferido: Microfone guardado · indisponível");
        QCOMPARE(rig.ui.item("audioStatus")->property("text").toString(),
                 "Dispositivo guardado indisponível. A usar o predefinido do sistema.");
        QList<QQuickItem *> items = rig.openMenu(true);
        QCOMPARE(SelectorRig::labels(items).last(), "Microfone guardado · indisponível");
        QCOMPARE(SelectorRig::checked(items), QStringList{"Microfone guardado · indisponível"});
        QVERIFY(rig.ui.verifyNoWarnings());
    }

    void anEmptyCurrentName()
    {
        MacAudioInventory inventory = standardInventory();
        // Entry 0 is the one in use on the system default, so blanking its label makes the model's
        // current name empty. The button then shows a prompt, while the tooltip inserts the empty
        // name as it is, giving "Microfone: . ".
        inventory.inputs[0].label = QString();
        SelectorRig rig(inventory);
        QVERIFY(rig.show());
        QVERIFY(rig.waitForRefresh());
        QCOMPARE(rig.model->currentInputName(), QString());
        SideView input = rig.view(true);
        QCOMPARE(input.current, "Escolher dispositivo");
        QCOMPARE(input.preferred, QString());
        QCOMPARE(input.toolTip, "Microfone: . Preferência: Predefinido do sistema.");
        QVERIFY(rig.ui.verifyNoWarnings());
    }

    void whileApplying()
    {
        SelectorRig rig;
        QVERIFY(rig.show());
        QVERIFY(rig.waitForRefresh());
        QVERIFY(!rig.view(true).busy);
        // Held only now, after the first refresh is through. The choice below then cannot finish,
        // and the applying state lasts until release().
        rig.inventory->hold();
        QVERIFY(rig.choose(true, "USB Microphone"));
        QTRY_VERIFY_WITH_TIMEOUT(rig.model->isApplying(), waitMs);
        // Only the microphone was changed, yet both sides must lock and show the indicator,
        // because the model has one applying state for the two of them.
        for (bool input : {true, false}) {
            SideView v = rig.view(input);
            QVERIFY(!v.enabled);
            QVERIFY(v.busy);
            QVERIFY(!v.chevron);
        }
        rig.inventory->release();
        QVERIFY(rig.waitIdle());
        for (bool input : {true, false}) {
            SideView v = rig.view(input);
            QVERIFY(v.enabled);
            QVERIFY(!v.busy);
            QVERIFY(v.chevron);
        }
        QVERIFY(rig.ui.verifyNoWarnings());
    }

    void statusAndErrorLines()
    {
        SelectorRig rig;
        QVERIFY(rig.show());
        QVERIFY(rig.waitForRefresh());
        QQuickItem *status = rig.ui.item("audioStatus");
        QQuickItem *error = rig.ui.item("audioError");
        QVERIFY(status->isVisible());
        QCOMPARE(status->property("text").toString(), "Dispositivos selecionados.");
        QVERIFY(!error->isVisible());

        rig.backend->setFailing(true, false);
        QVERIFY(rig.choose(false, "Headset"));
        QTRY_VERIFY_WITH_TIMEOUT(!rig.model->error().isEmpty(), waitMs);
        QVERIFY(rig.waitIdle());
        // The model still has a status text at this point. That the status line is hidden all the
        // same shows that an error takes its place.
        QVERIFY(!rig.model->statusText().isEmpty());
        QVERIFY(error->isVisible());
        QVERIFY(!status->isVisible());
        QCOMPARE(rig.ui.item("audioErrorText")->property("text").toString(), "Não foi possível aplicar o dispositivo. A seleção anterior foi mantida.");

        // A running call stream and no error: no line at all.
        rig.backend->setFailing(false, false);
        rig.backend->setState(runningInput(0));
        // The refresh makes the model read the changed engine state. Both texts are awaited
        // together, since an empty error alone would let the status line come back.
        rig.model->requestRefresh();
        QTRY_VERIFY_WITH_TIMEOUT(rig.model->error().isEmpty() && rig.model->statusText().isEmpty(), waitMs);
        QVERIFY(!error->isVisible());
        QVERIFY(!status->isVisible());
        QVERIFY(rig.ui.verifyNoWarnings());
    }

    void choosingKeepsTheOtherSide()
    {
        SelectorRig rig(standardInventory(), QString(), "headset");
        QVERIFY(rig.show());
        QVERIFY(rig.waitForRefresh());
        QVERIFY(rig.choose(true, "USB Microphone"));
        // The recorded call carries the input id and then the output id. Choosing only a
        // microphone must still send the saved "headset", or the output would be reset along with
        // it.
        QTRY_VERIFY_WITH_TIMEOUT(rig.backend->calls().contains("select:usb-mic,headset,0"), waitMs);
        QVERIFY(rig.waitIdle());
        QCOMPARE(rig.model->selectedInputID(), "usb-mic");
        QVERIFY(rig.choose(false, "Speaker"));
        QTRY_VERIFY_WITH_TIMEOUT(rig.backend->calls().contains("select:usb-mic,speaker,0"), waitMs);
        QVERIFY(rig.waitIdle());
        QCOMPARE(rig.model->selectedOutputID(), "speaker");
        // The selected item again: the same call once more.
        int before = rig.backend->calls().count("select:usb-mic,speaker,0");
        // Choosing the checked item is not skipped as a change to nothing. The count is compared
        // with the earlier one because the same call is already in the list, so contains() would
        // pass without a new click.
        QVERIFY(rig.choose(false, "Speaker"));
        QTRY_COMPARE_WITH_TIMEOUT(rig.backend->calls().count("select:usb-mic,speaker,0"), before + 1, waitMs);
        QVERIFY(rig.waitIdle());
        QVERIFY(rig.ui.verifyNoWarnings());
    }

    void arrangements_data()
    {
        QTest::addColumn<bool>("vertical");
        QTest::newRow("stacked") << true;
        QTest::newRow("side by side") << false;
    }

    void arrangements()
    {
        QFETCH(bool, vertical);
        SelectorRig rig;
        QVERIFY(rig.show(vertical));
        QVERIFY(rig.waitForRefresh());
        QQuickItem *input = rig.side(true);
        QQuickItem *output = rig.side(false);
        // Both corners are mapped into the selectors' coordinates, so the comparison holds however
        // deeply the two buttons are nested.
        QPointF a = input->mapToItem(rig.selectors(), QPointF(0, 0));
        QPointF b = output->mapToItem(rig.selectors(), QPointF(0, 0));
        QVERIFY(input->height() >= 48);
        // Stacked, the output starts 10 below the input's bottom edge and the input takes the full
        // 520. Side by side, a gap of 14 leaves two equal halves: (520 - 14) / 2 = 253 each.
        if (vertical) {
            QCOMPARE(a.x(), b.x());
            QCOMPARE(b.y() - (a.y() + input->height()), 10.0);
            QCOMPARE(input->width(), 520.0);
        } else {
            QCOMPARE(a.y(), b.y());
            QCOMPARE(b.x() - (a.x() + input->width()), 14.0);
            QCOMPARE(input->width(), output->width());
            QCOMPARE(input->width() + output->width() + 14, 520.0);
        }
        QVERIFY(rig.ui.verifyNoWarnings());
    }

    void overTheSoundServer()
    {
        // The server has to run before the rig is built, and being declared first it also outlives
        // the rig's model.
        velmora::test::PulseFixture pulse;
        QString failure;
        QVERIFY2(pulse.start(&failure), qPrintable(failure));
        SelectorRig rig(std::nullopt);
        QVERIFY(rig.show());
        QVERIFY(rig.waitForRefresh());
        QList<QQuickItem *> items = rig.openMenu(false);
        QCOMPARE(SelectorRig::labels(items), (QStringList{"Predefinido do sistema", "Headset", "Speaker"}));
        QVERIFY(rig.choose(false, "Headset"));
        // No fake engine is connected in this mode, so the choice is followed through the model's
        // selected id instead of recorded calls.
        QTRY_COMPARE_WITH_TIMEOUT(rig.model->selectedOutputID(), QString("headset"), waitMs);
        QVERIFY(rig.waitIdle());
        QCOMPARE(rig.view(false).current, "Headset");
        QCOMPARE(rig.view(false).title, "Ouvir em");
        QVERIFY(rig.ui.verifyNoWarnings());
    }
};

// Defines main(). The moc include after it is needed because the Q_OBJECT class is declared in
// this source file and not in a header.
QTEST_MAIN(TstMacAudioSelectors)
#include "tst_ui_mac_audio_selectors.moc"
