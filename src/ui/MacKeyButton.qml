import QtQuick
import QtQuick.Controls
import Velmora.Ui

// One key of the number keypad: the text on a rounded face, and the whole face clicks.
AbstractButton {
    id: key

    // The colour roles: the application's scheme, or the dark roles of an always-dark view.
    property ThemeRoles theme: Theme.roles

    focusPolicy: Qt.NoFocus
    padding: 0
    font.pixelSize: Theme.keyFont
    font.weight: Font.Normal
    Accessible.name: key.text

    contentItem: Text {
        text: key.text
        textFormat: Text.PlainText
        font: key.font
        color: key.theme.keyForeground
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }

    background: Rectangle {
        radius: Theme.keyRadius
        color: key.down ? key.theme.keyPressedFill : key.theme.keyFill
        border.width: 1
        border.color: key.theme.keyOutline
    }
}
