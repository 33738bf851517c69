import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Ui

// One recipient of a new task: its name beside a ticked or empty box; a press toggles it.
AbstractButton {
    id: recipient

    required property var modelData
    readonly property MacDeskPane editor: parent as MacDeskPane
    readonly property string recipientId: String(modelData.id)
    readonly property var chosenIds: editor !== null && editor.desk !== null ? editor.desk.chosenRecipients : ({})
    readonly property bool chosen: chosenIds[recipientId] === true

    objectName: "deskRecipient" + recipientId
    visible: editor !== null && editor.desk !== null && !editor.desk.isArchiving
    implicitHeight: Math.max(Theme.deskRecipientHeight, implicitContentHeight)
    implicitWidth: implicitContentWidth
    padding: 0
    text: String(modelData.name)
    checkable: false
    Accessible.role: Accessible.CheckBox
    Accessible.name: text
    Accessible.selected: chosen
    Accessible.checked: chosen
    onClicked: if (editor && editor.desk)
                   editor.desk.toggleRecipient(recipientId)

    contentItem: RowLayout {
        spacing: Theme.spacingSmall

        SymbolIcon {
            name: recipient.chosen ? "checkmark.square.fill" : "square"
            size: Theme.symbolSize
            color: recipient.chosen ? Theme.accent : Theme.secondaryText
        }
        Text {
            text: recipient.text
            textFormat: Text.PlainText
            color: Theme.text
            font: recipient.font
        }
    }
}
