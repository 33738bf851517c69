import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Ui

// Shown while the session is being restored: the turning brand and a progress indicator.
Rectangle {
    id: launch

    objectName: "launchView"
    color: Theme.black

    ColumnLayout {
        anchors.centerIn: parent
        spacing: Theme.launchSpacing

        Image {
            id: brand
            objectName: "launchBrand"
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: Theme.launchBrandWidth
            Layout.preferredHeight: Theme.launchBrandWidth
            source: "brand.svg"
            sourceSize.width: Theme.launchBrandWidth * 2
            sourceSize.height: Theme.launchBrandWidth * 2
            fillMode: Image.PreserveAspectFit
            smooth: true
            Accessible.ignored: true

            RotationAnimator on rotation {
                objectName: "launchTurn"
                from: 0
                to: 360
                duration: Theme.launchTurnMs
                loops: Animation.Infinite
                running: !Theme.reduceMotion
            }
        }

        BusyIndicator {
            objectName: "launchProgress"
            Layout.alignment: Qt.AlignHCenter
            running: true
            palette.text: Theme.accent
            palette.dark: Theme.accent
            Accessible.name: "A abrir Velmora"
        }
    }
}
