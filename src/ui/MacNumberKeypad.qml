pragma ComponentBehavior: Bound

import QtQuick
import Velmora.Ui

// Keys in three equal columns, centred; each click reports the key's text once.
Item {
    id: root

    // The height of every key.
    property real keyHeight: 40
    // The key texts in reading order; unique.
    property var digits: ["1", "2", "3", "4", "5", "6", "7", "8", "9", "*", "0", "#"]
    // The colour roles: the application's scheme, or the dark roles of an always-dark view.
    property ThemeRoles theme: Theme.roles

    readonly property int columnCount: 3
    readonly property real keyWidth: Math.max(Theme.keyMinimumWidth, (width - Theme.keypadSpacing * (columnCount - 1)) / columnCount)
    readonly property int rowCount: Math.ceil(keys.count / columnCount)

    // A key was clicked.
    signal digit(string text)

    implicitWidth: Theme.keyMinimumWidth * columnCount + Theme.keypadSpacing * (columnCount - 1)
    implicitHeight: rowCount > 0 ? rowCount * keyHeight + (rowCount - 1) * Theme.keypadSpacing : 0

    Grid {
        anchors.horizontalCenter: parent.horizontalCenter
        columns: root.columnCount
        columnSpacing: Theme.keypadSpacing
        rowSpacing: Theme.keypadSpacing

        Repeater {
            id: keys

            model: root.digits

            MacKeyButton {
                required property string modelData

                objectName: "key" + modelData
                text: modelData
                theme: root.theme
                width: root.keyWidth
                height: root.keyHeight
                onClicked: root.digit(modelData)
            }
        }
    }
}
