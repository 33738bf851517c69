import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Ui

// A page of a StackView with a back button (when it is not the first page) and an inline title.
Page {
    id: page

    // Whether the header shows the back button.
    property bool showsBack: page.StackView.index > 0

    background: Rectangle {
        color: Theme.windowBackground
    }

    header: ToolBar {
        background: Rectangle {
            color: Theme.windowBackground
        }

        RowLayout {
            anchors.fill: parent
            spacing: Theme.spacingSmall

            ToolButton {
                objectName: "navigationBack"
                visible: page.showsBack
                Accessible.name: "Voltar"
                contentItem: SymbolIcon {
                    name: "chevron.left"
                    color: Theme.accent
                }
                onClicked: page.StackView.view.pop()
            }
            Text {
                objectName: "navigationTitle"
                Layout.fillWidth: true
                text: page.title
                textFormat: Text.PlainText
                elide: Text.ElideRight
                horizontalAlignment: Text.AlignHCenter
                font.pixelSize: Theme.headline
                font.weight: Theme.headlineWeight
                color: Theme.text
            }
            Item {
                visible: page.showsBack
                Layout.preferredWidth: Theme.symbolSize * 2
            }
        }
    }
}
