import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Ui

// The "Tarefas" tab: the header, the counters and paging, the page of tasks or the editor, and
// the message line. The model (one per desk identity) polls while the window lives; the whole
// desk is inert while an action runs.
Control {
    id: view

    required property AppStore store
    required property NativePhone phone
    // The window's selected tab (the desk is 4) and the badge count, written only here.
    property int tab: 0
    property int count: desk.count

    objectName: "macDeskView"
    font.pixelSize: Theme.desktopFont
    padding: Theme.deskPadding
    enabled: !desk.busy
    background: Rectangle {
        color: Theme.windowBackground
    }

    MacDeskModel {
        id: desk

        objectName: "deskModel"
        store: view.store
        phone: view.phone
        selected: view.tab === 4
    }

    Connections {
        target: desk
        function onOffsetChanged() {
            list.positionViewAtBeginning();
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: view.padding
        spacing: Theme.deskSpacing

        MacPageHeader {
            Layout.fillWidth: true
            title: "Tarefas"

            MacToolbarButton {
                objectName: "deskReload"
                visible: !desk.editing
                title: "Atualizar tarefas"
                icon: "arrow.clockwise"
                onClicked: desk.startReload()
            }
            Button {
                objectName: "deskNew"
                visible: !desk.editing && desk.supportsCreation === true
                text: "Nova tarefa"
                highlighted: true
                onClicked: desk.openNewEditor()
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.spacingSmall

            Text {
                objectName: "deskCounters"
                text: "Minhas (" + desk.mine + ")    Disponíveis (" + desk.available + ")"
                textFormat: Text.PlainText
                font.weight: Theme.medium
                color: Theme.text
                Layout.alignment: Qt.AlignVCenter
            }
            Item {
                Layout.fillWidth: true
            }
            Button {
                objectName: "deskPrevious"
                visible: !desk.editing && desk.offset >= 1
                text: "Anterior"
                onClicked: desk.startLoad(desk.offset - 50)
            }
            Button {
                objectName: "deskNext"
                visible: !desk.editing && desk.supportsCreation === true && desk.offset + 50 < desk.mine + desk.available
                text: "Seguinte"
                onClicked: desk.startLoad(desk.offset + 50)
            }
        }

        RowLayout {
            objectName: "deskLoading"
            visible: !desk.editing && !desk.loaded && desk.error.length === 0
            spacing: Theme.spacingSmall

            BusyIndicator {
                running: parent.visible
                Layout.preferredWidth: Theme.controlHeight
                Layout.preferredHeight: Theme.controlHeight
            }
            Text {
                text: "A carregar tarefas…"
                textFormat: Text.PlainText
                color: Theme.secondaryText
            }
        }
        Text {
            objectName: "deskEmpty"
            visible: !desk.editing && desk.loaded && list.count === 0
            text: "Não há tarefas pendentes."
            textFormat: Text.PlainText
            color: Theme.secondaryText
        }

        MacDeskList {
            id: list

            objectName: "deskList"
            visible: !desk.editing
            Layout.fillWidth: true
            Layout.fillHeight: true
            desk: desk
            callAllowed: view.phone.canDial && !view.store.locallyOffline
            model: desk.items
            delegate: MacDeskRow {}
        }

        ScrollView {
            objectName: "deskEditorScroll"
            visible: desk.editing
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentWidth: availableWidth

            MacDeskEditor {
                objectName: "deskEditor"
                width: Math.min(Theme.deskEditorWidth, parent ? parent.width : Theme.deskEditorWidth)
                desk: desk
            }
        }

        Text {
            objectName: "deskMessage"
            Layout.fillWidth: true
            visible: desk.error.length > 0 || desk.supportsCreation === false
            text: desk.error.length > 0 ? desk.error : "Só estão disponíveis tarefas de chamadas nesta versão do servidor (até 200)."
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: desk.error.length > 0 ? Theme.orange : Theme.secondaryText
        }
    }
}
