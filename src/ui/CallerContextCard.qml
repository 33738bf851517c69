import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Ui

// What the service knows of the other party of a call: its latest note and the generated
// summary of the business relationship. Renders nothing when there is neither.
Rectangle {
    id: card

    // The number's context, as AppStore.callContexts gives it.
    property var context: ({})
    // Whether the long texts show whole.
    property bool expanded: false
    // The colour roles: the application's scheme, or the dark roles of an always-dark view.
    property ThemeRoles theme: Theme.roles

    // Texts longer than this many user-perceived characters offer the expand button.
    readonly property int previewLength: 150
    readonly property var notes: card.context && card.context.recentNotes ? card.context.recentNotes : []
    readonly property var note: card.notes.length > 0 ? card.notes[0] : null
    readonly property var noteCall: card.note && card.note.call ? card.note.call : null
    readonly property string description: card.context && card.context.profile && card.context.profile.description ? card.context.profile.description : ""
    readonly property bool hasNote: card.note !== null
    readonly property bool hasDescription: card.description.length > 0
    readonly property bool shown: card.hasNote || card.hasDescription
    readonly property string noteText: card.hasNote ? String(card.note.note) : ""
    readonly property string authorText: card.hasNote && card.note.author ? "Nota de " + card.note.author.name : ""
    // The call's start when it has one, else the note's creation; empty when it does not parse.
    readonly property string timeText: {
        if (!card.hasNote)
            return "";
        const when = card.noteCall && card.noteCall.startedAtIso !== undefined ? card.noteCall.startedAtIso : card.note.createdAtIso;
        return Texts.historyRowDate(when);
    }
    readonly property bool hasLongText: Texts.graphemeCount(card.noteText) > card.previewLength || Texts.graphemeCount(card.description) > card.previewLength

    objectName: card.shown ? "callerContext" : ""
    visible: card.shown
    Layout.fillWidth: true
    implicitWidth: card.shown ? column.implicitWidth + 2 * Theme.callerContextPadding : 0
    implicitHeight: card.shown ? column.implicitHeight + 2 * Theme.callerContextPadding : 0
    color: card.shown ? card.theme.cardBackground : "transparent"
    radius: Theme.callerContextRadius
    Accessible.name: card.shown ? "callerContext" : ""

    ColumnLayout {
        id: column
        visible: card.shown
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: Theme.callerContextPadding
        spacing: Theme.spacing

        // ---- The latest note
        RowLayout {
            objectName: "callerContextNoteTitle"
            visible: card.hasNote
            spacing: Theme.spacingSmall
            SymbolIcon {
                name: "text.bubble"
                size: Theme.callerContextFont
                color: Theme.accent
            }
            Text {
                text: "Última nota"
                font.pixelSize: Theme.callerContextFont
                font.weight: Theme.semibold
                color: Theme.accent
            }
        }
        Text {
            objectName: "callerContextNote"
            visible: card.hasNote
            Layout.fillWidth: true
            text: card.noteText
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            maximumLineCount: card.expanded ? undefined : Theme.callerContextPreviewLines
            elide: Text.ElideRight
            font.pixelSize: Theme.callerContextFont
            color: card.theme.text
        }
        Text {
            objectName: "callerContextSummary"
            visible: card.noteCall !== null
            Layout.fillWidth: true
            text: card.noteCall && card.noteCall.summary ? card.noteCall.summary : ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: Theme.callerContextFont
            color: card.theme.secondaryText
        }
        RowLayout {
            objectName: "callerContextMeta"
            visible: card.hasNote
            Layout.fillWidth: true
            spacing: Theme.spacingSmall
            Text {
                objectName: "callerContextAuthor"
                visible: card.authorText.length > 0
                text: card.authorText
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: Theme.callerContextFont
                color: card.theme.secondaryText
            }
            Text {
                objectName: "callerContextTime"
                visible: card.timeText.length > 0
                text: card.timeText
                textFormat: Text.PlainText
                font.pixelSize: Theme.callerContextFont
                color: card.theme.secondaryText
            }
        }

        // ---- The business relationship
        Rectangle {
            objectName: "callerContextDivider"
            visible: card.hasNote && card.hasDescription
            Layout.fillWidth: true
            implicitHeight: Theme.hairlineWidth
            color: card.theme.hairline
        }
        RowLayout {
            objectName: "callerContextRelationshipTitle"
            visible: card.hasDescription
            spacing: Theme.spacingSmall
            SymbolIcon {
                name: "sparkles"
                size: Theme.callerContextFont
                color: Theme.accent
            }
            Text {
                text: "Relação comercial · IA"
                font.pixelSize: Theme.callerContextFont
                font.weight: Theme.semibold
                color: Theme.accent
            }
        }
        Text {
            objectName: "callerContextDescription"
            visible: card.hasDescription
            Layout.fillWidth: true
            text: card.description
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            maximumLineCount: card.expanded ? undefined : Theme.callerContextPreviewLines
            elide: Text.ElideRight
            font.pixelSize: Theme.callerContextFont
            color: card.theme.text
        }

        // ---- Expand or collapse the long texts
        AbstractButton {
            id: toggle
            objectName: "callerContextToggle"
            visible: card.hasLongText
            text: card.expanded ? "Resumir contexto" : "Ver contexto completo"
            Accessible.name: toggle.text
            padding: 0
            contentItem: Text {
                text: toggle.text
                font.pixelSize: Theme.callerContextFont
                color: Theme.accent
                opacity: toggle.pressed ? Theme.pressedOpacity : 1
            }
            onClicked: card.expanded = !card.expanded
        }
    }
}
