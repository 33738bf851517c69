import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Ui

// One task of the desk: a divider, the title, the status line, the detail, the last activity
// and the actions that apply.
Item {
    id: row

    required property string taskId
    required property string displayTitle
    required property string statusLine
    required property string detail
    required property string activity
    required property string callbackNumber
    required property bool claimable
    required property bool completable
    required property bool archivable

    readonly property MacDeskList list: ListView.view as MacDeskList
    readonly property MacDeskModel desk: list ? list.desk : null

    objectName: "deskRow" + taskId
    width: list ? list.width : implicitWidth
    implicitHeight: divider.height + column.implicitHeight + 2 * Theme.deskRowPadding

    Rectangle {
        id: divider

        width: parent.width
        height: 1
        color: Theme.hairline
    }

    ColumnLayout {
        id: column

        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: divider.bottom
        anchors.topMargin: Theme.deskRowPadding
        spacing: Theme.deskRowSpacing

        TextEdit {
            objectName: "deskTaskTitle"
            Layout.fillWidth: true
            text: row.displayTitle
            textFormat: TextEdit.PlainText
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
            font.weight: Theme.semibold
            color: Theme.text
        }
        Text {
            Layout.fillWidth: true
            text: row.statusLine
            textFormat: Text.PlainText
            elide: Text.ElideRight
            color: Theme.secondaryText
        }
        TextEdit {
            objectName: "deskTaskDetail"
            Layout.fillWidth: true
            visible: row.detail.length > 0
            text: row.detail
            textFormat: TextEdit.PlainText
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
            color: Theme.text
        }
        Text {
            Layout.fillWidth: true
            visible: row.activity.length > 0
            text: row.activity
            textFormat: Text.PlainText
            elide: Text.ElideRight
            color: Theme.secondaryText
        }
        RowLayout {
            Layout.topMargin: Theme.deskActionTop
            spacing: Theme.deskActionSpacing

            Button {
                objectName: "deskCall" + row.taskId
                visible: row.callbackNumber.length > 0
                enabled: row.list !== null && row.list.callAllowed
                text: "Ligar de volta"
                ToolTip.text: "Assume a tarefa e liga pelo telefone deste Mac."
                ToolTip.visible: hovered
                ToolTip.delay: Theme.toolTipDelay
                onClicked: if (row.desk)
                               row.desk.startClaimAndCall(row.taskId)
            }
            Button {
                objectName: "deskClaim" + row.taskId
                visible: row.claimable
                text: "Assumir"
                onClicked: if (row.desk)
                               row.desk.startClaim(row.taskId)
            }
            Button {
                objectName: "deskComplete" + row.taskId
                visible: row.completable
                text: "Concluir"
                onClicked: if (row.desk)
                               row.desk.startComplete(row.taskId)
            }
            Button {
                objectName: "deskArchive" + row.taskId
                visible: row.archivable
                text: "Arquivar"
                onClicked: if (row.desk)
                               row.desk.openArchiveEditor(row.taskId)
            }
        }
    }
}
