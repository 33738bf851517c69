// The desktop controls and the audio selectors, each on the window background: the keypad,
// the search field empty and filled, the choice bar, and the selectors stacked and side by side
// over the fixture model, while a choice is applied and after one failed.
#include "screen_registry.h"

#include "audio/audio_devices.h"
#include "audio/audio_fakes.h"
#include "qml_probe.h"

#include <QColor>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>

#include <memory>

namespace {

using velmora::audio::MacAudioDevices;
using velmora::screens::Screen;
using velmora::screens::ScreenRegistration;
using velmora::screens::Stage;

// Paints the window in the scheme's window background, as the pages around the controls do.
void onWindowBackground(Stage &stage)
{
    const QVariant color = velmora::test::qmlValue(stage.rig.root(), QStringLiteral("Theme.windowBackground"));
    stage.rig.window()->setColor(color.value<QColor>());
}

// A selection model over a scripted inventory and engine, kept until the program ends (a held
// inventory call may outlast the picture).
struct ScriptedAudio {
    QTemporaryDir dir;
    velmora::UserDefaults defaults{dir.filePath(QStringLiteral("defaults.ini"))};
    std::shared_ptr<velmora::audio::test::FakeInventory> inventory = std::make_shared<velmora::audio::test::FakeInventory>();
    std::shared_ptr<velmora::audio::test::FakeBackend> backend = std::make_shared<velmora::audio::test::FakeBackend>();
    MacAudioDevices model{false, defaults, backend, inventory->provider(inventory), false};
};

// Shows the selectors over a scripted model once its first refresh is in.
ScriptedAudio &scriptedSelectors(Stage &stage)
{
    auto *audio = new ScriptedAudio;
    stage.rig.root()->setProperty("devices", QVariant::fromValue<QObject *>(&audio->model));
    audio->model.requestRefresh();
    stage.rig.waitFor([audio] { return !audio->model.inputs().isEmpty(); });
    return *audio;
}

// A choice that is still being applied: the inventory is held (it lets go on its own later).
void applying(Stage &stage)
{
    ScriptedAudio &audio = scriptedSelectors(stage);
    audio.inventory->hold();
    audio.model.requestSelection(QStringLiteral("usb-mic"), audio.model.selectedOutputID());
    stage.rig.waitFor([&audio] { return audio.model.isApplying(); });
}

// A choice the engine refused: the error line stands in for the status.
void refused(Stage &stage)
{
    ScriptedAudio &audio = scriptedSelectors(stage);
    audio.backend->setFailing(true, false);
    audio.model.requestSelection(QStringLiteral("usb-mic"), audio.model.selectedOutputID());
    stage.rig.waitFor([&audio] { return !audio.model.error().isEmpty() && !audio.model.isApplying(); });
}

void sideBySide(Stage &stage)
{
    stage.rig.root()->setProperty("vertical", false);
}

const ScreenRegistration keypad(Screen(QStringLiteral("MacNumberKeypad"))
                                    .size(QSize(320, 184))
                                    .properties([](velmora::test::AppStoreFixture &) {
                                        return QVariantMap{{QStringLiteral("keyHeight"), 40}};
                                    })
                                    .state(QStringLiteral("default"), "{}", onWindowBackground));

const ScreenRegistration search(
    Screen(QStringLiteral("MacSearchField"))
        .size(QSize(360, 36))
        .properties([](velmora::test::AppStoreFixture &) {
            return QVariantMap{{QStringLiteral("prompt"), QStringLiteral("Pesquisar chamadas")}};
        })
        .state(QStringLiteral("empty"), "{}", onWindowBackground)
        .state(QStringLiteral("filled"), "{}", [](Stage &stage) {
            onWindowBackground(stage);
            stage.rig.root()->setProperty("text", QStringLiteral("Ana Silva"));
        }));

const ScreenRegistration choices(
    Screen(QStringLiteral("MacChoiceBar"))
        .size(QSize(360, 36))
        .properties([](velmora::test::AppStoreFixture &) {
            auto choice = [](int value, const QString &label) {
                return QVariantMap{{QStringLiteral("value"), value}, {QStringLiteral("label"), label}};
            };
            return QVariantMap{{QStringLiteral("choices"), QVariantList{choice(0, QStringLiteral("Todas")),
                                                                        choice(1, QStringLiteral("Perdidas")),
                                                                        choice(2, QStringLiteral("Com notas"))}},
                               {QStringLiteral("selection"), 1}};
        })
        .state(QStringLiteral("default"), "{}", onWindowBackground));

const ScreenRegistration selectors(
    Screen(QStringLiteral("MacAudioSelectors"))
        .size(QSize(560, 190))
        .properties([](velmora::test::AppStoreFixture &) {
            return QVariantMap{{QStringLiteral("devices"), QVariant::fromValue<QObject *>(&MacAudioDevices::fixture())}};
        })
        .state(QStringLiteral("stacked-fixture"), "{}", onWindowBackground)
        .state(QStringLiteral("stacked-applying"), "{}", [](Stage &stage) {
            onWindowBackground(stage);
            applying(stage);
        })
        .state(QStringLiteral("stacked-error"), "{}", [](Stage &stage) {
            onWindowBackground(stage);
            refused(stage);
        })
        .state(QStringLiteral("sideBySide-fixture"), "{}", [](Stage &stage) {
            onWindowBackground(stage);
            sideBySide(stage);
        })
        .state(QStringLiteral("sideBySide-applying"), "{}", [](Stage &stage) {
            onWindowBackground(stage);
            sideBySide(stage);
            applying(stage);
        })
        .state(QStringLiteral("sideBySide-error"), "{}", [](Stage &stage) {
            onWindowBackground(stage);
            sideBySide(stage);
            refused(stage);
        }));

}  // namespace
