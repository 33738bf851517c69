pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Ui

// The "Perfil" tab: who is signed in and where, the presence choice, the phone's registration
// and extension, the audio devices and permissions, and the sign-out. Everything shown is the
// store's and the phone's; every change goes to them.
Page {
    id: view

    required property AppStore store
    required property NativePhone phone

    // True while the sign-out confirmation is presented.
    property bool confirmLogout: false
    // The presence choices in menu order: the value the store receives, the label shown.
    readonly property var states: [
        {
            "value": "disponivel",
            "label": "Disponível"
        },
        {
            "value": "ausente",
            "label": "Ausente"
        },
        {
            "value": "ocupado",
            "label": "Ocupado"
        },
        {
            "value": "nao_incomodar",
            "label": "Não incomodar"
        },
        {
            "value": "offline",
            "label": "Offline"
        }
    ]
    // True while a refresh of the page runs.
    property bool refreshing: false

    readonly property var context: store.context
    readonly property var user: context.user ? context.user : ({})
    readonly property var device: context.device ? context.device : ({})
    readonly property var presence: store.presence
    readonly property var sectionErrors: store.sectionErrors
    readonly property bool registered: phone.registration === "registered"
    readonly property bool twoColumns: cardArea.width >= Theme.profileTwoColumnWidth && !TypeSize.isAccessibilitySize

    // The label of a presence value, or `fallback` for one not listed.
    function labelOf(value, fallback) {
        const entry = view.states.find(s => s.value === value);
        return entry ? entry.label : fallback;
    }

    readonly property string desiredLabel: labelOf(store.desiredPresence, "Escolher estado")
    readonly property string effectiveStateLabel: {
        const state = view.presence.effectiveState !== undefined ? String(view.presence.effectiveState) : "offline";
        return state === "em_chamada" ? "Em chamada" : labelOf(state, "Offline");
    }
    readonly property color presenceColor: store.desiredPresence === "disponivel" ? Theme.accent : store.desiredPresence === "nao_incomodar" ? Theme.red : Theme.gray
    readonly property string tenantLine: {
        if (view.device.selected_tenant)
            return String(view.device.selected_tenant.name);
        if (view.user.tenant)
            return String(view.user.tenant.name);
        return "Sem equipa selecionada";
    }
    readonly property string statusText: store.locallyOffline ? "A receção está desligada neste Mac. Os outros dispositivos mantêm o seu estado." : !registered ? "A disponibilidade depende da ligação à central." : "Estado efetivo: " + effectiveStateLabel
    readonly property string signOutTitle: store.working ? "A terminar…" : "Terminar sessão"
    readonly property string version: Qt.application.version.length > 0 ? Qt.application.version : "2.0.0"

    // Refreshes the page: the store brought up to date without renewing the registration.
    function refresh() {
        if (view.refreshing)
            return;
        view.refreshing = true;
        view.store.startActivate(false).then(() => view.refreshing = false);
    }

    // Asks for notifications and registers for push (not under UI testing); the desktop asks
    // no authorisation of its own.
    function enableNotifications() {
        if (view.store.isUITesting)
            return;
        view.store.startPermissions().then(() => view.store.startSyncPush());
    }

    function notificationsPressed() {
        if (view.store.notificationStatus === "prompt")
            enableNotifications();
        else
            SettingsOpener.open(false);
    }

    objectName: "profileView"
    padding: Theme.profilePadding
    background: Rectangle {
        color: Theme.windowBackground
    }

    // A card: the content stacked on a rounded, outlined panel.
    component Card: Rectangle {
        id: card

        default property alias content: cardColumn.data
        property alias spacing: cardColumn.spacing

        Layout.fillWidth: true
        implicitWidth: cardColumn.implicitWidth + 2 * Theme.profileCardPadding
        implicitHeight: cardColumn.implicitHeight + 2 * Theme.profileCardPadding
        radius: Theme.profileCardRadius
        color: Theme.cardBackground
        border.width: 1
        border.color: Theme.hairline

        ColumnLayout {
            id: cardColumn

            anchors.fill: parent
            anchors.margins: Theme.profileCardPadding
            spacing: Theme.profileCardSpacing
        }
    }

    // A card's title.
    component CardTitle: Label {
        textFormat: Text.PlainText
        font.pixelSize: Theme.profileTitleFont
        font.weight: Theme.semibold
        color: Theme.text
    }

    // A failure message with its symbol, wrapping.
    component WarningLabel: RowLayout {
        id: warning

        property string message

        Layout.fillWidth: true
        spacing: Theme.spacingSmall

        SymbolIcon {
            name: "exclamationmark.circle"
            size: Theme.callout
            color: Theme.orange
            Layout.alignment: Qt.AlignTop
        }
        Label {
            text: warning.message
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Theme.orange
            font.pixelSize: Theme.callout
            Layout.fillWidth: true
        }
    }

    // An inset row of the page: a symbol and title, a detail, an outward arrow.
    component ActionRow: AbstractButton {
        id: row

        property string title
        property string symbol
        property string detail
        property bool external: false

        Layout.fillWidth: true
        leftPadding: Theme.profileActionPadding
        rightPadding: Theme.profileActionPadding
        implicitHeight: Math.max(Theme.profileInsetHeight, implicitContentHeight + topPadding + bottomPadding)
        opacity: enabled ? 1 : Theme.disabledTextOpacity
        Accessible.role: Accessible.Button
        Accessible.name: title

        background: Rectangle {
            radius: Theme.profileInsetRadius
            color: row.down ? Theme.cardBackground : Theme.insetBackground
            border.width: 1
            border.color: Theme.hairline
        }
        contentItem: RowLayout {
            spacing: Theme.profileRowSpacing

            SymbolIcon {
                name: row.symbol
                size: Theme.profileTitleFont
                color: Theme.text
            }
            Label {
                text: row.title
                textFormat: Text.PlainText
                font.pixelSize: Theme.profileTitleFont
                color: Theme.text
            }
            Item {
                Layout.fillWidth: true
                Layout.minimumWidth: Theme.spacingSmall
            }
            Label {
                objectName: row.objectName + "Detail"
                visible: row.detail.length > 0
                text: row.detail
                textFormat: Text.PlainText
                font.pixelSize: Theme.callout
                color: Theme.secondaryText
            }
            SymbolIcon {
                visible: row.external
                name: "arrow.up.right"
                size: Theme.callout
                color: Theme.secondaryText
            }
        }
    }

    // An inset button that opens a menu below it.
    component MenuButton: AbstractButton {
        id: menuButton

        Layout.fillWidth: true
        leftPadding: Theme.controlPadding
        rightPadding: Theme.controlPadding
        implicitHeight: Math.max(Theme.profileInsetHeight, implicitContentHeight + topPadding + bottomPadding)
        opacity: enabled ? 1 : Theme.disabledTextOpacity
        Accessible.role: Accessible.ButtonMenu

        background: Rectangle {
            radius: Theme.profileInsetRadius
            color: menuButton.down ? Theme.cardBackground : Theme.insetBackground
            border.width: 1
            border.color: Theme.hairline
        }
    }

    Shortcut {
        sequences: ["F5", "Ctrl+R"]
        enabled: view.visible
        onActivated: view.refresh()
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: Theme.spacingLarge

        MacPageHeader {
            title: "Perfil"
            Layout.fillWidth: true

            BusyIndicator {
                objectName: "profileRefreshIndicator"
                running: view.refreshing
                visible: view.refreshing
                implicitWidth: Theme.profileBusySize
                implicitHeight: Theme.profileBusySize
            }
            Label {
                text: "Este Mac"
                textFormat: Text.PlainText
                font.pixelSize: Theme.callout
                color: Theme.secondaryText
            }
        }

        Flickable {
            id: scroller

            // How far past the top a pull must go to refresh.
            readonly property real pullDistance: Theme.profilePullDistance

            objectName: "profileScroll"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            contentWidth: width
            contentHeight: content.implicitHeight
            boundsBehavior: contentHeight > height ? Flickable.DragAndOvershootBounds : Flickable.StopAtBounds
            flickableDirection: Flickable.VerticalFlick
            onDragEnded: if (contentY < -pullDistance)
                             view.refresh()

            ColumnLayout {
                id: content

                width: scroller.width
                spacing: Theme.profileContentSpacing

                GridLayout {
                    id: cardArea

                    objectName: "profileCards"
                    Layout.fillWidth: true
                    columns: view.twoColumns ? 2 : 1
                    columnSpacing: Theme.spacingLarge
                    rowSpacing: Theme.spacingLarge

                    ColumnLayout {
                        objectName: "profileLeftColumn"
                        Layout.fillWidth: true
                        Layout.alignment: Qt.AlignTop
                        Layout.preferredWidth: 1
                        spacing: Theme.spacingLarge

                        Card {
                            objectName: "profileAccountCard"

                            RowLayout {
                                Layout.fillWidth: true
                                spacing: Theme.controlPadding

                                Avatar {
                                    objectName: "profileAvatar"
                                    name: view.context.user ? String(view.user.name) : "?"
                                    size: Theme.profileAvatarSize
                                    Layout.alignment: Qt.AlignTop
                                }
                                ColumnLayout {
                                    Layout.fillWidth: true
                                    spacing: Theme.profileAccountSpacing

                                    Label {
                                        objectName: "profileName"
                                        text: view.user.name !== undefined ? String(view.user.name) : ""
                                        textFormat: Text.PlainText
                                        wrapMode: Text.Wrap
                                        font.pixelSize: Theme.profileTitleFont
                                        font.weight: Theme.semibold
                                        color: Theme.text
                                        Layout.fillWidth: true
                                    }
                                    TextEdit {
                                        objectName: "profileEmail"
                                        text: view.user.email !== undefined ? String(view.user.email) : ""
                                        textFormat: Text.PlainText
                                        readOnly: true
                                        selectByMouse: true
                                        wrapMode: Text.Wrap
                                        font.pixelSize: Theme.callout
                                        color: Theme.secondaryText
                                        selectionColor: Theme.highlight
                                        Layout.fillWidth: true
                                    }
                                    Label {
                                        objectName: "profileTenant"
                                        text: view.tenantLine
                                        textFormat: Text.PlainText
                                        wrapMode: Text.Wrap
                                        font.pixelSize: Theme.callout
                                        color: Theme.registeredStatus
                                        Layout.fillWidth: true
                                    }
                                }
                            }
                        }

                        Card {
                            objectName: "profileAvailabilityCard"

                            CardTitle {
                                text: "Disponibilidade"
                            }

                            MenuButton {
                                id: presenceButton

                                objectName: "profileAvailability"
                                enabled: !view.store.working
                                Accessible.name: "Disponibilidade"
                                onClicked: presenceMenu.popup(presenceButton, 0, presenceButton.height)

                                contentItem: RowLayout {
                                    spacing: Theme.profileRowSpacing

                                    Rectangle {
                                        objectName: "profilePresenceDot"
                                        implicitWidth: Theme.profileDotSize
                                        implicitHeight: Theme.profileDotSize
                                        radius: Theme.profileDotSize / 2
                                        color: view.presenceColor
                                    }
                                    Label {
                                        objectName: "profilePresenceLabel"
                                        text: view.desiredLabel
                                        textFormat: Text.PlainText
                                        font.pixelSize: Theme.profileTitleFont
                                        color: Theme.text
                                    }
                                    Item {
                                        Layout.fillWidth: true
                                        Layout.minimumWidth: Theme.spacingSmall
                                    }
                                    BusyIndicator {
                                        objectName: "profilePresenceBusy"
                                        visible: view.store.working
                                        running: visible
                                        implicitWidth: Theme.profileBusySize
                                        implicitHeight: Theme.profileBusySize
                                    }
                                    SymbolIcon {
                                        visible: !view.store.working
                                        name: "chevron.down"
                                        size: Theme.callout
                                        color: Theme.text
                                    }
                                }

                                Menu {
                                    id: presenceMenu

                                    Instantiator {
                                        model: view.states
                                        delegate: MenuItem {
                                            id: presenceItem

                                            required property var modelData

                                            objectName: "profilePresence" + modelData.value
                                            text: modelData.label
                                            checkable: false
                                            icon.name: ""
                                            font.pixelSize: Theme.callout
                                            onTriggered: view.store.startChoosePresence(modelData.value)

                                            rightPadding: Theme.spacingSmall * 2 + Theme.callout

                                            // The chosen state's checkmark, at the trailing edge in the menu's text colour.
                                            indicator: SymbolIcon {
                                                objectName: "profilePresenceCheck" + presenceItem.modelData.value
                                                x: presenceItem.width - width - Theme.spacingSmall
                                                y: (presenceItem.height - height) / 2
                                                visible: presenceItem.modelData.value === view.store.desiredPresence
                                                name: "checkmark"
                                                size: Theme.callout
                                                color: presenceItem.palette.text
                                            }
                                        }
                                        onObjectAdded: (index, object) => presenceMenu.insertItem(index, object as MenuItem)
                                        onObjectRemoved: (index, object) => presenceMenu.removeItem(object as MenuItem)
                                    }
                                }
                            }

                            Label {
                                objectName: "profileStatusText"
                                text: view.statusText
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                font.pixelSize: Theme.callout
                                color: Theme.secondaryText
                                Layout.fillWidth: true
                            }

                            WarningLabel {
                                objectName: "profilePresenceWarning"
                                visible: view.sectionErrors.presence !== undefined
                                message: visible ? String(view.sectionErrors.presence) : ""
                            }
                        }
                    }

                    ColumnLayout {
                        objectName: "profileRightColumn"
                        Layout.fillWidth: true
                        Layout.alignment: Qt.AlignTop
                        Layout.preferredWidth: 1
                        spacing: Theme.spacingLarge

                        Card {
                            objectName: "profilePhoneCard"

                            CardTitle {
                                text: "Telefone"
                            }

                            RowLayout {
                                objectName: "profileRegistration"
                                spacing: Theme.spacingSmall

                                SymbolIcon {
                                    objectName: "profileRegistrationSymbol"
                                    name: view.registered ? "checkmark.circle.fill" : "phone.badge.waveform"
                                    size: Theme.profileTitleFont
                                    color: view.registered ? Theme.registeredStatus : Theme.secondaryText
                                }
                                Label {
                                    objectName: "profileRegistrationText"
                                    text: view.phone.registrationText
                                    textFormat: Text.PlainText
                                    font.pixelSize: Theme.profileTitleFont
                                    color: view.registered ? Theme.registeredStatus : Theme.secondaryText
                                }
                            }

                            RowLayout {
                                objectName: "profileExtensionRow"
                                visible: view.phone.origin.length > 0
                                Layout.fillWidth: true
                                spacing: Theme.spacing

                                Label {
                                    text: "Extensão"
                                    textFormat: Text.PlainText
                                    font.pixelSize: Theme.callout
                                    color: Theme.secondaryText
                                }
                                Item {
                                    Layout.fillWidth: true
                                    Layout.minimumWidth: Theme.spacingSmall
                                }
                                Label {
                                    objectName: "profileOrigin"
                                    visible: view.store.mobileExtensions.length < 2
                                    text: view.phone.origin
                                    textFormat: Text.PlainText
                                    verticalAlignment: Text.AlignVCenter
                                    font.pixelSize: Theme.profileTitleFont
                                    font.weight: Theme.medium
                                    color: Theme.text
                                    Layout.minimumHeight: Theme.profileInsetHeight
                                }
                                MenuButton {
                                    id: extensionButton

                                    objectName: "profileExtensionMenu"
                                    visible: view.store.mobileExtensions.length >= 2
                                    enabled: !view.store.working && view.phone.callCount === 0
                                    Layout.fillWidth: false
                                    Accessible.name: "Extensão"
                                    onClicked: extensionMenu.popup(extensionButton, 0, extensionButton.height)

                                    contentItem: RowLayout {
                                        spacing: Theme.profileRowSpacing

                                        Label {
                                            text: view.phone.origin
                                            textFormat: Text.PlainText
                                            font.pixelSize: Theme.profileTitleFont
                                            font.weight: Theme.medium
                                            color: Theme.text
                                        }
                                        SymbolIcon {
                                            name: "chevron.down"
                                            size: Theme.callout
                                            color: Theme.text
                                        }
                                    }

                                    Menu {
                                        id: extensionMenu

                                        Instantiator {
                                            model: view.store.mobileExtensions
                                            delegate: MenuItem {
                                                required property var modelData

                                                objectName: "profileExtension" + modelData.id
                                                text: "Extensão " + (modelData.number !== undefined && modelData.number !== null ? String(modelData.number) : "")
                                                font.pixelSize: Theme.callout
                                                onTriggered: if (modelData.databaseId !== undefined && modelData.databaseId !== null)
                                                                 view.store.startSelectExtension(modelData.id)
                                            }
                                            onObjectAdded: (index, object) => extensionMenu.insertItem(index, object as MenuItem)
                                            onObjectRemoved: (index, object) => extensionMenu.removeItem(object as MenuItem)
                                        }
                                    }
                                }
                            }

                            ActionRow {
                                objectName: "profileReconnect"
                                visible: !view.registered && !view.store.locallyOffline
                                enabled: !view.store.working
                                title: "Voltar a ligar"
                                symbol: "arrow.clockwise"
                                onClicked: view.store.startReconnectPhone()
                            }

                            WarningLabel {
                                objectName: "profilePhoneWarning"
                                visible: view.phone.error.length > 0
                                message: view.phone.error
                            }
                        }

                        Card {
                            objectName: "profileAudioCard"
                            spacing: Theme.spacing

                            CardTitle {
                                text: "Áudio e permissões"
                            }

                            MacAudioSelectors {
                                objectName: "profileAudioSelectors"
                                Layout.fillWidth: true
                                vertical: true
                                devices: view.store.isUITesting ? AudioDevices.fixture : AudioDevices.shared
                            }

                            ActionRow {
                                objectName: "profileMicrophone"
                                title: "Microfone"
                                symbol: "mic"
                                external: true
                                onClicked: SettingsOpener.open(true)
                            }

                            ActionRow {
                                objectName: "profileNotifications"
                                title: "Notificações"
                                symbol: "bell.badge"
                                detail: view.store.notificationStatus === "granted" ? "Ativas" : "Ativar"
                                external: true
                                onClicked: view.notificationsPressed()
                            }

                            WarningLabel {
                                objectName: "profilePushWarning"
                                visible: view.sectionErrors.push !== undefined
                                message: visible ? String(view.sectionErrors.push) : ""
                            }
                        }
                    }
                }

                ErrorBanner {
                    objectName: "profileErrorBanner"
                    visible: view.store.error.length > 0
                    message: view.store.error
                }

                RowLayout {
                    objectName: "profileFooter"
                    Layout.fillWidth: true
                    Layout.topMargin: Theme.profileFooterTop
                    Layout.bottomMargin: Theme.profileFooterTop
                    spacing: Theme.spacingLarge

                    AbstractButton {
                        id: signOutButton

                        objectName: "profileSignOut"
                        enabled: !view.store.working
                        leftPadding: Theme.controlPadding
                        rightPadding: Theme.controlPadding
                        implicitWidth: implicitContentWidth + leftPadding + rightPadding
                        implicitHeight: Math.max(Theme.profileInsetHeight, implicitContentHeight + topPadding + bottomPadding)
                        Accessible.role: Accessible.Button
                        Accessible.name: view.signOutTitle
                        onClicked: view.confirmLogout = true

                        background: Rectangle {
                            radius: Theme.profileInsetRadius
                            color: Qt.rgba(Theme.red.r, Theme.red.g, Theme.red.b, signOutButton.down ? Theme.profileSignOutOutlineOpacity : Theme.profileSignOutFillOpacity)
                            border.width: 1
                            border.color: Qt.rgba(Theme.red.r, Theme.red.g, Theme.red.b, Theme.profileSignOutOutlineOpacity)
                        }
                        contentItem: RowLayout {
                            spacing: Theme.spacingSmall

                            SymbolIcon {
                                name: "rectangle.portrait.and.arrow.right"
                                size: Theme.profileTitleFont
                                color: Theme.profileSignOutColor
                            }
                            Label {
                                objectName: "profileSignOutText"
                                text: view.signOutTitle
                                textFormat: Text.PlainText
                                font.pixelSize: Theme.profileTitleFont
                                font.weight: Theme.medium
                                color: Theme.profileSignOutColor
                            }
                        }
                    }

                    Item {
                        Layout.fillWidth: true
                    }

                    Label {
                        objectName: "profileVersion"
                        text: "Velmora. " + view.version
                        textFormat: Text.PlainText
                        font.pixelSize: Theme.callout
                        color: Theme.secondaryText
                    }
                }
            }
        }
    }

    onConfirmLogoutChanged: if (confirmLogout)
                                signOutDialog.open()

    Dialog {
        id: signOutDialog

        objectName: "profileSignOutDialog"
        anchors.centerIn: Overlay.overlay
        modal: true
        padding: Theme.spacingLarge
        font.pixelSize: Theme.callout
        title: view.phone.callCount > 0 ? "Terminar sessão e desligar as chamadas ativas?" : "Terminar sessão neste Mac?"
        closePolicy: Popup.CloseOnEscape
        onClosed: view.confirmLogout = false

        footer: DialogButtonBox {
            Button {
                objectName: "profileSignOutCancel"
                text: "Cancelar"
                onClicked: signOutDialog.close()
            }
            Button {
                objectName: "profileSignOutConfirm"
                text: "Terminar sessão"
                palette.buttonText: Theme.red
                onClicked: {
                    view.store.startSignOut();
                    signOutDialog.close();
                }
            }
        }
    }
}
