import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Ui

// A sheet: a modal popup centred over the window, with an inline title between a cancellation
// place (leading) and a confirmation place (trailing), and a minimum size. `dismissible` false
// keeps it open on Escape and outside clicks.
Popup {
    id: sheet

    property string title
    property bool dismissible: true
    property int minimumWidth: Theme.sheetMinimumWidth
    property int minimumHeight: Theme.sheetMinimumHeight
    // Items put in the title row's leading and trailing places.
    property alias cancellation: cancelPlace.data
    property alias confirmation: confirmPlace.data
    default property alias content: body.data

    parent: Overlay.overlay
    anchors.centerIn: Overlay.overlay
    modal: true
    focus: true
    closePolicy: sheet.dismissible ? (Popup.CloseOnEscape | Popup.CloseOnPressOutside) : Popup.NoAutoClose
    width: Math.max(sheet.minimumWidth, sheet.implicitWidth)
    height: Math.max(sheet.minimumHeight, sheet.implicitHeight)
    padding: Theme.spacingLarge

    background: Rectangle {
        color: Theme.cardBackground
        radius: Theme.radiusLarge
        border.color: Theme.hairline
        border.width: 1
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: Theme.spacing

        RowLayout {
            Layout.fillWidth: true
            visible: sheet.title.length > 0 || cancelPlace.children.length > 0 || confirmPlace.children.length > 0
            spacing: Theme.spacing

            Row {
                id: cancelPlace
                Layout.minimumWidth: Math.max(cancelPlace.implicitWidth, confirmPlace.implicitWidth)
            }
            Text {
                objectName: "sheetTitle"
                Layout.fillWidth: true
                text: sheet.title
                textFormat: Text.PlainText
                elide: Text.ElideRight
                horizontalAlignment: Text.AlignHCenter
                font.pixelSize: Theme.headline
                font.weight: Theme.headlineWeight
                color: Theme.text
            }
            Row {
                id: confirmPlace
                Layout.minimumWidth: Math.max(cancelPlace.implicitWidth, confirmPlace.implicitWidth)
                layoutDirection: Qt.RightToLeft
            }
        }

        Item {
            id: body
            Layout.fillWidth: true
            Layout.fillHeight: true
            implicitWidth: body.childrenRect.width
            implicitHeight: body.childrenRect.height
        }
    }
}
