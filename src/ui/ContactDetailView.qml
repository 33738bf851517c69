import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Ui

// One personal contact, read afresh from the store's `contacts`: avatar, name, number, the call
// button, and the favourite, edit and delete actions. Pushed on a StackView; a contact that is
// gone shows "Contacto indisponível".
NavigationPage {
    id: view

    required property AppStore store
    required property var contactID
    // Starts a call to the number given as text.
    required property var dial

    // Presents the contact editor and the delete confirmation.
    property bool editing: false
    property bool deleting: false

    // The first contact of the store with that id, or undefined; read again whenever the
    // store's list changes (the list itself is always truthy).
    readonly property var contact: view.store.contacts && view.store.contactById(view.contactID)
    readonly property bool hasContact: view.contact !== undefined

    // The favourite toggle, with the contact as it is now and the opposite mark.
    function toggleFavorite() {
        const c = view.contact;
        if (!c || view.store.working)
            return;
        view.store.startSaveContact(c.id, c.name, c.number, !c.favorite);
    }

    // The confirmed delete: the page goes when it went through.
    function confirmDelete() {
        const c = view.contact;
        deleteDialog.close();
        if (!c)
            return;
        view.store.startDeleteContact(c.id).then(deleted => {
                if (deleted !== true)
                    return;
                const stack = view.StackView.view;
                if (stack && stack.currentItem === view)
                    stack.pop();
            });
    }

    objectName: "contactDetailView"
    title: "Contacto"

    background: Rectangle {
        color: Theme.windowBackgroundColor
    }

    onEditingChanged: {
        if (view.editing)
            editorLoader.setSource("ContactEditor.qml", {
                    "store": view.store,
                    "contact": view.contact
                });
        else
            editorLoader.source = "";
    }
    onDeletingChanged: {
        if (view.deleting)
            deleteDialog.open();
    }

    EmptyState {
        objectName: "contactUnavailable"
        anchors.centerIn: parent
        width: parent.width - 2 * Theme.spacingXL
        visible: !view.hasContact
        title: "Contacto indisponível"
        symbol: "person.crop.circle.badge.questionmark"
    }

    Flickable {
        id: flick

        objectName: "contactDetailContent"
        anchors.fill: parent
        visible: view.hasContact
        contentWidth: width
        contentHeight: content.implicitHeight + 2 * Theme.spacingLarge
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        ScrollBar.vertical: ScrollBar {
        }

        ColumnLayout {
            id: content

            x: (flick.width - width) / 2
            y: Theme.spacingLarge
            width: Math.min(flick.width - 2 * Theme.spacingXL, Theme.contactContentMaximumWidth)
            spacing: Theme.spacingLarge

            ColumnLayout {
                objectName: "contactHeader"
                Layout.fillWidth: true
                Layout.topMargin: Theme.contactHeaderPadding
                Layout.bottomMargin: Theme.contactHeaderPadding
                spacing: Theme.contactHeaderSpacing

                Avatar {
                    objectName: "contactAvatar"
                    Layout.alignment: Qt.AlignHCenter
                    name: view.hasContact ? view.contact.name : ""
                    size: Theme.contactAvatarSize
                }
                Text {
                    objectName: "contactNameText"
                    Layout.fillWidth: true
                    text: view.hasContact ? view.contact.name : ""
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignHCenter
                    font.pixelSize: Theme.title
                    font.weight: Theme.bold
                    color: Theme.text
                }
                Text {
                    objectName: "contactNumberText"
                    Layout.fillWidth: true
                    text: view.hasContact ? view.contact.number : ""
                    textFormat: Text.PlainText
                    wrapMode: Text.WrapAnywhere
                    horizontalAlignment: Text.AlignHCenter
                    font.pixelSize: Theme.title3
                    color: Theme.secondaryText
                }
                PrimaryButton {
                    id: dialButton

                    objectName: "contactDial"
                    text: "Ligar"
                    Accessible.name: "contactDial"
                    onClicked: {
                        const c = view.contact;
                        if (c)
                            view.dial(c.canonicalNumber !== undefined ? c.canonicalNumber : c.number);
                    }

                    contentItem: RowLayout {
                        spacing: Theme.spacingSmall

                        Item {
                            Layout.fillWidth: true
                        }
                        SymbolIcon {
                            name: "phone.fill"
                            size: Theme.primaryButtonFont
                            color: dialButton.enabled ? Theme.black : Qt.rgba(1, 1, 1, Theme.disabledTextOpacity)
                        }
                        Text {
                            text: dialButton.text
                            textFormat: Text.PlainText
                            font: dialButton.font
                            color: dialButton.enabled ? Theme.black : Qt.rgba(1, 1, 1, Theme.disabledTextOpacity)
                        }
                        Item {
                            Layout.fillWidth: true
                        }
                    }
                }
            }

            FormSection {
                objectName: "contactActions"
                enabled: !view.store.working

                ContactActionButton {
                    objectName: "contactFavoriteToggle"
                    text: view.hasContact && view.contact.favorite ? "Retirar dos favoritos" : "Adicionar aos favoritos"
                    symbol: view.hasContact && view.contact.favorite ? "star.fill" : "star"
                    onClicked: view.toggleFavorite()
                }
                ContactActionButton {
                    objectName: "contactEdit"
                    text: "Editar contacto"
                    symbol: "pencil"
                    onClicked: view.editing = true
                }
                ContactActionButton {
                    objectName: "contactDelete"
                    text: "Apagar contacto"
                    symbol: "trash"
                    destructive: true
                    onClicked: view.deleting = true
                }
            }

            ErrorBanner {
                objectName: "contactError"
                visible: view.store.error.length > 0
                message: view.store.error
            }
        }
    }

    Loader {
        id: editorLoader

        objectName: "contactEditorLoader"
        onLoaded: (editorLoader.item as SheetFrame).open()
    }

    Connections {
        target: editorLoader.item as SheetFrame
        function onClosed() {
            view.editing = false;
        }
    }

    Dialog {
        id: deleteDialog

        objectName: "contactDeleteDialog"
        anchors.centerIn: Overlay.overlay
        width: Theme.contactDialogWidth
        modal: true
        padding: Theme.spacingLarge
        font.pixelSize: Theme.callout
        title: "Apagar " + (view.hasContact ? view.contact.name : "") + "?"
        closePolicy: Popup.CloseOnEscape
        onClosed: view.deleting = false

        header: Label {
            objectName: "contactDeleteTitle"
            text: deleteDialog.title
            textFormat: Text.PlainText
            elide: Text.ElideRight
            padding: Theme.spacingLarge
            bottomPadding: 0
            font.pixelSize: Theme.headline
            font.weight: Theme.headlineWeight
        }

        Label {
            width: deleteDialog.availableWidth
            text: "Esta ação elimina o contacto pessoal da tua conta."
            wrapMode: Text.Wrap
        }

        footer: DialogButtonBox {
            Button {
                objectName: "contactDeleteCancel"
                text: "Cancelar"
                onClicked: deleteDialog.close()
            }
            Button {
                objectName: "contactDeleteConfirm"
                text: "Apagar contacto"
                palette.buttonText: Theme.red
                onClicked: view.confirmDelete()
            }
        }
    }
}
