import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Ui

// The primary button style: full width, black on accent; dimmed while pressed.
Button {
    id: control

    Layout.fillWidth: true
    topPadding: Theme.primaryButtonPaddingV
    bottomPadding: Theme.primaryButtonPaddingV
    leftPadding: Theme.primaryButtonPaddingH
    rightPadding: Theme.primaryButtonPaddingH
    font.pixelSize: Theme.primaryButtonFont
    font.weight: Theme.semibold
    opacity: control.down ? Theme.pressedOpacity : 1
    Accessible.name: control.text

    contentItem: Text {
        text: control.text
        textFormat: Text.PlainText
        font: control.font
        color: control.enabled ? Theme.black : Qt.rgba(1, 1, 1, Theme.disabledTextOpacity)
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }

    background: Rectangle {
        implicitHeight: control.font.pixelSize + 2 * Theme.primaryButtonPaddingV
        radius: Theme.primaryButtonRadius
        color: control.enabled ? Theme.accent : Qt.rgba(1, 1, 1, Theme.disabledFillOpacity)
    }
}
