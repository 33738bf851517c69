import QtQuick
import Velmora.Ui

// The content of the main window: what it shows by the store's phase.
Rectangle {
    id: root

    required property AppStore store
    required property NativePhone phone
    // The desktop window's selected tab (0 dial, 1 calls, 2 people, 3 profile) and dial field.
    property int tab: 0
    property string digits: ""

    objectName: "rootView"
    color: Theme.windowBackgroundColor

    // Loads the view of the current phase.
    function showPhase() {
        switch (root.store.phaseName) {
        case "signedOut":
            content.setSource("LoginView.qml", {"store": root.store});
            break;
        case "signedIn":
            content.setSource("MacDesktopView.qml", {"store": root.store, "phone": root.phone, "tab": root.tab, "digits": root.digits});
            break;
        case "restoreFailed":
            content.setSource("LoginView.qml", {"store": root.store});
            break;
        default:
            content.setSource("LaunchView.qml", {});
        }
    }

    Loader {
        id: content
        objectName: "rootContent"
        anchors.fill: parent
    }

    Connections {
        target: root.store
        function onPhaseChanged() {
            root.showPhase();
        }
    }

    Component.onCompleted: root.showPhase()
}
