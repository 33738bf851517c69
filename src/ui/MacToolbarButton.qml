import QtQuick
import QtQuick.Controls
import Velmora.Ui

// A square symbol button; `title` is its tooltip and what accessibility speaks.
Item {
    id: root

    property string title
    // The design's symbol name.
    property string icon

    signal clicked

    implicitWidth: Theme.controlHeight
    implicitHeight: Theme.controlHeight
    width: Theme.controlHeight
    height: Theme.controlHeight

    AbstractButton {
        objectName: "macToolbarButton"
        anchors.fill: parent
        padding: 0
        Accessible.role: Accessible.Button
        Accessible.name: root.title
        ToolTip.text: root.title
        ToolTip.visible: hovered && root.title.length > 0
        ToolTip.delay: Theme.toolTipDelay
        onClicked: root.clicked()

        contentItem: Item {
            SymbolIcon {
                anchors.centerIn: parent
                name: root.icon
                size: Theme.controlFont
                color: Theme.toolbarForeground
            }
        }

        background: Rectangle {
            radius: Theme.radiusSmall
            color: Theme.toolbarFill
            border.width: 1
            border.color: Theme.hairline
        }
    }
}
