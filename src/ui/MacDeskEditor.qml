import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Ui

// The desk's editor: a new task (title, description, recipients for admins) or the archiving
// of a task with a note; the submit is allowed only within the limits.
MacDeskPane {
    id: editor

    spacing: Theme.deskSpacing

    FontMetrics {
        id: metrics

        font: notes.font
    }

    Text {
        objectName: "deskEditorHeading"
        text: editor.desk && editor.desk.isArchiving ? "Arquivar · " + editor.desk.archivingTitle : "Nova tarefa"
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        Layout.fillWidth: true
        font.weight: Theme.semibold
        color: Theme.text
    }
    TextField {
        objectName: "deskTitle"
        Layout.fillWidth: true
        visible: editor.desk !== null && !editor.desk.isArchiving
        placeholderText: "Título"
        text: editor.desk ? editor.desk.title : ""
        onTextEdited: if (editor.desk)
                          editor.desk.title = text
    }
    ScrollView {
        Layout.fillWidth: true
        Layout.preferredHeight: Math.min(Math.max(notes.implicitHeight, metrics.height * Theme.deskNotesMinimumLines + notes.topPadding + notes.bottomPadding),
                                         metrics.height * Theme.deskNotesMaximumLines + notes.topPadding + notes.bottomPadding)

        TextArea {
            id: notes

            objectName: "deskNotes"
            placeholderText: "Descrição (opcional)"
            wrapMode: TextArea.Wrap
            textFormat: TextArea.PlainText
            text: editor.desk ? editor.desk.notes : ""
            onTextChanged: if (editor.desk && editor.desk.notes !== text)
                               editor.desk.notes = text
            background: Rectangle {
                color: Theme.insetBackground
                border.color: Theme.hairline
                border.width: 1
                radius: Theme.radiusSmall
            }
        }
    }
    Text {
        visible: editor.desk !== null && editor.desk.showsRecipients && !editor.desk.isArchiving
        text: "Destinatários"
        textFormat: Text.PlainText
        font.weight: Theme.medium
        color: Theme.text
    }
    // The rows stay while the editor switches between a new task and archiving (only hidden):
    // dropping them during a layout pass is not safe.
    Repeater {
        model: editor.desk ? editor.desk.recipientChoices : []
        delegate: MacDeskRecipient {}
    }
    RowLayout {
        spacing: Theme.spacingSmall

        Button {
            objectName: "deskSubmit"
            text: editor.desk && editor.desk.isArchiving ? "Arquivar" : "Criar tarefa"
            highlighted: true
            enabled: editor.desk !== null && editor.desk.canSubmit
            onClicked: editor.desk.startSubmitEditor()
        }
        Button {
            objectName: "deskCancel"
            text: "Cancelar"
            onClicked: editor.desk.startCancelEditor()
        }
    }
    Text {
        objectName: "deskTooLong"
        visible: editor.desk !== null && editor.desk.tooLong
        text: "Reduz o título ou a descrição."
        textFormat: Text.PlainText
        color: Theme.orange
    }
}
