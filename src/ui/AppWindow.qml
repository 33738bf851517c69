import QtQuick
import QtQuick.Controls
import Velmora.Ui

// The application's main window: the root view at 900 x 680.
ApplicationWindow {
    id: window

    required property AppStore store
    required property NativePhone phone

    // The window was shown again after it had been hidden.
    signal shownAgain()

    objectName: "mainWindow"
    title: "Velmora"
    width: Theme.windowMinimumWidth
    height: Theme.windowMinimumHeight
    color: Theme.windowBackgroundColor

    RootView {
        anchors.fill: parent
        store: window.store
        phone: window.phone
    }
}
