import QtQuick
import Velmora.Ui

// The call-note editor for one draft (placeholder until its own issue fills it).
Rectangle {
    id: editor

    required property AppStore store
    required property string draftId

    objectName: "callNoteEditor"
    color: Theme.windowBackground
    implicitWidth: Theme.sheetMinimumWidth
    implicitHeight: Theme.sheetMinimumHeight
}
