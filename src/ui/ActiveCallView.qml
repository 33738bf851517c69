import QtQuick
import Velmora.Ui

// The in-call screen (placeholder until its own issue fills it).
Rectangle {
    id: activeCall

    required property AppStore store
    required property NativePhone phone

    objectName: "activeCallView"
    color: Theme.windowBackground
    implicitWidth: Theme.inCallSheetMinimumWidth
    implicitHeight: Theme.inCallSheetMinimumHeight
}
