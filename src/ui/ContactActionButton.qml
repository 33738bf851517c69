import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Ui

// A row button of the contact screen's actions: a symbol and a label, red when destructive.
AbstractButton {
    id: control

    property string symbol
    property bool destructive: false

    readonly property color ink: control.destructive ? Theme.red : Theme.accent

    Layout.fillWidth: true
    implicitHeight: Math.max(Theme.contactActionHeight, implicitContentHeight + topPadding + bottomPadding)
    opacity: control.enabled ? (control.down ? Theme.pressedOpacity : 1) : Theme.disabledTextOpacity
    Accessible.role: Accessible.Button
    Accessible.name: control.text

    contentItem: RowLayout {
        spacing: Theme.spacing

        SymbolIcon {
            name: control.symbol
            size: Theme.body
            color: control.ink
        }
        Text {
            Layout.fillWidth: true
            text: control.text
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.pixelSize: Theme.body
            color: control.ink
        }
    }
}
