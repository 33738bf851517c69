import QtQuick
import Velmora.Ui

// The transfer directory's target rows; a row tells its list when it is picked.
ListView {
    // Rows do nothing while true.
    property bool locked: false
    // The rows' colour roles.
    property ThemeRoles theme: Theme.roles

    // A row was picked.
    signal chosen(string number)
}
