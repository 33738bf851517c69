import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Ui

// The sheet that creates a personal contact (no `contact`) or changes one: name, number and the
// favourite mark. It closes itself when the save went through in the same session.
SheetFrame {
    id: editor

    required property AppStore store
    // The contact to change ({id, name, number, favorite}); none for a new one. Fixed.
    property var contact: null

    // The form's state, filled from `contact` each time the sheet is shown.
    property string name
    property string number
    property bool favorite: false

    readonly property bool hasContact: editor.contact !== null && editor.contact !== undefined
    readonly property bool valid: editor.name.trim().length > 0 && Texts.isDialable(Texts.sanitizedDialString(editor.number))

    // Runs the save; the sheet closes when it resolves true.
    function save() {
        if (editor.store.working || !editor.valid)
            return;
        editor.store.startSaveContact(editor.hasContact ? editor.contact.id : -1, editor.name, editor.number, editor.favorite).then(saved => {
                if (saved === true)
                    editor.close();
            });
    }

    objectName: "contactEditor"
    title: editor.hasContact ? "Editar contacto" : "Novo contacto"
    dismissible: !editor.store.working
    minimumWidth: Theme.contactEditorMinimumWidth
    minimumHeight: Theme.contactEditorMinimumHeight
    font.pixelSize: Theme.contactEditorFont

    onAboutToShow: {
        editor.name = editor.hasContact ? editor.contact.name : "";
        editor.number = editor.hasContact ? editor.contact.number : "";
        editor.favorite = editor.hasContact ? editor.contact.favorite === true : false;
    }

    cancellation: [
        Button {
            objectName: "contactCancel"
            text: "Cancelar"
            flat: true
            enabled: !editor.store.working
            onClicked: editor.close()
        }
    ]
    confirmation: [
        Button {
            objectName: "saveContact"
            text: editor.store.working ? "A guardar…" : "Guardar"
            Accessible.name: "saveContact"
            highlighted: true
            enabled: !editor.store.working && editor.valid
            onClicked: editor.save()
        }
    ]

    ColumnLayout {
        width: parent.width
        spacing: Theme.spacingLarge

        FormSection {
            header: "Contacto"

            TextField {
                id: nameField

                objectName: "contactName"
                Layout.fillWidth: true
                placeholderText: "Nome"
                text: editor.name
                Accessible.name: "contactName"
                onTextEdited: editor.name = nameField.text
            }
            TextField {
                id: numberField

                objectName: "contactNumber"
                Layout.fillWidth: true
                placeholderText: "Número ou extensão"
                text: editor.number
                inputMethodHints: Qt.ImhDialableCharactersOnly
                Accessible.name: "contactNumber"
                onTextEdited: editor.number = numberField.text
            }
            Switch {
                id: favoriteSwitch

                objectName: "contactFavorite"
                Layout.fillWidth: true
                text: "Favorito"
                checked: editor.favorite
                onToggled: editor.favorite = favoriteSwitch.checked
            }
        }

        FormSection {
            objectName: "contactEditorErrorSection"
            visible: editor.store.error.length > 0

            Text {
                objectName: "contactEditorError"
                Layout.fillWidth: true
                text: editor.store.error
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: Theme.contactEditorFont
                color: Theme.red
            }
        }
    }
}
