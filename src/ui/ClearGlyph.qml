import QtQuick
import Velmora.Ui

// The clear symbol at the given size, centred in an exact 36 x 36 frame.
Item {
    id: root

    property int size: Theme.footnote
    property color color: Theme.secondaryText

    implicitWidth: Theme.clearGlyphFrame
    implicitHeight: Theme.clearGlyphFrame
    width: Theme.clearGlyphFrame
    height: Theme.clearGlyphFrame

    SymbolIcon {
        anchors.centerIn: parent
        name: "xmark.circle.fill"
        size: root.size
        color: root.color
    }
}
