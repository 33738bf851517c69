import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Ui

// One row of the desktop sidebar: symbol, title and badge; selects its tab on click or on
// Ctrl with the digit index + 1.
AbstractButton {
    id: button

    required property int index
    required property string title
    required property string symbol
    // The tab shown now and the row under the pointer (-1: none).
    required property int selectedTab
    required property int hoveredTab
    // The badge's text; empty: no badge.
    property string badge: ""

    // Asks for this row's tab; the window owns the value.
    signal selectTab(int index)
    // Pointer entered (the row's index) or left (-1).
    signal hoverTab(int index)

    readonly property bool selected: selectedTab === index
    readonly property color foreground: selected ? Theme.accent : Theme.sidebarRowText
    readonly property string toolTipText: title + " · " + shortcut.nativeText

    objectName: "macSection" + index
    hoverEnabled: true
    focusPolicy: Qt.NoFocus
    leftPadding: Theme.sidebarRowPadding
    rightPadding: Theme.sidebarRowPadding
    topPadding: Theme.sidebarRowInset
    bottomPadding: Theme.sidebarRowInset
    topInset: Theme.sidebarRowInset
    bottomInset: Theme.sidebarRowInset
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: Math.max(Theme.sidebarRowMinHeight, implicitContentHeight) + topPadding + bottomPadding

    Accessible.name: title
    Accessible.selected: selected

    ToolTip.visible: hovered
    ToolTip.delay: Theme.toolTipDelay
    ToolTip.text: toolTipText

    onClicked: selectTab(index)
    onHoveredChanged: hoverTab(hovered ? index : -1)

    Shortcut {
        id: shortcut
        sequence: "Ctrl+" + (button.index + 1)
        onActivated: button.selectTab(button.index)
    }

    contentItem: RowLayout {
        spacing: Theme.sidebarRowSpacing

        SymbolIcon {
            Layout.preferredWidth: Theme.sidebarSymbolWidth
            name: button.symbol
            size: Theme.sidebarSymbolFont
            font.weight: Theme.medium
            color: button.foreground
        }
        Text {
            objectName: "macSectionTitle" + button.index
            Layout.fillWidth: true
            text: button.title
            elide: Text.ElideRight
            textFormat: Text.PlainText
            font.pixelSize: Theme.desktopFont
            font.weight: button.selected ? Theme.medium : Font.Normal
            color: button.foreground
        }
        Text {
            objectName: "macSectionBadge" + button.index
            visible: button.badge.length > 0
            text: button.badge
            textFormat: Text.PlainText
            font.pixelSize: Theme.desktopSmallFont
            font.weight: Theme.semibold
            color: Theme.accent
        }
    }

    background: Rectangle {
        radius: Theme.sidebarRowRadius
        color: button.selected ? Theme.sidebarRowSelectedFill
                               : button.hoveredTab === button.index ? Theme.sidebarRowHoveredFill : "transparent"
        border.width: button.selected ? 1 : 0
        border.color: Theme.sidebarRowSelectedOutline
    }
}
