import QtQuick
import Velmora.Ui

// The signed-in desktop window (placeholder until its own issue fills it). `tab` and `digits`
// are the root view's, bound both ways.
Rectangle {
    id: desktop

    required property AppStore store
    required property NativePhone phone
    property int tab: 0
    property string digits: ""

    objectName: "macDesktopView"
    color: Theme.windowBackground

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
