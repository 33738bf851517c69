pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Ui

// The "Pessoas" page: the personal contacts or the team directory, searched by name or number.
// Contacts open their detail, members their page; a swipe (or the right-click menu) toggles a
// contact's favourite mark; the header creates a contact. Pushed pages go on the enclosing
// StackView. The lists follow the store; the page starts no work when shown.
Page {
    id: view

    required property AppStore store
    // Fills the desktop window's dial field with a number and shows the dial tab.
    required property var dial

    // The view state: the search text, the segment (0 contacts, 1 team), the new-contact sheet
    // and the favourites-only switch.
    property string query: ""
    property int segment: 0
    property bool create: false
    property bool favoritesOnly: false

    readonly property var sectionErrors: view.store.sectionErrors
    readonly property string errorText: (view.segment === 0 ? view.sectionErrors.contacts : view.sectionErrors.directory) || ""
    readonly property int listed: view.segment === 0 ? contactsFilter.count : directoryFilter.count
    readonly property bool showsEmpty: view.listed === 0 && !view.store.refreshing

    // Saves the contact as stored with the opposite mark; nothing while the store is busy.
    function toggleFavorite(contact) {
        if (view.store.working)
            return;
        view.store.startSaveContact(contact.id, contact.name, contact.number, !contact.favorite);
    }

    // The pull-to-refresh gesture: one refresh, none while one runs.
    function pulled() {
        if (!view.store.refreshing)
            view.store.startRefresh();
    }

    function push(url, properties) {
        const stack = view.StackView.view;
        if (stack)
            stack.push(url, properties);
    }

    objectName: "peopleView"
    padding: Theme.peoplePadding

    background: Rectangle {
        color: Theme.windowBackgroundColor
    }

    onCreateChanged: {
        if (view.create)
            editorLoader.setSource("ContactEditor.qml", {
                    "store": view.store,
                    "contact": null
                });
        else
            editorLoader.source = "";
    }

    ContactsModel {
        id: contactsModel
        contacts: view.segment === 0 ? view.store.contacts : []
    }
    ContactsFilter {
        id: contactsFilter
        sourceModel: contactsModel
        query: view.segment === 0 ? view.query : ""
        favoritesOnly: view.favoritesOnly
    }
    DirectoryModel {
        id: directoryModel
        users: view.segment === 1 ? view.store.directory : []
    }
    DirectoryFilter {
        id: directoryFilter
        sourceModel: directoryModel
        query: view.segment === 1 ? view.query : ""
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: Theme.peopleSpacing

        MacPageHeader {
            Layout.fillWidth: true
            // The same height on both segments.
            Layout.minimumHeight: Theme.peopleNewContactHeight
            title: "Pessoas"

            MacToolbarButton {
                objectName: "favoritesToggle"
                visible: view.segment === 0
                title: "Mostrar favoritos"
                icon: view.favoritesOnly ? "star.fill" : "star"
                onClicked: view.favoritesOnly = !view.favoritesOnly
            }
            AbstractButton {
                id: newContact

                objectName: "newContact"
                visible: view.segment === 0
                implicitHeight: Theme.peopleNewContactHeight
                leftPadding: Theme.peopleNewContactPadding
                rightPadding: Theme.peopleNewContactPadding
                font.pixelSize: Theme.peopleNewContactFont
                font.weight: Theme.medium
                text: "Novo contacto"
                Accessible.role: Accessible.Button
                Accessible.name: "Novo contacto"
                onClicked: view.create = true

                contentItem: Row {
                    spacing: Theme.spacingSmall

                    SymbolIcon {
                        anchors.verticalCenter: parent.verticalCenter
                        name: "plus"
                        size: Theme.peopleNewContactFont
                        color: Theme.accent
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: newContact.text
                        font: newContact.font
                        color: Theme.accent
                    }
                }

                background: Rectangle {
                    radius: Theme.peopleNewContactRadius
                    color: Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, Theme.peopleNewContactFillOpacity)
                    border.width: 1
                    border.color: Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, Theme.peopleNewContactOutlineOpacity)
                    opacity: newContact.down ? Theme.pressedOpacity : 1
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.peopleFilterSpacing

            MacSearchField {
                objectName: "peopleSearch"
                Layout.fillWidth: true
                prompt: "Nome ou número"
                text: view.query
                onTextChanged: view.query = text
            }
            MacChoiceBar {
                objectName: "peopleSegment"
                choices: [
                    {
                        "value": 0,
                        "label": "Contactos"
                    },
                    {
                        "value": 1,
                        "label": "Equipa"
                    }
                ]
                selection: view.segment
                onSelectionChanged: view.segment = selection
            }
        }

        ErrorBanner {
            objectName: "peopleError"
            Layout.fillWidth: true
            visible: view.errorText.length > 0
            message: view.errorText
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            ListView {
                id: contactList

                objectName: "contactList"
                anchors.fill: parent
                visible: view.segment === 0
                clip: true
                flickableDirection: Flickable.VerticalFlick
                model: contactsFilter
                // A search that lists other contacts rebinds the rows it drops instead of making
                // new ones.
                reuseItems: true
                onDragEnded: {
                    if (contactList.verticalOvershoot < -Theme.peopleRefreshPull)
                        view.pulled();
                }

                ScrollBar.vertical: ScrollBar {
                }

                delegate: PeopleContactRow {
                    onClicked: view.push("ContactDetailView.qml", {
                            "store": view.store,
                            "contactID": contact.id,
                            "dial": view.dial
                        })
                    onFavoriteToggled: view.toggleFavorite(contact)
                }
            }

            ListView {
                id: directoryList

                objectName: "directoryList"
                anchors.fill: parent
                visible: view.segment === 1
                clip: true
                flickableDirection: Flickable.VerticalFlick
                model: directoryFilter
                onDragEnded: {
                    if (directoryList.verticalOvershoot < -Theme.peopleRefreshPull)
                        view.pulled();
                }

                ScrollBar.vertical: ScrollBar {
                }

                delegate: PeopleDirectoryRow {
                    required property var extensions

                    onClicked: view.push("PeopleMemberPage.qml", {
                            "name": name,
                            "presenceLabel": presenceLabel,
                            "extensions": extensions,
                            "dial": view.dial
                        })
                }
            }

            EmptyState {
                objectName: "peopleEmpty"
                anchors.centerIn: parent
                width: parent.width - 2 * Theme.spacingXL
                visible: view.showsEmpty
                title: view.segment === 1 ? "Sem pessoas" : (view.query.length === 0 ? "Os teus contactos" : "Sem resultados")
                symbol: view.segment === 1 ? "person.2" : "person.crop.circle.badge.plus"
                description: view.segment === 1 ? "Não foram encontrados membros desta equipa." : "Guarda os números que usas e encontra-os pelo nome."
            }
        }
    }

    Loader {
        id: editorLoader

        objectName: "newContactLoader"
        onLoaded: (editorLoader.item as SheetFrame).open()
    }

    Connections {
        target: editorLoader.item as SheetFrame
        function onClosed() {
            view.create = false;
        }
    }
}
