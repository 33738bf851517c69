pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Ui

// The microphone and output menus over an audio-device model, and the model's status line.
// It keeps nothing: every choice goes to the model, which publishes the outcome.
ColumnLayout {
    id: root

    required property MacAudioDevices devices
    // Stacks the menus; false sets them side by side, sharing the width.
    property bool vertical: true
    // The colour roles: the application's scheme, or the dark roles of an always-dark view.
    property ThemeRoles theme: Theme.roles

    // One side: a card that opens the menu of that side's devices.
    component DeviceMenu: AbstractButton {
        id: menuButton

        required property string title
        required property string symbol
        required property var deviceList
        required property string selectedID
        required property string currentName
        required property bool applying
        required property ThemeRoles theme

        readonly property bool onSystemDefault: selectedID === AudioDevices.systemDefaultID
        readonly property var preferredLabel: AudioDevices.labelOf(deviceList, selectedID)
        readonly property bool hasPreferred: preferredLabel !== undefined
        readonly property bool showsPreferred: !onSystemDefault && hasPreferred && currentName.length > 0 && preferredLabel !== currentName
        readonly property string toolTipText: title + ": " + currentName + ". Preferência: " + (hasPreferred ? preferredLabel : "Predefinido do sistema") + "."

        // A device was picked from the menu (also the one already selected).
        signal chosen(string deviceID)

        enabled: deviceList.length > 0 && !applying
        leftPadding: Theme.controlPadding
        rightPadding: Theme.controlPadding
        topPadding: Theme.audioPaddingV
        bottomPadding: Theme.audioPaddingV
        implicitHeight: Math.max(Theme.audioMinimumHeight, implicitContentHeight + topPadding + bottomPadding)
        Layout.fillWidth: true
        Layout.minimumHeight: Theme.audioMinimumHeight
        Accessible.role: Accessible.ButtonMenu
        Accessible.name: title
        Accessible.description: currentName
        ToolTip.text: toolTipText
        ToolTip.visible: hovered
        ToolTip.delay: Theme.toolTipDelay
        onClicked: menu.popup(menuButton, 0, menuButton.height)

        background: Rectangle {
            radius: Theme.audioRadius
            color: menuButton.theme.cardBackground
            border.width: 1
            border.color: menuButton.theme.hairline
        }

        contentItem: RowLayout {
            spacing: Theme.audioRowSpacing

            Item {
                Layout.preferredWidth: Theme.audioSymbolFrame
                Layout.preferredHeight: Theme.symbolSize
                Layout.alignment: Qt.AlignVCenter

                SymbolIcon {
                    anchors.centerIn: parent
                    name: menuButton.symbol
                    size: Theme.symbolSize
                    color: menuButton.theme.audioSymbolColor
                }
            }

            ColumnLayout {
                spacing: Theme.audioLineSpacing
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignVCenter

                Text {
                    objectName: "titleLine"
                    text: menuButton.title + (menuButton.onSystemDefault ? " · automático" : "")
                    textFormat: Text.PlainText
                    font.pixelSize: Theme.footnote
                    color: menuButton.theme.secondaryText
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                }

                Text {
                    objectName: "currentLine"
                    text: menuButton.currentName.length > 0 ? menuButton.currentName : "Escolher dispositivo"
                    textFormat: Text.PlainText
                    font.pixelSize: Theme.controlFont
                    font.weight: Theme.medium
                    color: menuButton.theme.audioNameColor
                    maximumLineCount: 1
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                }

                Text {
                    objectName: "preferredLine"
                    visible: menuButton.showsPreferred
                    text: "Preferido: " + (menuButton.hasPreferred ? menuButton.preferredLabel : "")
                    textFormat: Text.PlainText
                    font.pixelSize: Theme.footnote
                    color: menuButton.theme.secondaryText
                    maximumLineCount: 1
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                }
            }

            BusyIndicator {
                objectName: "applyingIndicator"
                visible: menuButton.applying
                running: visible
                padding: 0
                Layout.preferredWidth: Theme.audioBusyWidth
                Layout.preferredHeight: Theme.audioBusyWidth
                Layout.alignment: Qt.AlignVCenter
            }

            SymbolIcon {
                objectName: "chevron"
                visible: !menuButton.applying
                name: "chevron.up.chevron.down"
                size: Theme.footnote
                color: menuButton.theme.audioChevronColor
                Layout.alignment: Qt.AlignVCenter
            }
        }

        Menu {
            id: menu

            objectName: "menu"

            Instantiator {
                model: menuButton.deviceList

                MenuItem {
                    id: item

                    required property var modelData
                    readonly property bool selected: modelData.id === menuButton.selectedID

                    objectName: "device:" + modelData.id
                    text: modelData.label
                    Accessible.name: modelData.label
                    onTriggered: menuButton.chosen(modelData.id)

                    contentItem: RowLayout {
                        spacing: Theme.spacingSmall

                        SymbolIcon {
                            objectName: "checkmark"
                            opacity: item.selected ? 1 : 0
                            name: "checkmark"
                            size: Theme.footnote
                            color: item.palette.text
                        }

                        Text {
                            text: item.text
                            textFormat: Text.PlainText
                            font: item.font
                            color: item.palette.text
                            elide: Text.ElideRight
                            Layout.fillWidth: true
                        }
                    }
                }

                onObjectAdded: (index, object) => menu.insertItem(index, object)
                onObjectRemoved: (index, object) => menu.removeItem(object)
            }
        }
    }

    // Asks the model for a fresh inventory whenever the selectors come on screen.
    function refreshIfShown() {
        if (visible)
            devices.requestRefresh();
    }

    spacing: Theme.spacingSmall
    Component.onCompleted: refreshIfShown()
    onVisibleChanged: refreshIfShown()

    GridLayout {
        flow: root.vertical ? GridLayout.TopToBottom : GridLayout.LeftToRight
        rows: root.vertical ? 2 : 1
        columns: root.vertical ? 1 : 2
        rowSpacing: Theme.audioMenuSpacingStacked
        columnSpacing: Theme.audioMenuSpacingSideBySide
        Layout.fillWidth: true

        DeviceMenu {
            objectName: "macAudioInput"
            title: "Microfone"
            symbol: "mic"
            deviceList: root.devices.inputs
            selectedID: root.devices.selectedInputID
            currentName: root.devices.currentInputName
            applying: root.devices.isApplying
            theme: root.theme
            Layout.preferredWidth: 1
            onChosen: deviceID => root.devices.requestSelection(deviceID, root.devices.selectedOutputID)
        }

        DeviceMenu {
            objectName: "macAudioOutput"
            title: "Ouvir em"
            symbol: "headphones"
            deviceList: root.devices.outputs
            selectedID: root.devices.selectedOutputID
            currentName: root.devices.currentOutputName
            applying: root.devices.isApplying
            theme: root.theme
            Layout.preferredWidth: 1
            onChosen: deviceID => root.devices.requestSelection(root.devices.selectedInputID, deviceID)
        }
    }

    RowLayout {
        objectName: "audioError"
        visible: root.devices.error.length > 0
        spacing: Theme.spacingSmall
        Layout.fillWidth: true

        SymbolIcon {
            name: "exclamationmark.circle"
            size: Theme.footnote
            color: root.theme.orange
            Layout.alignment: Qt.AlignTop
        }

        Text {
            objectName: "audioErrorText"
            text: root.devices.error
            textFormat: Text.PlainText
            font.pixelSize: Theme.footnote
            color: root.theme.orange
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
    }

    Text {
        objectName: "audioStatus"
        visible: root.devices.error.length === 0 && root.devices.statusText.length > 0
        text: root.devices.statusText
        textFormat: Text.PlainText
        font.pixelSize: Theme.footnote
        color: root.theme.secondaryText
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }

    // Given more height than it needs, the selectors keep to the top.
    Item {
        Layout.fillHeight: true
    }
}
