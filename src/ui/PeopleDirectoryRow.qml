import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Ui

// A team member's row: avatar, name and extension numbers, and the presence dot (accent only
// while "disponivel").
ItemDelegate {
    id: row

    required property string name
    required property string extensionsText
    required property string presenceState
    required property string presenceLabel

    objectName: "directoryRow-" + row.name
    width: ListView.view ? ListView.view.width : implicitWidth
    leftPadding: 0
    rightPadding: 0
    topPadding: Theme.peopleRowPadding
    bottomPadding: Theme.peopleRowPadding
    Accessible.name: row.name

    contentItem: RowLayout {
        spacing: Theme.peopleRowSpacing

        Avatar {
            name: row.name
            size: Theme.peopleAvatarSize
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: Theme.peopleRowTextSpacing

            Text {
                objectName: "directoryRowName"
                Layout.fillWidth: true
                text: row.name
                textFormat: Text.PlainText
                elide: Text.ElideRight
                color: Theme.text
                font.pixelSize: Theme.body
                font.weight: Theme.semibold
            }
            Text {
                objectName: "directoryRowExtensions"
                Layout.fillWidth: true
                text: row.extensionsText
                textFormat: Text.PlainText
                elide: Text.ElideRight
                color: Theme.secondaryText
                font.pixelSize: Theme.peopleDetailFont
            }
        }
        Rectangle {
            objectName: "presenceDot"
            implicitWidth: Theme.peoplePresenceDot
            implicitHeight: Theme.peoplePresenceDot
            radius: Theme.peoplePresenceDot / 2
            color: row.presenceState === "disponivel" ? Theme.accent : Theme.gray
            Accessible.role: Accessible.Indicator
            Accessible.name: row.presenceLabel
        }
    }

    background: Rectangle {
        color: row.down ? Theme.insetBackground : "transparent"

        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: 1
            color: Theme.peopleSeparator
        }
    }
}
