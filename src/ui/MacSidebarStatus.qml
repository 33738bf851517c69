import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Ui

// The foot of the desktop sidebar: connection status, a hairline and the profile button.
ColumnLayout {
    id: status

    required property AppStore store
    required property NativePhone phone

    // Asks for the profile tab.
    signal openProfile()

    readonly property bool registeredLook: !store.locallyOffline && !store.desktopExtensionUnavailable
                                           && phone.registration === "registered"
    readonly property string statusText: store.locallyOffline ? "Offline neste Mac"
                                         : store.desktopExtensionUnavailable ? "Sem extensão ativa"
                                         : phone.registrationText
    readonly property string statusSymbol: registeredLook ? "checkmark.circle.fill" : "phone.badge.waveform"
    // The signed-in context ({} without one).
    readonly property var context: store.context
    readonly property bool hasContext: context.user !== undefined
    readonly property string userName: hasContext ? context.user.name : ""
    readonly property color statusColor: registeredLook ? Theme.registeredStatus : Theme.secondaryText

    spacing: Theme.sidebarSpacing

    RowLayout {
        Layout.fillWidth: true
        spacing: Theme.sidebarStatusSpacing

        SymbolIcon {
            objectName: "macStatusSymbol"
            Layout.alignment: Qt.AlignTop
            name: status.statusSymbol
            size: Theme.desktopSmallFont
            color: status.statusColor
        }
        Text {
            objectName: "macStatus"
            Layout.fillWidth: true
            text: status.statusText
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: Theme.desktopSmallFont
            color: status.statusColor
        }
    }

    Rectangle {
        Layout.fillWidth: true
        implicitHeight: 1
        color: Theme.hairline
    }

    AbstractButton {
        id: profileButton
        objectName: "macProfile"
        Layout.fillWidth: true
        focusPolicy: Qt.NoFocus
        implicitHeight: Math.max(Theme.sidebarProfileMinHeight, implicitContentHeight)
        Accessible.name: "Abrir perfil"
        onClicked: status.openProfile()

        contentItem: RowLayout {
            spacing: Theme.sidebarHeaderSpacing

            Avatar {
                name: status.hasContext ? status.userName : "?"
                size: Theme.sidebarAvatarSize
            }
            Text {
                objectName: "macProfileName"
                Layout.fillWidth: true
                text: status.hasContext ? status.userName : "Perfil"
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                font.pixelSize: Theme.desktopSmallFont
                font.weight: Theme.medium
                color: Theme.sidebarProfileText
            }
        }
    }
}
