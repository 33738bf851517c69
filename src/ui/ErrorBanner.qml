import QtQuick
import QtQuick.Layouts
import Velmora.Ui

// A failure text in orange on a tinted rounded panel, full width.
Rectangle {
    id: banner

    property string message

    implicitWidth: row.implicitWidth + 2 * Theme.errorBannerPadding
    implicitHeight: row.implicitHeight + 2 * Theme.errorBannerPadding
    Layout.fillWidth: true
    radius: Theme.errorBannerRadius
    color: Qt.rgba(Theme.orange.r, Theme.orange.g, Theme.orange.b, Theme.errorBannerFillOpacity)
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
            color: Theme.orange
            Layout.alignment: Qt.AlignTop
        }
        Text {
            objectName: "errorBannerText"
            Layout.fillWidth: true
            text: banner.message
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: Theme.errorBannerFont
            color: Theme.orange
            horizontalAlignment: Text.AlignLeft
        }
    }
}
