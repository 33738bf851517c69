import QtQuick
import Velmora.Ui

// A design symbol drawn from the Material Icons font (see Symbols).
Text {
    id: icon

    // The design's symbol name, e.g. "phone.fill"; empty draws nothing.
    property string name
    property int size: Theme.symbolSize

    text: icon.name.length > 0 ? Symbols.ligature(icon.name) : ""
    textFormat: Text.PlainText
    font.family: Theme.symbolFont
    font.pixelSize: icon.size
    color: Theme.text
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
    Accessible.ignored: true
}
