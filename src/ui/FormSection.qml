import QtQuick
import QtQuick.Layouts
import Velmora.Ui

// A grouped form section: an optional header, its rows on a card, an optional footer.
ColumnLayout {
    id: section

    property string header
    property string footer
    default property alias content: rows.data

    Layout.fillWidth: true
    spacing: Theme.spacingSmall

    Text {
        objectName: "formSectionHeader"
        Layout.fillWidth: true
        visible: section.header.length > 0
        text: section.header
        textFormat: Text.PlainText
        font.pixelSize: Theme.footnote
        color: Theme.secondaryText
    }
    Rectangle {
        Layout.fillWidth: true
        implicitHeight: rows.implicitHeight + 2 * Theme.spacing
        radius: Theme.radiusMedium
        color: Theme.cardBackground
        border.color: Theme.hairline
        border.width: 1

        ColumnLayout {
            id: rows
            anchors.fill: parent
            anchors.margins: Theme.spacing
            spacing: Theme.spacingSmall
        }
    }
    Text {
        objectName: "formSectionFooter"
        Layout.fillWidth: true
        visible: section.footer.length > 0
        text: section.footer
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pixelSize: Theme.footnote
        color: Theme.secondaryText
    }
}
