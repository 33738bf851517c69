pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Ui

// A team member's page: avatar, name and presence, then a dial button per extension.
NavigationPage {
    id: page

    required property string name
    required property string presenceLabel
    // The member's extensions as stored ({number, display_name}).
    required property var extensions
    // Fills the dial field with a number.
    required property var dial

    function call(number) {
        const dial = page.dial;
        dial(number);
    }

    objectName: "memberPage"
    title: "Equipa"

    background: Rectangle {
        color: Theme.windowBackgroundColor
    }

    Flickable {
        anchors.fill: parent
        contentWidth: width
        contentHeight: content.implicitHeight + 2 * Theme.peoplePadding
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        ScrollBar.vertical: ScrollBar {
        }

        ColumnLayout {
            id: content

            x: Theme.peoplePadding
            y: Theme.peoplePadding
            width: parent.width - 2 * Theme.peoplePadding
            spacing: Theme.spacingLarge

            RowLayout {
                Layout.fillWidth: true
                Layout.topMargin: Theme.memberRowPadding
                Layout.bottomMargin: Theme.memberRowPadding
                spacing: Theme.memberRowSpacing

                Avatar {
                    name: page.name
                    size: Theme.memberAvatarSize
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: Theme.memberTextSpacing

                    Text {
                        objectName: "memberName"
                        Layout.fillWidth: true
                        text: page.name
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        color: Theme.text
                        font.pixelSize: Theme.title2
                        font.weight: Theme.bold
                    }
                    Text {
                        objectName: "memberPresence"
                        text: page.presenceLabel
                        textFormat: Text.PlainText
                        color: Theme.secondaryText
                    }
                }
            }

            FormSection {
                Layout.fillWidth: true
                header: "Extensões"

                Repeater {
                    model: page.extensions

                    ItemDelegate {
                        id: extension

                        required property var modelData
                        readonly property string number: extension.modelData.number
                        readonly property string displayName: extension.modelData.display_name || ""

                        objectName: "memberExtension-" + extension.number
                        Layout.fillWidth: true
                        Accessible.name: extension.number
                        onClicked: page.call(extension.number)

                        contentItem: RowLayout {
                            spacing: Theme.spacing

                            SymbolIcon {
                                name: "phone"
                                size: Theme.body
                                color: Theme.accent
                            }
                            Text {
                                text: extension.number
                                textFormat: Text.PlainText
                                color: Theme.accent
                                font.pixelSize: Theme.body
                            }
                            Item {
                                Layout.fillWidth: true
                            }
                            Text {
                                objectName: "memberExtensionName"
                                text: extension.displayName
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                color: Theme.secondaryText
                                font.pixelSize: Theme.body
                            }
                        }
                    }
                }
            }
        }
    }
}
