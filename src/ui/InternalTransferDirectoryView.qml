import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Ui

// The sheet in which the user picks the internal extension for a consult transfer of the
// current call. The presenter shows it while it is wanted (destroying it when it goes, which
// cancels its appearance load) and calls store.closeTransferDirectory() on every dismissal.
StackView {
    id: view

    required property AppStore store
    required property NativePhone phone
    // The search field's text.
    property string search: ""
    // Always dark: the dark roles, handed to the pieces it shows.
    readonly property ThemeRoles theme: Theme.darkRoles

    // The sheet asks its presenter to dismiss it.
    signal close

    // Starts the consultation with the target; the sheet closes once the consultation exists.
    function choose(number: string) {
        view.store.startTransfer(number).then(function () {
            if (view.phone.consultation.call !== undefined)
                view.close();
        });
    }

    objectName: "internalTransferDirectory"
    implicitWidth: Theme.transferDirectoryMinimumWidth
    implicitHeight: Theme.transferDirectoryMinimumHeight
    font.pixelSize: Theme.transferDirectoryFont
    // The dark palette (its highlight the accent) for the controls and popups inside.
    palette: Theme.darkPalette
    initialItem: listPage

    // The rows: the phone's targets through the search.
    TransferTargetListModel {
        id: targetList
        targets: view.phone.transferTargets
    }
    TransferTargetFilter {
        id: visibleTargets
        sourceModel: targetList
        search: view.search
    }

    // The list of rows, with the inline title, the toolbar's buttons and the search field.
    Page {
        id: listPage
        objectName: "transferPage"

        background: Rectangle {
            color: view.theme.windowBackground
        }

        header: ToolBar {
            background: Rectangle {
                color: view.theme.windowBackground
            }

            ColumnLayout {
                anchors.fill: parent
                spacing: Theme.spacingSmall

                RowLayout {
                    Layout.fillWidth: true
                    Layout.leftMargin: Theme.spacingSmall
                    Layout.rightMargin: Theme.spacingSmall
                    spacing: Theme.spacingSmall

                    Button {
                        id: closeButton
                        objectName: "transferClose"
                        text: "Fechar"
                        Layout.minimumWidth: Math.max(closeButton.implicitWidth, refreshButton.implicitWidth)
                        onClicked: view.close()
                    }
                    Text {
                        objectName: "transferTitle"
                        Layout.fillWidth: true
                        text: "Lista telefónica"
                        elide: Text.ElideRight
                        horizontalAlignment: Text.AlignHCenter
                        font.pixelSize: Theme.headline
                        font.weight: Theme.headlineWeight
                        color: view.theme.text
                    }
                    Button {
                        id: refreshButton
                        objectName: "transferRefresh"
                        text: "Atualizar"
                        enabled: !view.store.transferLoading
                        Layout.minimumWidth: Math.max(closeButton.implicitWidth, refreshButton.implicitWidth)
                        onClicked: view.store.startLoadTransferDirectory(null)
                    }
                }
                TextField {
                    objectName: "transferSearch"
                    Layout.fillWidth: true
                    Layout.leftMargin: Theme.spacingSmall
                    Layout.rightMargin: Theme.spacingSmall
                    Layout.bottomMargin: Theme.spacingSmall
                    placeholderText: "Pesquisar nome ou extensão"
                    text: view.search
                    onTextEdited: view.search = text
                }
            }
        }

        ColumnLayout {
            anchors.fill: parent
            anchors.margins: Theme.spacingLarge
            spacing: Theme.spacing

            Text {
                objectName: "transferIntro"
                Layout.fillWidth: true
                text: "Só podes transferir para extensões internas da tua equipa. Escolhe uma pessoa para iniciar a consulta com a chamada atual em espera."
                wrapMode: Text.Wrap
                font.pixelSize: Theme.transferDirectoryFont
                color: view.theme.secondaryText
            }
            RowLayout {
                objectName: "transferLoading"
                visible: view.store.transferLoading
                Layout.fillWidth: true
                spacing: Theme.spacingSmall

                BusyIndicator {
                    running: view.store.transferLoading
                    Layout.preferredWidth: Theme.title2
                    Layout.preferredHeight: Theme.title2
                }
                Text {
                    text: "A carregar lista telefónica…"
                    font.pixelSize: Theme.transferDirectoryFont
                    color: view.theme.text
                }
            }
            ErrorBanner {
                objectName: "transferDirectoryError"
                visible: view.store.transferDirectoryError.length > 0
                message: view.store.transferDirectoryError
                theme: view.theme
            }
            ErrorBanner {
                objectName: "transferPhoneError"
                visible: view.phone.error.length > 0
                message: view.phone.error
                theme: view.theme
            }
            Text {
                objectName: "transferSection"
                Layout.fillWidth: true
                text: "Extensões internas"
                font.pixelSize: Theme.footnote
                font.weight: Theme.semibold
                color: view.theme.secondaryText
            }
            TransferTargetList {
                id: rows
                objectName: "transferTargets"
                locked: view.store.transferLoading || view.phone.busy
                theme: view.theme
                visible: visibleTargets.count > 0
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                model: visibleTargets
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {}
                onChosen: number => view.choose(number)

                delegate: ItemDelegate {
                    id: row

                    required property string name
                    required property string number
                    readonly property ThemeRoles theme: (ListView.view as TransferTargetList).theme

                    objectName: "transfer-" + row.number
                    width: ListView.view.width
                    enabled: !(ListView.view as TransferTargetList).locked
                    Accessible.name: row.objectName
                    Accessible.description: row.name
                    onClicked: (ListView.view as TransferTargetList).chosen(row.number)

                    background: Rectangle {
                        color: row.down ? row.theme.insetBackground : row.theme.cardBackground
                        Rectangle {
                            anchors.left: parent.left
                            anchors.right: parent.right
                            anchors.bottom: parent.bottom
                            height: Theme.hairlineWidth
                            color: row.theme.hairline
                        }
                    }

                    contentItem: RowLayout {
                        spacing: Theme.transferRowSpacing

                        SymbolIcon {
                            name: "person.crop.circle"
                            size: Theme.title2
                            color: Theme.accent
                            opacity: row.enabled ? 1 : Theme.disabledTextOpacity
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: Theme.transferRowLineSpacing

                            Text {
                                objectName: "transferName"
                                Layout.fillWidth: true
                                text: row.name
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                font.pixelSize: Theme.transferDirectoryFont
                                color: row.theme.text
                                opacity: row.enabled ? 1 : Theme.disabledTextOpacity
                            }
                            Text {
                                Layout.fillWidth: true
                                text: "Extensão " + row.number
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                font.pixelSize: Theme.transferRowFont
                                color: row.theme.secondaryText
                            }
                        }
                    }
                }
            }
            Text {
                objectName: "transferEmpty"
                visible: visibleTargets.count === 0 && !view.store.transferLoading
                Layout.fillWidth: true
                text: view.search === "" ? "Não há outras extensões internas disponíveis." : "Nenhuma extensão interna encontrada."
                wrapMode: Text.Wrap
                font.pixelSize: Theme.transferDirectoryFont
                color: view.theme.secondaryText
            }
            Item {
                visible: !rows.visible
                Layout.fillHeight: true
            }
        }
    }

    // Loads the directory each time the sheet is shown; the load ends with the sheet.
    Component.onCompleted: view.store.startLoadTransferDirectory(view)
}
