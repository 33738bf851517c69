pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Ui

// One past call: who it was with, the call-back button, a note for it, the notes already saved
// for it and its recorded facts.
NavigationPage {
    id: view

    property AppStore store
    // The call as the store's history lists it; fixed for the page's life.
    property var item: ({})
    // The desktop window's function taking a number.
    property var dial

    readonly property string number: item.number !== undefined ? String(item.number) : ""
    readonly property string callKey: item.canonicalCallId !== undefined ? String(item.canonicalCallId)
                                                                         : item.id !== undefined ? String(item.id) : ""
    readonly property var loadingKeys: view.store.loadingSavedCallNotes
    readonly property bool loading: loadingKeys.indexOf(view.callKey) >= 0
    readonly property var savedNotes: view.store.savedCallNotes
    readonly property var noteErrors: view.store.savedCallNoteErrors
    readonly property bool hasNotesEntry: savedNotes[view.callKey] !== undefined
    readonly property var notes: hasNotesEntry ? savedNotes[view.callKey] : []
    readonly property string notesError: noteErrors[view.callKey] !== undefined ? String(noteErrors[view.callKey]) : ""

    // Hands the number as received to the window's dial function.
    function callBack() {
        const dial = view.dial;
        if (typeof dial === "function")
            dial(view.number);
    }

    objectName: "callDetailView"
    title: "Detalhe"
    padding: Theme.spacingLarge

    SavedNotesLoader {
        id: loader

        store: view.store
        item: view.item
        revision: view.store.callNoteRevision
    }
    CallFacts {
        id: facts

        store: view.store
        item: view.item
    }

    ScrollView {
        id: scroll

        anchors.fill: parent
        // Fixed, so that the page's own size does not follow its content's width.
        implicitWidth: Theme.sheetMinimumWidth
        implicitHeight: Theme.sheetMinimumHeight
        contentWidth: availableWidth

        ColumnLayout {
            width: scroll.availableWidth
            spacing: Theme.spacingLarge

            ColumnLayout {
                objectName: "callDetailHeader"
                spacing: Theme.historyRowSpacing
                Layout.fillWidth: true
                Layout.topMargin: Theme.detailHeaderPadding
                Layout.bottomMargin: Theme.detailHeaderPadding

                Avatar {
                    name: facts.name
                    size: Theme.detailAvatarSize
                    Layout.alignment: Qt.AlignHCenter
                }
                Text {
                    objectName: "callDetailName"
                    text: facts.name
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    horizontalAlignment: Text.AlignHCenter
                    font.pixelSize: Theme.title2
                    font.weight: Theme.bold
                    color: Theme.text
                    Layout.fillWidth: true
                }
                Text {
                    objectName: "callDetailNumber"
                    text: view.number
                    textFormat: Text.PlainText
                    horizontalAlignment: Text.AlignHCenter
                    color: Theme.secondaryText
                    Layout.fillWidth: true
                }
                PrimaryButton {
                    objectName: "callBack"
                    text: "Ligar"
                    contentItem: RowLayout {
                        spacing: Theme.spacingSmall

                        Item {
                            Layout.fillWidth: true
                        }
                        SymbolIcon {
                            name: "phone.fill"
                            size: Theme.primaryButtonFont
                            color: Theme.black
                        }
                        Text {
                            text: "Ligar"
                            textFormat: Text.PlainText
                            font.pixelSize: Theme.primaryButtonFont
                            font.weight: Theme.semibold
                            color: Theme.black
                        }
                        Item {
                            Layout.fillWidth: true
                        }
                    }
                    Layout.maximumWidth: Theme.detailButtonWidth
                    Layout.alignment: Qt.AlignHCenter
                    onClicked: view.callBack()
                }
            }

            FormSection {
                Layout.fillWidth: true

                AbstractButton {
                    objectName: "addCallNote"
                    Accessible.role: Accessible.Button
                    Accessible.name: "Adicionar nota à chamada"
                    Layout.fillWidth: true
                    padding: Theme.spacingSmall
                    onClicked: view.store.openCallNote(String(view.item.id))
                    contentItem: RowLayout {
                        spacing: Theme.spacingSmall
                        SymbolIcon {
                            name: "square.and.pencil"
                            color: Theme.accent
                        }
                        Text {
                            text: "Adicionar nota à chamada"
                            textFormat: Text.PlainText
                            color: Theme.accent
                            font.pixelSize: Theme.body
                            Layout.fillWidth: true
                        }
                    }
                }
                Text {
                    text: "Regista o motivo ou o próximo passo, mesmo que a chamada não tenha sido atendida. A nota será partilhada com a equipa."
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: Theme.historyDetailFont
                    color: Theme.secondaryText
                    Layout.fillWidth: true
                }
            }

            FormSection {
                objectName: "callNotesSection"
                header: "Notas desta chamada"
                Layout.fillWidth: true

                RowLayout {
                    objectName: "callNotesLoading"
                    visible: view.loading
                    spacing: Theme.spacingSmall
                    BusyIndicator {
                        running: view.loading
                        Layout.preferredWidth: Theme.controlHeight
                        Layout.preferredHeight: Theme.controlHeight
                    }
                    Text {
                        text: "A carregar notas…"
                        textFormat: Text.PlainText
                        color: Theme.secondaryText
                    }
                }
                Text {
                    objectName: "callNotesError"
                    visible: view.notesError.length > 0
                    text: view.notesError
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: Theme.historyDetailFont
                    color: Theme.secondaryText
                    Layout.fillWidth: true
                }
                Button {
                    objectName: "callNotesRetry"
                    visible: view.notesError.length > 0
                    text: "Tentar novamente"
                    onClicked: loader.retry()
                }
                Repeater {
                    model: view.notes

                    Column {
                        id: note

                        required property var modelData
                        required property int index
                        readonly property string author: modelData.author !== undefined ? String(modelData.author.name) : ""
                        readonly property string when: modelData.createdAtIso !== undefined
                                                       ? Texts.detailDate(String(modelData.createdAtIso)) : ""

                        objectName: "callNote" + index
                        spacing: Theme.detailNoteSpacing
                        Layout.fillWidth: true

                        Text {
                            objectName: "callNoteText"
                            width: note.width
                            text: String(note.modelData.note)
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            color: Theme.text
                        }
                        Text {
                            objectName: "callNoteAuthor"
                            width: note.width
                            visible: note.author.length > 0
                            text: note.author
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            font.pixelSize: Theme.historyDetailFont
                            color: Theme.secondaryText
                        }
                        Text {
                            objectName: "callNoteDate"
                            width: note.width
                            visible: note.when.length > 0
                            text: note.when
                            textFormat: Text.PlainText
                            font.pixelSize: Theme.historyDetailFont
                            color: Theme.secondaryText
                        }
                    }
                }
                Text {
                    objectName: "callNotesEmpty"
                    visible: view.hasNotesEntry && view.notes.length === 0
                    text: "Sem notas nesta chamada."
                    textFormat: Text.PlainText
                    color: Theme.secondaryText
                }
            }

            FormSection {
                objectName: "callFactsSection"
                header: "Chamada"
                Layout.fillWidth: true

                Repeater {
                    model: facts.facts

                    RowLayout {
                        id: fact

                        required property var modelData
                        required property int index

                        objectName: "callFact" + index
                        spacing: Theme.spacing
                        Layout.fillWidth: true

                        Text {
                            objectName: "callFactLabel"
                            text: String(fact.modelData.label)
                            textFormat: Text.PlainText
                            color: Theme.text
                        }
                        Text {
                            objectName: "callFactValue"
                            text: String(fact.modelData.value)
                            textFormat: Text.PlainText
                            horizontalAlignment: Text.AlignRight
                            elide: Text.ElideRight
                            color: Theme.secondaryText
                            Layout.fillWidth: true
                        }
                    }
                }
            }
        }
    }
}
