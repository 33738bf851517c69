import QtQuick
import QtQuick.Layouts
import Velmora.Ui

// A failure text in orange on a tinted rounded panel, full width.
Rectangle {
    id: banner

    property string message
    // The colour roles: the application's scheme, or the dark roles of an always-dark view.
    property ThemeRoles theme: Theme.roles

    implicitWidth: row.implicitWidth + 2 * Theme.errorBannerPadding
    implicitHeight: row.implicitHeight + 2 * Theme.errorBannerPadding
    Layout.fillWidth: true
    radius: Theme.errorBannerRadius
    color: Qt.rgba(banner.theme.orange.r, banner.theme.orange.g, banner.theme.orange.b, Theme.errorBannerFillOpacity)
    Accessible.role: Accessible.AlertMessage
    Accessible.name: banner.message

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.margins: Theme.errorBannerPadding
        spacing: Theme.spacingSmall

        SymbolIcon {
            name: "exclamationmark.circle.fill"
            size: Theme.errorBannerFont
            color: banner.theme.orange
            Layout.alignment: Qt.AlignTop
        }
        Text {
            objectName: "errorBannerText"
            Layout.fillWidth: true
            text: banner.message
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: Theme.errorBannerFont
            color: banner.theme.orange
            horizontalAlignment: Text.AlignLeft
        }
    }
}
