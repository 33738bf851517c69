pragma ComponentBehavior: Bound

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

    readonly property var sectionErrors: view.store.sectionErrors
    readonly property string historyError: sectionErrors["history"] !== undefined ? String(sectionErrors["history"]) : ""
    readonly property bool refreshing: view.store.refreshing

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

        ListView {
            id: list

            objectName: "historyList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: listed
            boundsBehavior: Flickable.DragOverBounds
            reuseItems: true
            ScrollBar.vertical: ScrollBar {}

            // Pulled down past its top: one refresh.
            onDragEnded: if (list.verticalOvershoot < -Theme.pullToRefreshDistance)
                             view.refresh()

            header: ColumnLayout {
                width: list.width
                spacing: Theme.spacing

                ColumnLayout {
                    objectName: "historyDrafts"
                    visible: calls.drafts.length > 0
                    spacing: Theme.spacingSmall
                    Layout.fillWidth: true
                    Layout.bottomMargin: Theme.spacingSmall

                    Text {
                        text: "Notas por guardar"
                        textFormat: Text.PlainText
                        font.pixelSize: Theme.historyDetailFont
                        font.weight: Theme.semibold
                        color: Theme.secondaryText
                    }
                    Repeater {
                        model: calls.drafts

                        AbstractButton {
                            id: draft

                            required property var modelData
                            required property int index

                            objectName: "historyDraft" + index
                            Layout.fillWidth: true
                            padding: Theme.historyRowPaddingV
                            Accessible.role: Accessible.Button
                            Accessible.name: modelData.title
                            onClicked: view.store.selectCallNote(String(modelData.id))

                            contentItem: ColumnLayout {
                                spacing: Theme.historyDraftSpacing

                                RowLayout {
                                    spacing: Theme.spacingSmall

                                    SymbolIcon {
                                        name: "square.and.pencil"
                                        size: Theme.historyNameFont
                                        color: Theme.accent
                                    }
                                    Text {
                                        objectName: "historyDraftTitle"
                                        text: String(draft.modelData.title)
                                        textFormat: Text.PlainText
                                        elide: Text.ElideRight
                                        font.pixelSize: Theme.historyNameFont
                                        color: Theme.text
                                        Layout.fillWidth: true
                                    }
                                }
                                Text {
                                    objectName: "historyDraftText"
                                    text: String(draft.modelData.text).length > 0 ? String(draft.modelData.text)
                                                                                  : "Adicionar contexto à chamada"
                                    textFormat: Text.PlainText
                                    wrapMode: Text.Wrap
                                    maximumLineCount: 2
                                    elide: Text.ElideRight
                                    font.pixelSize: Theme.historyDetailFont
                                    color: Theme.secondaryText
                                    Layout.fillWidth: true
                                }
                            }
                            background: Rectangle {
                                radius: Theme.radiusSmall
                                color: draft.hovered ? Theme.historyRowHoveredFill : "transparent"
                            }
                        }
                    }
                }

                Text {
                    objectName: "historyNotice"
                    visible: view.store.callNoteNotice.length > 0
                    text: view.store.callNoteNotice
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: Theme.historyDetailFont
                    color: Theme.accent
                    Layout.fillWidth: true
                }

                ErrorBanner {
                    objectName: "historyError"
                    visible: view.historyError.length > 0
                    message: view.historyError
                }

                RowLayout {
                    objectName: "historyLoading"
                    visible: view.refreshing && calls.count === 0
                    spacing: Theme.spacingSmall
                    Layout.alignment: Qt.AlignHCenter

                    BusyIndicator {
                        running: parent.visible
                        Layout.preferredWidth: Theme.controlHeight
                        Layout.preferredHeight: Theme.controlHeight
                    }
                    Text {
                        text: "A carregar chamadas…"
                        textFormat: Text.PlainText
                        font.pixelSize: Theme.historyDetailFont
                        color: Theme.secondaryText
                    }
                }

                EmptyState {
                    objectName: "historyEmpty"
                    visible: listed.count === 0 && !view.refreshing
                    symbol: "clock"
                    title: view.query.length === 0 ? "Sem chamadas" : "Sem resultados"
                    description: view.query.length === 0 ? "As tuas chamadas aparecem aqui." : "Experimenta outro nome ou número."
                    Layout.fillWidth: true
                    Layout.topMargin: Theme.spacingXL
                }
            }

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
                    onClicked: view.openDetail(cell.item)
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
