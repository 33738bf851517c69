import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Ui

// The call-note editor for one draft of the store: who and when, the note's text (every edit goes
// to the store, which limits and keeps it), the store's failure, discarding, and the toolbar with
// "Agora não" and the save button. It keeps no copy of the text: the area shows the draft's.
Control {
    id: editor

    required property AppStore store
    // The id of the draft shown; fixed for the life of the editor.
    required property string draftId
    // Whether the note's text area has the keyboard focus.
    readonly property bool editing: noteText.activeFocus

    readonly property var drafts: editor.store.callNoteDrafts
    // The store's draft of that id, or null once it is saved or discarded.
    readonly property var draft: editor.drafts.find(d => d.id.toLowerCase() === editor.draftId.toLowerCase()) ?? null
    readonly property string draftText: editor.draft !== null ? editor.draft.text : ""
    readonly property bool frozen: editor.draft !== null && editor.draft.submittedText !== undefined
    readonly property bool saving: editor.store.savingCallNote
    readonly property string number: editor.draft !== null ? editor.draft.number : ""
    // The lists name the store's sources of names, so that the name follows them.
    readonly property string callerName: editor.nameFor(editor.number, editor.store.directory, editor.store.contacts, editor.store.tags)
    readonly property string startText: editor.draft !== null && editor.draft.startedAtIso !== undefined ? Texts.detailDate(editor.draft.startedAtIso) : ""
    readonly property bool canSave: !editor.saving && editor.draft !== null && editor.draftText.trim().length > 0
    // True while the area is being given the store's text (not a user's edit).
    property bool showingStoreText: false

    // The name for the number: the directory's, else a contact's or tag's, else the number.
    function nameFor(number) {
        const directoryName = editor.store.displayName(number);
        if (directoryName.length > 0)
            return directoryName;
        const contact = editor.store.contactName(number);
        return contact.name !== undefined ? contact.name : number;
    }

    // Puts the store's text in the area when it differs: after a cut the cursor goes to the end,
    // else it stays where it was.
    function showStoreText() {
        const typed = noteText.text;
        if (typed === editor.draftText)
            return;
        const cut = editor.draftText.length < typed.length && typed.startsWith(editor.draftText);
        const cursor = noteText.cursorPosition;
        editor.showingStoreText = true;
        noteText.text = editor.draftText;
        noteText.cursorPosition = cut ? editor.draftText.length : Math.min(cursor, editor.draftText.length);
        editor.showingStoreText = false;
    }

    // A user's edit: to the store, then the area shows what the store kept.
    function write() {
        if (editor.showingStoreText)
            return;
        if (editor.draft !== null && noteText.text !== editor.draftText)
            editor.store.updateCallNote(editor.draftId, noteText.text);
        editor.showStoreText();
    }

    // The save button: the focus leaves the text area, then the save starts and runs on its own.
    function save() {
        if (!editor.canSave)
            return;
        editor.forceActiveFocus();
        editor.store.startSaveCallNote(editor.draftId);
    }

    // Texts of the editor in the detail size and colour.
    component DetailText: Text {
        Layout.fillWidth: true
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pixelSize: Theme.callNoteDetailFont
        color: Theme.secondaryText
    }
    // A text button of the toolbar in the tint; `busy` shows a progress indicator instead.
    component ToolbarButton: Button {
        id: toolbarButton
        property bool busy: false
        flat: true
        background: null
        contentItem: Text {
            visible: !toolbarButton.busy
            text: toolbarButton.text
            textFormat: Text.PlainText
            font: toolbarButton.font
            color: Theme.accent
            opacity: !toolbarButton.enabled ? Theme.disabledTextOpacity : (toolbarButton.down ? Theme.pressedOpacity : 1)
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
    }

    objectName: "callNoteEditor"
    implicitWidth: Theme.callNoteSheetMinimumWidth
    implicitHeight: Theme.callNoteSheetMinimumHeight
    font.pixelSize: Theme.callNoteFont
    palette.highlight: Theme.accent
    focusPolicy: Qt.NoFocus

    onDraftTextChanged: editor.showStoreText()
    Component.onCompleted: editor.showStoreText()

    ColumnLayout {
        anchors.fill: parent
        spacing: Theme.spacing

        // The toolbar: cancellation, the inline title, confirmation.
        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.spacing

            ToolbarButton {
                id: cancelButton
                objectName: "cancelCallNote"
                Layout.minimumWidth: Math.max(cancelButton.implicitWidth, saveButton.implicitWidth)
                text: "Agora não"
                enabled: !editor.saving
                onClicked: editor.store.closeCallNote()
            }
            Text {
                objectName: "callNoteTitle"
                Layout.fillWidth: true
                text: "Nota da chamada"
                textFormat: Text.PlainText
                elide: Text.ElideRight
                horizontalAlignment: Text.AlignHCenter
                font.pixelSize: Theme.headline
                font.weight: Theme.headlineWeight
                color: Theme.text
            }
            ToolbarButton {
                id: saveButton
                objectName: "saveCallNote"
                Layout.minimumWidth: Math.max(cancelButton.implicitWidth, saveButton.implicitWidth)
                text: "Guardar"
                Accessible.name: "Guardar nota"
                busy: editor.saving
                enabled: editor.canSave

                BusyIndicator {
                    objectName: "saveCallNoteBusy"
                    anchors.centerIn: parent
                    visible: editor.saving
                    running: editor.saving
                    width: Theme.callNoteBusySize
                    height: Theme.callNoteBusySize
                    padding: 0
                }
                onClicked: editor.save()
            }
        }

        // The form; moving it takes the focus off the text area.
        Flickable {
            id: form
            objectName: "callNoteForm"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            contentWidth: form.width
            contentHeight: formColumn.implicitHeight
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}
            onMovementStarted: {
                if (noteText.activeFocus)
                    editor.forceActiveFocus();
            }

            ColumnLayout {
                id: formColumn
                width: form.width
                visible: editor.draft !== null
                spacing: Theme.spacingLarge

                // Who and when.
                FormSection {
                    Text {
                        objectName: "callNoteName"
                        Layout.fillWidth: true
                        text: editor.callerName
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        font.pixelSize: Theme.title3
                        font.weight: Theme.semibold
                        color: Theme.text
                    }
                    DetailText {
                        objectName: "callNoteDate"
                        visible: editor.startText.length > 0
                        text: editor.startText
                    }
                    DetailText {
                        objectName: "callNoteHint"
                        text: "Motivo ou próximo passo. A equipa verá esta nota na próxima chamada."
                    }
                }

                FormSection {
                    header: "Nota da chamada"

                    TextArea {
                        id: noteText
                        objectName: "callNoteText"
                        Layout.fillWidth: true
                        Layout.minimumHeight: Theme.callNoteTextMinimumHeight
                        Accessible.name: "Nota da chamada"
                        textFormat: TextEdit.PlainText
                        wrapMode: TextEdit.Wrap
                        color: noteText.enabled ? Theme.text : Theme.secondaryText
                        enabled: !editor.saving && !editor.frozen && editor.draft !== null
                        onTextChanged: editor.write()
                    }
                    DetailText {
                        objectName: "callNoteCount"
                        text: Texts.graphemeCount(editor.draftText) + "/5000"
                        horizontalAlignment: Text.AlignRight
                    }
                    DetailText {
                        objectName: "callNoteRetryHint"
                        visible: editor.frozen && !editor.saving
                        text: "O texto enviado foi conservado. Tenta guardar novamente."
                    }
                }

                ErrorBanner {
                    objectName: "callNoteError"
                    visible: editor.store.callNoteError.length > 0
                    message: editor.store.callNoteError
                }

                FormSection {
                    Button {
                        id: discardButton
                        objectName: "discardCallNote"
                        Layout.fillWidth: true
                        flat: true
                        text: "Descartar nota"
                        enabled: !editor.saving
                        contentItem: Text {
                            text: discardButton.text
                            textFormat: Text.PlainText
                            font: discardButton.font
                            color: Theme.red
                            opacity: !discardButton.enabled ? Theme.disabledTextOpacity : (discardButton.down ? Theme.pressedOpacity : 1)
                            horizontalAlignment: Text.AlignLeft
                            verticalAlignment: Text.AlignVCenter
                        }
                        onClicked: editor.store.discardCallNote(editor.draftId)
                    }
                }
            }
        }
    }
}
