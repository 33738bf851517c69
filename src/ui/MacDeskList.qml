import QtQuick
import QtQuick.Controls
import Velmora.Ui

// The desk's page of tasks, built lazily; its rows (MacDeskRow) reach the desk through it.
ListView {
    property MacDeskModel desk
    // Whether "Ligar de volta" may be pressed (the phone can dial and the Mac is not offline).
    property bool callAllowed: false

    clip: true
    spacing: 0
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: ScrollBar {
        policy: ScrollBar.AsNeeded
    }
}
