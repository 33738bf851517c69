import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Ui

// One past call of the history: direction, name (with the tag mark), outcome and time. A click
// opens its detail.
AbstractButton {
    id: row

    required property var item
    required property string name
    required property bool isTag
    required property bool isMissed
    required property string direction
    required property string outcomeLabel
    required property string timeText

    topPadding: Theme.historyRowPaddingV
    bottomPadding: Theme.historyRowPaddingV
    leftPadding: 0
    rightPadding: 0
    hoverEnabled: true
    Accessible.role: Accessible.Button
    Accessible.name: row.name

    background: Rectangle {
        color: row.hovered ? Theme.historyRowHoveredFill : "transparent"
    }

    contentItem: RowLayout {
        spacing: Theme.historyRowSpacing

        SymbolIcon {
            objectName: "historyDirection"
            name: row.direction === "out" ? "phone.arrow.up.right" : "phone.arrow.down.left"
            size: Theme.title3
            color: row.isMissed ? Theme.red : Theme.accent
            Layout.preferredWidth: Theme.historyDirectionWidth
            Layout.alignment: Qt.AlignVCenter
        }

        ColumnLayout {
            spacing: Theme.historyTextSpacing
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter

            RowLayout {
                spacing: Theme.historyTextSpacing
                Layout.fillWidth: true

                SymbolIcon {
                    objectName: "historyTag"
                    visible: row.isTag
                    name: "tag"
                    size: Theme.historyDetailFont
                    color: row.isMissed ? Theme.red : Theme.text
                }
                Text {
                    objectName: "historyName"
                    text: row.name
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font.pixelSize: Theme.historyNameFont
                    font.weight: Theme.semibold
                    color: row.isMissed ? Theme.red : Theme.text
                    Layout.fillWidth: true
                }
            }
            Text {
                objectName: "historyOutcome"
                text: row.outcomeLabel
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.pixelSize: Theme.historyDetailFont
                color: Theme.secondaryText
                Layout.fillWidth: true
            }
        }

        Text {
            objectName: "historyTime"
            text: row.timeText
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignRight
            font.pixelSize: Theme.historyDetailFont
            color: Theme.secondaryText
            Layout.alignment: Qt.AlignVCenter
        }
    }
}
