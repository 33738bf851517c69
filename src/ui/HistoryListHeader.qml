pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Ui

// The history list's parts above its calls, each under its condition: the drafts still to
// write, the notice, the section's error, the loading row and the empty state.
ColumnLayout {
    id: header

    property AppStore store
    // The drafts as {id, title, text}.
    property var drafts: []
    property int historyCount: 0
    property int listedCount: 0
    property string query

    readonly property var sectionErrors: header.store ? header.store.sectionErrors : ({})
    readonly property string historyError: sectionErrors["history"] !== undefined ? String(sectionErrors["history"]) : ""
    readonly property bool refreshing: header.store ? header.store.refreshing : false
    readonly property string notice: header.store ? header.store.callNoteNotice : ""

    spacing: Theme.spacing

    // A layout hears of a part's visibility only while it is shown itself: parts that came or
    // went while the tab was hidden are laid out anew once it shows (the toggle tells it).
    onVisibleChanged: if (visible) {
                          relayout.visible = true;
                          relayout.visible = false;
                      }

    Item {
        id: relayout

        visible: false
    }

    ColumnLayout {
        objectName: "historyDrafts"
        visible: header.drafts.length > 0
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
            model: header.drafts

            AbstractButton {
                id: draft

                required property var modelData
                required property int index

                objectName: "historyDraft" + index
                Layout.fillWidth: true
                padding: Theme.historyRowPaddingV
                Accessible.role: Accessible.Button
                Accessible.name: modelData.title
                onClicked: header.store.selectCallNote(String(modelData.id))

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
        visible: header.notice.length > 0
        text: header.notice
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pixelSize: Theme.historyDetailFont
        color: Theme.accent
        Layout.fillWidth: true
    }

    ErrorBanner {
        objectName: "historyError"
        visible: header.historyError.length > 0
        message: header.historyError
    }

    RowLayout {
        objectName: "historyLoading"
        visible: header.refreshing && header.historyCount === 0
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
        visible: header.listedCount === 0 && !header.refreshing
        symbol: "clock"
        title: header.query.length === 0 ? "Sem chamadas" : "Sem resultados"
        description: header.query.length === 0 ? "As tuas chamadas aparecem aqui." : "Experimenta outro nome ou número."
        Layout.fillWidth: true
        Layout.topMargin: Theme.spacingXL
    }
}
