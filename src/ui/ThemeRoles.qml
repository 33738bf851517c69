import QtQuick

// The colour roles that change with the scheme, for one subtree: the application's scheme, or
// the dark one whatever the scheme (`alwaysDark`). `Theme.roles` and `Theme.darkRoles` are the
// two instances; a shared piece takes one as its `theme` (default `Theme.roles`), and a view
// that is always dark hands `Theme.darkRoles` down to the pieces it shows.
// It imports QtQuick only: a type that Theme makes cannot import Theme's own module.
QtObject {
    id: roles

    // Dark whatever the application's scheme (`dark` then stays true).
    property bool alwaysDark: false
    // The scheme is dark.
    required property bool dark
    // The palette's text colour of the scheme.
    required property color paletteText

    // ---- Named colours
    readonly property color red: roles.dark ? "#ff453a" : "#ff3b30"
    readonly property color green: roles.dark ? "#30d158" : "#34c759"
    readonly property color orange: roles.dark ? "#ff9f0a" : "#ff9500"

    // ---- Window colours
    readonly property color windowBackground: roles.dark ? Qt.rgba(0.06, 0.068, 0.074, 1) : "#f2f2f5"
    readonly property color cardBackground: roles.dark ? Qt.rgba(0.086, 0.096, 0.102, 1) : "#ffffff"
    readonly property color insetBackground: roles.dark ? Qt.rgba(0.048, 0.056, 0.062, 1) : "#ebecef"
    readonly property color hairline: roles.dark ? Qt.rgba(1, 1, 1, 0.075) : Qt.rgba(0, 0, 0, 0.1)
    readonly property color text: roles.paletteText
    readonly property color secondaryText: Qt.rgba(roles.text.r, roles.text.g, roles.text.b, 0.6)
    readonly property color separator: Qt.rgba(roles.text.r, roles.text.g, roles.text.b, 0.2)

    // ---- The desktop controls. "Ink" is white in the dark scheme, black in the light one.
    readonly property color controlInk: roles.dark ? "#ffffff" : "#000000"
    readonly property color keyForeground: Qt.rgba(roles.controlInk.r, roles.controlInk.g, roles.controlInk.b, 0.9)
    readonly property color keyFill: Qt.rgba(roles.controlInk.r, roles.controlInk.g, roles.controlInk.b, 0.04)
    readonly property color keyPressedFill: Qt.rgba(roles.controlInk.r, roles.controlInk.g, roles.controlInk.b, 0.12)
    readonly property color keyOutline: Qt.rgba(roles.controlInk.r, roles.controlInk.g, roles.controlInk.b, 0.055)
    readonly property color audioSymbolColor: Qt.rgba(roles.controlInk.r, roles.controlInk.g, roles.controlInk.b, 0.65)
    readonly property color audioNameColor: Qt.rgba(roles.controlInk.r, roles.controlInk.g, roles.controlInk.b, 0.95)
    readonly property color audioChevronColor: Qt.rgba(roles.controlInk.r, roles.controlInk.g, roles.controlInk.b, 0.4)
}
