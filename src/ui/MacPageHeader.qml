import QtQuick
import QtQuick.Layouts
import Velmora.Ui

// A page title and, on the same row at the trailing edge, the page's actions in order.
Item {
    id: root

    property string title
    // The title's colour: the surrounding text colour unless the page sets one.
    property color color: Theme.text
    // The trailing views, 16 apart.
    default property alias actions: actionRow.data

    implicitWidth: row.implicitWidth
    implicitHeight: Math.max(Theme.controlHeight, row.implicitHeight)

    RowLayout {
        id: row

        anchors.fill: parent
        spacing: Theme.pageHeaderSpacing

        Text {
            objectName: "pageTitle"
            text: root.title
            textFormat: Text.PlainText
            color: root.color
            font.pixelSize: Theme.title3
            font.weight: Theme.semibold
            Layout.alignment: Qt.AlignVCenter
        }

        Item {
            Layout.fillWidth: true
            Layout.minimumWidth: Theme.pageHeaderSpacing
        }

        RowLayout {
            id: actionRow

            visible: children.length > 0
            spacing: Theme.pageHeaderSpacing
            Layout.alignment: Qt.AlignVCenter
        }
    }
}
