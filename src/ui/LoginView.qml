import QtQuick
import Velmora.Ui

// The sign-in screen (placeholder until its own issue fills it).
Rectangle {
    id: login

    required property AppStore store

    objectName: "loginView"
    color: Theme.windowBackground

    Component.onCompleted: Windows.applyMinimumWindowSize()

    // Until the screen is built: the brand, so that the window is not empty.
    Image {
        anchors.centerIn: parent
        width: Theme.errorBrandWidth
        height: Theme.errorBrandWidth
        source: "brand.svg"
        sourceSize.width: Theme.errorBrandWidth * 2
        sourceSize.height: Theme.errorBrandWidth * 2
        fillMode: Image.PreserveAspectFit
    }
}
