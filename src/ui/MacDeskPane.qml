import QtQuick
import QtQuick.Layouts
import Velmora.Ui

// A stack of the desk that its children reach the desk through (the editor's recipient rows).
ColumnLayout {
    property MacDeskModel desk
}
