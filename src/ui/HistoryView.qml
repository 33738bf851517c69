import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Ui

// The "Chamadas" page: the store's calls, searched by name or number and narrowed to the
// unanswered ones, the drafts still to write, and each call's detail on the enclosing stack.
Page {
    id: view

    property AppStore store
    // The desktop window's function taking a number (handed on to the detail).
    property var dial
    // View state: the search text and the missed-only switch.
    property string query: ""
    property bool missedOnly: false

    // Pushes the detail of a call (its history map) on the enclosing stack.
    function openDetail(item) {
        if (view.StackView.view)
            view.StackView.view.push(detailPage, {
                    "store": view.store,
                    "item": item,
                    "dial": view.dial
                });
    }

    // Starts one refresh unless one is running.
    function refresh() {
        if (!view.store.refreshing)
            view.store.startRefresh();
    }

    objectName: "historyView"
    padding: Theme.spacingXL
    background: Rectangle {
        color: Theme.windowBackgroundColor
    }

    HistoryModel {
        id: calls

        store: view.store
    }
    HistoryFilter {
        id: listed

        sourceModel: calls
        query: view.query
        missedOnly: view.missedOnly
    }
    Component {
        id: detailPage

        CallDetailView {}
    }

    readonly property bool refreshing: view.store.refreshing

    // The list's header item takes its inputs from here (a component's item cannot see them).
    Binding {
        target: list.headerItem
        property: "width"
        value: list.width
        when: list.headerItem !== null
    }
    Binding {
        target: list.headerItem
        property: "store"
        value: view.store
        when: list.headerItem !== null
    }
    Binding {
        target: list.headerItem
        property: "drafts"
        value: calls.drafts
        when: list.headerItem !== null
    }
    Binding {
        target: list.headerItem
        property: "historyCount"
        value: calls.count
        when: list.headerItem !== null
    }
    Binding {
        target: list.headerItem
        property: "listedCount"
        value: listed.count
        when: list.headerItem !== null
    }
    Binding {
        target: list.headerItem
        property: "query"
        value: view.query
        when: list.headerItem !== null
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: Theme.spacingLarge

        MacPageHeader {
            title: "Chamadas"
            Layout.fillWidth: true

            MacToolbarButton {
                objectName: "refreshHistory"
                title: "Atualizar chamadas"
                icon: "arrow.clockwise"
                enabled: !view.refreshing
                onClicked: view.refresh()
            }
        }

        RowLayout {
            spacing: Theme.pageHeaderSpacing
            Layout.fillWidth: true

            MacSearchField {
                objectName: "historySearch"
                prompt: "Nome ou número"
                text: view.query
                onTextChanged: view.query = text
                Layout.fillWidth: true
            }
            MacChoiceBar {
                objectName: "historyFilter"
                choices: [{
                        "value": false,
                        "label": "Todas"
                    }, {
                        "value": true,
                        "label": "Não atendidas"
                    }]
                selection: view.missedOnly
                onSelectionChanged: view.missedOnly = selection
            }
        }

        HistoryList {
            id: list

            objectName: "historyList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: listed
            boundsBehavior: Flickable.DragOverBounds
            reuseItems: true
            ScrollBar.vertical: ScrollBar {}

            onCallChosen: item => view.openDetail(item)

            // At its top the list stays there while the parts above the calls change size.
            property bool pinnedTop: true
            onMovementEnded: pinnedTop = atYBeginning
            onOriginYChanged: if (pinnedTop)
                                  contentY = originY

            // Pulled down past its top: one refresh.
            onDragEnded: if (list.verticalOvershoot < -Theme.pullToRefreshDistance)
                             view.refresh()

            header: HistoryListHeader {}

            delegate: Item {
                id: cell

                required property var item
                required property string name
                required property bool isTag
                required property bool isMissed
                required property string direction
                required property string outcomeLabel
                required property string timeText
                required property int index

                width: ListView.view.width
                height: row.implicitHeight + Theme.historySeparatorWidth

                HistoryRow {
                    id: row

                    objectName: "historyRow" + cell.index
                    width: parent.width
                    item: cell.item
                    name: cell.name
                    isTag: cell.isTag
                    isMissed: cell.isMissed
                    direction: cell.direction
                    outcomeLabel: cell.outcomeLabel
                    timeText: cell.timeText
                    onClicked: (cell.ListView.view as HistoryList).callChosen(cell.item)
                }
                Rectangle {
                    anchors.bottom: parent.bottom
                    width: parent.width
                    height: Theme.historySeparatorWidth
                    color: Theme.historySeparator
                }
            }
        }
    }
}
