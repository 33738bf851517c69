pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Velmora.Ui

// Segments in a row; the one whose value equals `selection` shows selected. A click writes
// its value into `selection`, also when it is already selected.
Row {
    id: root

    // [{ value: ..., label: "..." }, ...] in display order; the values are unique.
    property var choices: []
    // The caller's selected value (bind it and take it back from selectionChanged).
    property var selection

    spacing: Theme.choiceSpacing

    Repeater {
        model: root.choices

        AbstractButton {
            id: segment

            required property var modelData
            required property int index
            readonly property bool selected: modelData.value === root.selection

            objectName: "macChoice" + index
            text: modelData.label
            height: Theme.controlHeight
            leftPadding: Theme.controlPadding
            rightPadding: Theme.controlPadding
            topPadding: 0
            bottomPadding: 0
            font.pixelSize: Theme.controlFont
            font.weight: selected ? Theme.medium : Font.Normal
            Accessible.role: Accessible.Button
            Accessible.name: text
            Accessible.selectable: true
            Accessible.selected: selected

            contentItem: Text {
                text: segment.text
                textFormat: Text.PlainText
                font: segment.font
                elide: Text.ElideNone
                wrapMode: Text.NoWrap
                verticalAlignment: Text.AlignVCenter
                color: segment.selected ? Theme.accent : Theme.choiceForeground
            }

            background: Rectangle {
                radius: Theme.radiusSmall
                color: segment.selected ? Theme.choiceSelectedFill : "transparent"
                border.width: 1
                border.color: segment.selected ? Theme.choiceSelectedOutline : Theme.hairline
            }

            onClicked: root.selection = modelData.value
        }
    }
}
