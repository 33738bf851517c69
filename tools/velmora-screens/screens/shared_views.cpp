// The shared small views: the launch view, and the others side by side.
#include "screen_registry.h"

namespace {

using velmora::screens::Screen;
using velmora::screens::ScreenRegistration;

// An empty object: the fixture is left as it starts, as this view needs no phase.
const ScreenRegistration launch(Screen(QStringLiteral("LaunchView")).state(QStringLiteral("default"), "{}"));

// The root here is a plain Rectangle that declares no properties, so an empty map replaces the
// fixture's usual ones. The avatars cover a name of three lower-case words, a single word with a
// non-ASCII letter, and no name. The last Item takes the spare height, which keeps the views above
// at their natural size. A closing parenthesis followed by a quote inside the QML would end the
// raw string early.
const ScreenRegistration shared(
    Screen(QStringLiteral("SharedViews"))
        .properties([](velmora::test::AppStoreFixture &) { return QVariantMap(); })
        .qml(R"(
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Ui
Rectangle {
    color: Theme.windowBackground
    ColumnLayout {
        anchors.fill: parent
        anchors.margins: Theme.spacingXL
        spacing: Theme.spacingLarge
        RowLayout {
            spacing: Theme.spacing
            Avatar { name: "ana maria silva"; size: 40 }
            Avatar { name: "João"; size: 56 }
            Avatar { name: ""; size: 40 }
            SymbolIcon { name: "phone.fill"; color: Theme.accent }
        }
        ErrorBanner { message: "Não foi possível carregar o histórico." }
        PrimaryButton { text: "Entrar" }
        PrimaryButton { text: "Entrar"; enabled: false }
        FormSection {
            header: "Conta"
            footer: "O endereço da tua organização."
            TextField { Layout.fillWidth: true; text: "ana@acme.pt" }
        }
        EmptyState {
            Layout.fillWidth: true
            title: "Sem chamadas"
            symbol: "clock"
            description: "As chamadas aparecem aqui."
        }
        Item { Layout.fillHeight: true }
    }
}
)")
        .state(QStringLiteral("default"), "{}"));

}  // namespace
