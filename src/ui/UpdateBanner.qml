import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Ui

// The strip that offers the newer release the checker found: nothing and no height without one.
Control {
    id: banner

    required property MacUpdates updates

    // The offered release ({} for none).
    readonly property var invitation: updates.invitation
    readonly property bool offered: invitation.version !== undefined

    objectName: "updateBanner"
    visible: offered
    implicitHeight: offered ? implicitContentHeight + topPadding + bottomPadding : 0
    leftPadding: Theme.updateBannerPaddingH
    rightPadding: Theme.updateBannerPaddingH
    topPadding: Theme.updateBannerPaddingV
    bottomPadding: Theme.updateBannerPaddingV
    font.pixelSize: Theme.updateBannerFont
    background: Rectangle {
        color: Theme.cardBackground
    }

    contentItem: RowLayout {
        spacing: Theme.updateBannerSpacing

        Text {
            objectName: "updateTitle"
            Layout.alignment: Qt.AlignVCenter
            text: banner.offered ? "Velmora " + banner.invitation.version + " disponível" : ""
            textFormat: Text.PlainText
            font.pixelSize: banner.font.pixelSize
            font.weight: Theme.semibold
            color: Theme.text
        }
        Item {
            Layout.fillWidth: true
        }
        Button {
            objectName: "updateDownload"
            Accessible.name: objectName
            Layout.alignment: Qt.AlignVCenter
            text: "Descarregar atualização"
            highlighted: true
            onClicked: Qt.openUrlExternally(banner.invitation.downloadUrl)
        }
        Button {
            objectName: "updateLater"
            Accessible.name: objectName
            Layout.alignment: Qt.AlignVCenter
            text: "Mais tarde"
            onClicked: banner.updates.later()
        }
    }
}
