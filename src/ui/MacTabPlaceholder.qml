import QtQuick
import QtQuick.Controls
import Velmora.Ui

// The page of a tab whose screen is not there yet: its title on the window's background.
Page {
    id: page

    required property string pageTitle

    title: pageTitle
    background: Rectangle {
        color: Theme.windowBackground
    }

    Label {
        objectName: "macPlaceholderTitle"
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.margins: Theme.spacingXL
        text: page.pageTitle
        textFormat: Text.PlainText
        font.pixelSize: Theme.title2
        font.weight: Theme.semibold
        color: Theme.text
    }
}
