import QtQuick
import QtQuick.Controls
import Velmora.Ui

// The application's main window: the root view, opening at 900 x 680. Closing it quits the
// application; shown again after being hidden, it says so (shownAgain).
ApplicationWindow {
    id: window

    required property AppStore store
    required property NativePhone phone

    // The window was shown again after it had been hidden.
    signal shownAgain()

    // Opens a deep link of the application.
    function openLink(url) {
        rootView.openLink(url);
    }

    objectName: "mainWindow"
    title: "Velmora"
    width: Theme.windowMinimumWidth
    height: Theme.windowMinimumHeight
    color: Theme.windowBackgroundColor

    onClosing: Qt.quit()
    Component.onCompleted: {
        Windows.applyPalette(window);
        Windows.reportShownAgain(window);
    }

    RootView {
        id: rootView
        anchors.fill: parent
        store: window.store
        phone: window.phone
    }
}
