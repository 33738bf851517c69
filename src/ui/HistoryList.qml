import QtQuick
import Velmora.Ui

// The history screen's list of calls; a row's delegate reports the call it opens.
ListView {
    signal callChosen(var item)
}
