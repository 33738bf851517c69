import QtQuick
import Velmora.Ui

// A round avatar with the initials of a name.
Rectangle {
    id: avatar

    property string name
    property real size: Theme.avatarDefaultSize
    // The initials' font size in pixels (the font itself takes whole pixels).
    readonly property real fontSize: avatar.size * Theme.avatarFontRatio

    implicitWidth: avatar.size
    implicitHeight: avatar.size
    width: avatar.size
    height: avatar.size
    radius: avatar.size / 2
    color: Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, Theme.avatarFillOpacity)
    Accessible.ignored: true

    Text {
        objectName: "avatarInitials"
        anchors.centerIn: parent
        text: Texts.initials(avatar.name)
        textFormat: Text.PlainText
        font.pixelSize: Math.round(avatar.fontSize)
        font.weight: Theme.semibold
        color: Theme.accent
        Accessible.ignored: true
    }
}
