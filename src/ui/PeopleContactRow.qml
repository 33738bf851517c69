pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Ui

// A personal contact's row: avatar, name and number, a star for a favourite. Its one action,
// "Favorito", is revealed by swiping from the leading edge (a full swipe performs it) and is in
// the right-click menu.
SwipeDelegate {
    id: row

    required property string name
    required property string number
    required property bool favorite
    // The contact as stored.
    required property var contact

    // The favourite action was chosen.
    signal favoriteToggled

    // The action's symbol: the mark it takes away or gives.
    readonly property string actionSymbol: row.favorite ? "star.slash" : "star"
    // The right-click menu, made on the first right click (most rows never show one).
    property Menu menu: null

    objectName: "contactRow-" + row.contact.id
    width: ListView.view ? ListView.view.width : implicitWidth
    leftPadding: 0
    rightPadding: 0
    topPadding: Theme.peopleRowPadding
    bottomPadding: Theme.peopleRowPadding
    Accessible.name: row.name

    swipe.onCompleted: {
        row.swipe.close();
        row.favoriteToggled();
    }

    contentItem: RowLayout {
        spacing: Theme.peopleRowSpacing

        Avatar {
            name: row.name
            size: Theme.peopleAvatarSize
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: Theme.peopleRowTextSpacing

            Text {
                objectName: "contactRowName"
                Layout.fillWidth: true
                text: row.name
                textFormat: Text.PlainText
                elide: Text.ElideRight
                color: Theme.text
                font.pixelSize: Theme.body
                font.weight: Theme.semibold
            }
            Text {
                objectName: "contactRowNumber"
                Layout.fillWidth: true
                text: row.number
                textFormat: Text.PlainText
                elide: Text.ElideRight
                color: Theme.secondaryText
                font.pixelSize: Theme.peopleDetailFont
            }
        }
        SymbolIcon {
            objectName: "contactRowStar"
            visible: row.favorite
            name: "star.fill"
            size: Theme.peopleDetailFont
            color: Theme.accent
        }
    }

    background: Rectangle {
        color: row.down ? Theme.insetBackground : Theme.windowBackgroundColor

        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: 1
            color: Theme.peopleSeparator
        }
    }

    swipe.left: Rectangle {
        objectName: "favoriteSwipeAction"
        width: row.width
        height: row.height
        color: Theme.teal

        Row {
            anchors.left: parent.left
            anchors.leftMargin: Theme.peoplePadding
            anchors.verticalCenter: parent.verticalCenter
            spacing: Theme.spacing

            SymbolIcon {
                objectName: "favoriteSwipeSymbol"
                anchors.verticalCenter: parent.verticalCenter
                name: row.actionSymbol
                size: Theme.body
                color: Theme.white
            }
            Text {
                objectName: "favoriteSwipeTitle"
                anchors.verticalCenter: parent.verticalCenter
                text: "Favorito"
                color: Theme.white
                font.pixelSize: Theme.body
                font.weight: Theme.semibold
            }
        }
    }

    // Back in the list's pool (its contact filtered out or scrolled away): hidden and closed, so
    // that the contact it shows next starts closed too.
    ListView.onPooled: {
        const transition = row.swipe.transition;
        row.swipe.transition = null;
        row.swipe.close();
        row.swipe.transition = transition;
        if (row.menu)
            row.menu.close();
        row.visible = false;
    }
    ListView.onReused: row.visible = true

    TapHandler {
        acceptedButtons: Qt.RightButton
        onTapped: {
            if (!row.menu)
                row.menu = menuComponent.createObject(row) as Menu;
            row.menu.popup();
        }
    }

    Component {
        id: menuComponent

        Menu {
            objectName: "contactRowMenu"

            MenuItem {
                objectName: "favoriteMenuItem"
                text: "Favorito"
                onTriggered: row.favoriteToggled()

                contentItem: Row {
                    spacing: Theme.spacing

                    SymbolIcon {
                        objectName: "favoriteMenuSymbol"
                        anchors.verticalCenter: parent.verticalCenter
                        name: row.actionSymbol
                        size: Theme.body
                        color: Theme.teal
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: "Favorito"
                        color: Theme.text
                        font.pixelSize: Theme.body
                    }
                }
            }
        }
    }
}
