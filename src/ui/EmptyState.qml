import QtQuick
import QtQuick.Layouts
import Velmora.Ui

// A centred panel for "nothing here" and failures: a symbol, a title and a description.
ColumnLayout {
    id: empty

    property string title
    property string symbol
    property string description

    spacing: Theme.spacing

    SymbolIcon {
        Layout.alignment: Qt.AlignHCenter
        visible: empty.symbol.length > 0
        name: empty.symbol
        size: Theme.largeTitle
        color: Theme.secondaryText
    }
    Text {
        objectName: "emptyStateTitle"
        Layout.fillWidth: true
        text: empty.title
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignHCenter
        font.pixelSize: Theme.title3
        font.weight: Theme.semibold
        color: Theme.text
    }
    Text {
        objectName: "emptyStateDescription"
        Layout.fillWidth: true
        visible: empty.description.length > 0
        text: empty.description
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignHCenter
        font.pixelSize: Theme.subheadline
        color: Theme.secondaryText
    }
}
