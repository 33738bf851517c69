import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Ui

// A search field over the caller's text: every edit is written at once; the clear button,
// shown while there is text, empties it and keeps the caret in the field.
FocusScope {
    id: root

    // The caller's search text (bind it and take it back from textChanged).
    property string text
    // Placeholder and accessibility name.
    property string prompt
    // The field has the keyboard focus.
    readonly property bool focused: field.activeFocus

    implicitWidth: Theme.controlHeight * 6
    implicitHeight: Theme.controlHeight
    height: Theme.controlHeight

    Rectangle {
        objectName: "macSearchFrame"
        anchors.fill: parent
        radius: Theme.radiusSmall
        color: Theme.insetBackground
        border.width: root.focused ? Theme.focusOutlineWidth : 1
        border.color: root.focused ? Theme.focusOutline : Theme.hairline
    }

    RowLayout {
        objectName: "macSearchRow"
        anchors.fill: parent
        anchors.leftMargin: Theme.controlPadding
        anchors.rightMargin: root.text.length === 0 ? Theme.controlPadding : Theme.searchClearPadding
        spacing: Theme.searchSpacing

        SymbolIcon {
            name: "magnifyingglass"
            size: Theme.controlFont
            color: Theme.secondaryText
            Layout.alignment: Qt.AlignVCenter
        }

        TextField {
            id: field

            objectName: "macSearch"
            focus: true
            text: root.text
            placeholderText: root.prompt
            font.pixelSize: Theme.controlFont
            color: Theme.text
            placeholderTextColor: Theme.secondaryText
            inputMethodHints: Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
            padding: 0
            background: null
            Accessible.name: root.prompt
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            onTextEdited: root.text = text
        }

        AbstractButton {
            objectName: "macSearchClear"
            visible: root.text.length > 0
            focusPolicy: Qt.NoFocus
            padding: 0
            Accessible.role: Accessible.Button
            Accessible.name: "Limpar pesquisa"
            Layout.alignment: Qt.AlignVCenter
            contentItem: ClearGlyph {
                size: Theme.footnote
                color: Theme.secondaryText
            }
            onClicked: {
                root.text = "";
                field.forceActiveFocus();
            }
        }
    }
}
