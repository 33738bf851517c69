pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Ui

// The dial tab: compose and place a call, switch the own extension, choose the audio devices,
// see why the phone cannot take calls, pick a number from the recent calls or the favourites.
Page {
    id: view

    required property AppStore store
    required property NativePhone phone
    // The number being composed; the window's owner keeps it and follows every write.
    property string digits: ""
    // Open the people tab and the history tab.
    property var selectPeople: function () {}
    property var selectHistory: function () {}
    // Whether the number field has the keyboard focus.
    property bool numberFocused: false

    readonly property bool canCall: !store.desktopExtensionUnavailable && phone.canDial && Texts.isCallNumber(digits)
    readonly property bool phoneFailed: phone.error.length > 0
    // The notice shown: 1 offline here, 2 no usable extension, 3 the phone's error, 0 none.
    readonly property int notice: store.locallyOffline ? 1 : store.desktopExtensionUnavailable ? 2 : phoneFailed ? 3 : 0
    readonly property int recentCount: Math.min(store.history.length, phoneFailed ? 1 : 3)
    readonly property int favoriteCount: Math.min(store.favoriteContacts.length, 2)
    readonly property var extensions: store.mobileExtensions

    // A keypad key: the key's text appended, kept dialable.
    function appendDigit(key) {
        digits = Texts.sanitizedDialString(digits + key);
    }

    // Empties the number and puts the focus back into the field.
    function clearNumber() {
        digits = "";
        numberFocused = true;
    }

    // Places the call when the number, the phone and the extension allow it; the number stays.
    function call() {
        if (store.desktopExtensionUnavailable || !phone.canDial || !Texts.isCallNumber(digits))
            return;
        numberFocused = false;
        phone.startDial(digits);
    }

    // A recent call or a favourite: its number in the field, nothing else.
    function pick(number) {
        digits = Texts.sanitizedDialString(number);
    }

    // An extension of the menu; one without a service id changes nothing.
    function chooseExtension(extensionId, databaseId) {
        if (databaseId === undefined || databaseId === null)
            return;
        store.startSelectExtension(extensionId);
    }

    function openPeople() {
        const open = selectPeople;
        open();
    }

    function openHistory() {
        const open = selectHistory;
        open();
    }

    function reconnect() {
        store.startReconnectPhone();
    }

    // The title of a recent call: private, the directory name, the contact's name, the number.
    function recentTitle(number) {
        if (number.length === 0)
            return "Número privado";
        const directoryName = store.displayName(number);
        if (directoryName.length > 0)
            return directoryName;
        const contact = store.contactName(number);
        return contact.name !== undefined ? contact.name : number;
    }

    onNumberFocusedChanged: {
        if (numberFocused && !numberField.activeFocus)
            numberField.forceActiveFocus();
        else if (!numberFocused && numberField.activeFocus)
            numberField.focus = false;
    }
    onDigitsChanged: if (numberField.text !== digits)
                         numberField.text = digits

    objectName: "macDialView"
    padding: Theme.dialPagePadding
    background: Rectangle {
        color: Theme.windowBackground
    }

    // A list section's header: its title and the button that opens the whole list.
    component SectionHeader: RowLayout {
        id: header

        required property string title
        required property string buttonName

        signal open

        Layout.fillWidth: true
        Layout.preferredHeight: Theme.dialSectionHeaderHeight

        Label {
            text: header.title
            textFormat: Text.PlainText
            font.pixelSize: Theme.dialSectionTitleFont
            font.weight: Theme.semibold
            color: Theme.text
        }
        Item {
            Layout.fillWidth: true
        }
        AbstractButton {
            objectName: header.buttonName
            Layout.preferredWidth: Theme.clearGlyphFrame
            Layout.preferredHeight: Theme.clearGlyphFrame
            Accessible.name: "Ver " + header.title.toLowerCase()
            contentItem: SymbolIcon {
                name: "arrow.up.right"
                size: Theme.footnote
                color: Theme.dialSectionButton
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
            onClicked: header.open()
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: Theme.dialPageSpacing

        RowLayout {
            Layout.fillWidth: true

            ColumnLayout {
                spacing: Theme.dialHeaderSpacing

                Label {
                    text: "Telefone"
                    font.pixelSize: Theme.footnote
                    color: Theme.secondaryText
                }
                Label {
                    objectName: "dialTitle"
                    text: "Nova chamada"
                    font.pixelSize: Theme.dialNumberFont
                    font.weight: Theme.semibold
                    color: Theme.text
                }
            }
            Item {
                Layout.fillWidth: true
            }
            AbstractButton {
                id: extensionControl

                // A menu only with two or more extensions; otherwise the label alone.
                readonly property bool hasMenu: view.extensions.length >= 2

                objectName: hasMenu ? "dialExtensionMenu" : "dialExtension"
                visible: view.phone.origin.length > 0
                enabled: !hasMenu || (!view.store.working && view.phone.callCount === 0)
                focusPolicy: hasMenu ? Qt.StrongFocus : Qt.NoFocus
                hoverEnabled: hasMenu
                Layout.preferredHeight: Theme.controlHeight
                leftPadding: Theme.controlPadding
                rightPadding: Theme.controlPadding
                Accessible.role: hasMenu ? Accessible.ButtonMenu : Accessible.StaticText
                Accessible.name: "Ext. " + view.phone.origin

                contentItem: RowLayout {
                    spacing: Theme.spacingSmall

                    SymbolIcon {
                        name: "phone"
                        size: Theme.footnote
                        color: Theme.toolbarForeground
                    }
                    Label {
                        objectName: "dialExtensionLabel"
                        text: "Ext. " + view.phone.origin
                        textFormat: Text.PlainText
                        font.pixelSize: Theme.footnote
                        font.weight: Theme.medium
                        color: Theme.toolbarForeground
                    }
                    SymbolIcon {
                        visible: extensionControl.hasMenu
                        name: "chevron.down"
                        size: Theme.caption
                        color: Theme.toolbarForeground
                    }
                }
                background: Rectangle {
                    radius: Theme.radiusSmall
                    color: Theme.toolbarFill
                    border.color: Theme.hairline
                    border.width: 1
                }
                onClicked: if (hasMenu)
                               extensionMenu.popup(extensionControl, 0, extensionControl.height)

                Menu {
                    id: extensionMenu

                    objectName: "dialExtensionChoices"

                    Instantiator {
                        model: view.extensions

                        delegate: MenuItem {
                            required property var modelData

                            objectName: "dialExtension" + modelData.id
                            text: "Extensão " + modelData.number
                            onTriggered: view.chooseExtension(modelData.id, modelData.databaseId)
                        }
                        onObjectAdded: (index, object) => extensionMenu.insertItem(index, object as MenuItem)
                        onObjectRemoved: (index, object) => extensionMenu.removeItem(object as MenuItem)
                    }
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: Theme.dialPageSpacing

            Item {
                Layout.alignment: Qt.AlignTop
                Layout.preferredWidth: Theme.dialCardWidth
                Layout.preferredHeight: card.implicitHeight

                // A soft shadow under the card, offset downwards.
                Repeater {
                    model: 4

                    Rectangle {
                        required property int index

                        x: -index * Theme.dialShadowRadius / 8
                        y: Theme.dialShadowOffset - index * Theme.dialShadowRadius / 8
                        width: parent.width + 2 * index * Theme.dialShadowRadius / 8
                        height: parent.height + 2 * index * Theme.dialShadowRadius / 8
                        radius: Theme.radiusMedium + index * Theme.dialShadowRadius / 8
                        color: Theme.dialShadow
                        opacity: 0.25
                    }
                }

                Rectangle {
                    id: card

                    objectName: "dialCard"
                    anchors.fill: parent
                    implicitHeight: cardColumn.implicitHeight + 2 * Theme.dialCardPadding
                    radius: Theme.radiusMedium
                    color: Theme.cardBackground
                    border.color: Theme.hairline
                    border.width: 1

                    ColumnLayout {
                        id: cardColumn

                        anchors.fill: parent
                        anchors.margins: Theme.dialCardPadding
                        spacing: Theme.dialCardSpacing

                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: Theme.dialNumberSpacing

                            Label {
                                text: "Número ou extensão"
                                font.pixelSize: Theme.footnote
                                font.weight: Theme.medium
                                color: Theme.dialLabel
                            }
                            Rectangle {
                                objectName: "dialNumberBox"
                                Layout.fillWidth: true
                                Layout.preferredHeight: Theme.dialNumberBoxHeight
                                radius: Theme.radiusSmall
                                color: Theme.insetBackground
                                border.color: view.numberFocused ? Theme.dialNumberFocusOutline : Theme.dialNumberOutline
                                border.width: view.numberFocused ? 2 : 1

                                RowLayout {
                                    anchors.fill: parent
                                    anchors.leftMargin: Theme.dialNumberLeading
                                    anchors.rightMargin: Theme.dialNumberTrailing
                                    spacing: 0

                                    TextField {
                                        id: numberField

                                        // The cursor as the user left it over the shown number.
                                        property int shownCursor: 0

                                        objectName: "dialNumber"
                                        Layout.fillWidth: true
                                        placeholderText: "Número"
                                        font.pixelSize: Theme.dialNumberFont
                                        font.weight: Theme.medium
                                        color: Theme.text
                                        placeholderTextColor: Theme.secondaryText
                                        inputMethodHints: Qt.ImhDialableCharactersOnly
                                        leftPadding: 0
                                        rightPadding: 0
                                        background: null
                                        ToolTip.text: "Escreve ou cola um número com Ctrl+V."
                                        ToolTip.visible: hovered
                                        ToolTip.delay: Theme.toolTipDelay
                                        Component.onCompleted: text = view.digits

                                        onCursorPositionChanged: if (text === view.digits)
                                                                     shownCursor = cursorPosition
                                        // Every write keeps only what can be dialled; a refused
                                        // character leaves the text and the cursor as they were.
                                        onTextEdited: {
                                            const kept = Texts.sanitizedDialString(text);
                                            if (kept === view.digits) {
                                                const cursor = shownCursor;
                                                text = kept;
                                                cursorPosition = Math.min(cursor, kept.length);
                                                return;
                                            }
                                            const cursor = Math.min(Texts.sanitizedDialString(text.substring(0, cursorPosition)).length, kept.length);
                                            view.digits = kept;
                                            if (text !== kept)
                                                text = kept;
                                            cursorPosition = cursor;
                                        }
                                        onActiveFocusChanged: view.numberFocused = activeFocus
                                        onAccepted: view.call()
                                    }
                                    AbstractButton {
                                        objectName: "dialClear"
                                        visible: view.digits.length > 0
                                        focusPolicy: Qt.NoFocus
                                        Accessible.name: "Limpar número"
                                        contentItem: ClearGlyph {
                                            size: Theme.dialClearSize
                                        }
                                        onClicked: view.clearNumber()
                                    }
                                }
                            }
                        }

                        MacNumberKeypad {
                            objectName: "dialKeypad"
                            Layout.fillWidth: true
                            keyHeight: Theme.dialKeyHeight
                            onDigit: text => view.appendDigit(text)
                        }

                        AbstractButton {
                            id: callButton

                            objectName: "dialCall"
                            Layout.fillWidth: true
                            Layout.preferredHeight: Theme.dialCallHeight
                            enabled: view.canCall
                            readonly property color foreground: view.canCall ? Theme.dialCallText : Theme.dialCallDisabledText
                            readonly property string label: view.phone.busy ? "A preparar…" : "Ligar"
                            Accessible.name: label

                            contentItem: Item {
                                Row {
                                    anchors.centerIn: parent
                                    spacing: Theme.dialCallSpacing

                                    BusyIndicator {
                                        objectName: "dialCallBusy"
                                        visible: view.phone.busy
                                        running: view.phone.busy
                                        width: Theme.dialCallFont + 4
                                        height: Theme.dialCallFont + 4
                                        anchors.verticalCenter: parent.verticalCenter
                                        palette.dark: Theme.black
                                    }
                                    SymbolIcon {
                                        visible: !view.phone.busy
                                        name: "phone.fill"
                                        size: Theme.dialCallFont
                                        color: callButton.foreground
                                        anchors.verticalCenter: parent.verticalCenter
                                    }
                                    Label {
                                        objectName: "dialCallLabel"
                                        text: callButton.label
                                        font.pixelSize: Theme.dialCallFont
                                        font.weight: Theme.semibold
                                        color: callButton.foreground
                                        anchors.verticalCenter: parent.verticalCenter
                                    }
                                }
                            }
                            background: Rectangle {
                                objectName: "dialCallBackground"
                                radius: Theme.radiusSmall
                                color: view.canCall ? Theme.accent : Theme.dialCallDisabledFill
                                border.color: Theme.dialCallOutline
                                border.width: 1
                            }
                            onClicked: view.call()
                        }
                    }
                }
            }

            ColumnLayout {
                Layout.alignment: Qt.AlignTop
                Layout.fillWidth: true
                Layout.fillHeight: true
                spacing: Theme.dialColumnSpacing

                MacAudioSelectors {
                    Layout.fillWidth: true
                    Layout.fillHeight: false
                    devices: view.store.isUITesting ? AudioDevices.fixture : AudioDevices.shared
                    vertical: true
                }

                ScrollView {
                    id: scroller

                    objectName: "dialLists"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    contentWidth: availableWidth
                    ScrollBar.vertical.policy: ScrollBar.AlwaysOff
                    ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

                    ColumnLayout {
                        width: scroller.availableWidth
                        spacing: Theme.dialListsSpacing

                        // The notice, the first case that applies.
                        ColumnLayout {
                            objectName: "dialNotice"
                            visible: view.notice !== 0
                            Layout.fillWidth: true
                            spacing: Theme.dialNoticeSpacing

                            RowLayout {
                                Layout.fillWidth: true
                                spacing: Theme.spacingSmall

                                SymbolIcon {
                                    Layout.alignment: Qt.AlignTop
                                    name: view.notice === 1 ? "phone.down" : "exclamationmark.circle"
                                    size: Theme.footnote
                                    color: noticeText.color
                                }
                                Label {
                                    id: noticeText

                                    objectName: "dialNoticeText"
                                    Layout.fillWidth: true
                                    text: view.notice === 1 ? "Estás offline neste Mac. Altera a disponibilidade no Perfil para receber chamadas."
                                        : view.notice === 2 ? "A sessão está iniciada. Para receber chamadas, pede ao administrador que ative a tua extensão na app Velmora."
                                        : view.phone.error
                                    textFormat: Text.PlainText
                                    wrapMode: Text.Wrap
                                    font.pixelSize: Theme.footnote
                                    color: view.notice === 1 ? Theme.secondaryText : Theme.orange
                                }
                            }
                            Button {
                                objectName: "dialRecheck"
                                visible: view.notice === 2
                                text: "Voltar a verificar"
                                Layout.minimumHeight: Theme.controlHeight
                                onClicked: view.reconnect()
                            }
                            Button {
                                objectName: "dialReconnect"
                                visible: view.notice === 3 && view.phone.registration !== "registered"
                                text: "Voltar a ligar"
                                Layout.minimumHeight: Theme.controlHeight
                                onClicked: view.reconnect()
                            }
                        }

                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: Theme.dialSectionSpacing

                            SectionHeader {
                                title: "Recentes"
                                buttonName: "dialShowHistory"
                                onOpen: view.openHistory()
                            }
                            Label {
                                objectName: "dialRecentsEmpty"
                                visible: view.store.history.length === 0
                                topPadding: Theme.dialEmptyPaddingV
                                bottomPadding: Theme.dialEmptyPaddingV
                                text: "As tuas chamadas aparecem aqui."
                                font.pixelSize: Theme.footnote
                                color: Theme.secondaryText
                            }
                            Repeater {
                                model: view.recentCount

                                ColumnLayout {
                                    id: recent

                                    required property int index
                                    // The entry, while the list still holds it.
                                    readonly property var entry: view.store.history[index] ?? ({})
                                    readonly property string number: entry.number ?? ""
                                    readonly property string title: view.recentTitle(number)

                                    Layout.fillWidth: true
                                    spacing: 0

                                    AbstractButton {
                                        objectName: "dialRecent" + recent.index
                                        Layout.fillWidth: true
                                        Layout.minimumHeight: Theme.dialRecentMinHeight
                                        enabled: recent.number.length > 0
                                        topPadding: Theme.dialRecentPaddingV
                                        bottomPadding: Theme.dialRecentPaddingV
                                        Accessible.name: recent.title
                                        background: Item {}
                                        contentItem: RowLayout {
                                            spacing: Theme.dialRowSpacing

                                            SymbolIcon {
                                                objectName: "dialRecentIcon" + recent.index
                                                Layout.preferredWidth: Theme.dialRecentIconWidth
                                                name: recent.entry.direction === "out" ? "arrow.up.right" : "arrow.down.left"
                                                size: Theme.dialRecentIconFont
                                                color: recent.entry.isMissed === true ? Theme.orange : Theme.dialRecentIcon
                                                horizontalAlignment: Text.AlignHCenter
                                            }
                                            ColumnLayout {
                                                Layout.fillWidth: true
                                                spacing: Theme.dialRecentLineSpacing

                                                Label {
                                                    objectName: "dialRecentTitle" + recent.index
                                                    Layout.fillWidth: true
                                                    text: recent.title
                                                    textFormat: Text.PlainText
                                                    elide: Text.ElideRight
                                                    maximumLineCount: 1
                                                    font.pixelSize: Theme.dialSectionTitleFont
                                                    font.weight: Theme.medium
                                                    color: Theme.dialRecentTitle
                                                }
                                                Label {
                                                    objectName: "dialRecentOutcome" + recent.index
                                                    Layout.fillWidth: true
                                                    text: recent.entry.outcomeLabel ?? ""
                                                    textFormat: Text.PlainText
                                                    elide: Text.ElideRight
                                                    maximumLineCount: 1
                                                    font.pixelSize: Theme.footnote
                                                    color: Theme.secondaryText
                                                }
                                            }
                                        }
                                        onClicked: view.pick(recent.number)
                                    }
                                    Rectangle {
                                        Layout.fillWidth: true
                                        Layout.preferredHeight: 1
                                        color: Theme.hairline
                                    }
                                }
                            }
                        }

                        ColumnLayout {
                            Layout.fillWidth: true
                            Layout.bottomMargin: Theme.dialListsBottom
                            spacing: Theme.dialSectionSpacing

                            SectionHeader {
                                title: "Favoritos"
                                buttonName: "dialShowPeople"
                                onOpen: view.openPeople()
                            }
                            AbstractButton {
                                objectName: "dialFindPerson"
                                visible: view.favoriteCount === 0
                                Layout.minimumHeight: Theme.controlHeight
                                Accessible.name: "Encontrar uma pessoa"
                                background: Item {}
                                contentItem: RowLayout {
                                    spacing: Theme.spacingSmall

                                    SymbolIcon {
                                        name: "person.crop.circle.badge.magnifyingglass"
                                        size: Theme.dialSectionTitleFont
                                        color: Theme.dialFindPerson
                                    }
                                    Label {
                                        text: "Encontrar uma pessoa"
                                        font.pixelSize: Theme.dialSectionTitleFont
                                        color: Theme.dialFindPerson
                                    }
                                }
                                onClicked: view.openPeople()
                            }
                            Repeater {
                                model: view.favoriteCount

                                AbstractButton {
                                    id: favorite

                                    required property int index
                                    // The contact, while the list still holds it.
                                    readonly property var entry: view.store.favoriteContacts[index] ?? ({})
                                    readonly property string name: entry.name ?? ""

                                    objectName: "dialFavorite" + index
                                    Layout.fillWidth: true
                                    Layout.minimumHeight: Theme.dialFavoriteMinHeight
                                    Accessible.name: name
                                    background: Item {}
                                    contentItem: RowLayout {
                                        spacing: Theme.dialRowSpacing

                                        Avatar {
                                            name: favorite.name
                                            size: Theme.dialFavoriteAvatar
                                        }
                                        Label {
                                            objectName: "dialFavoriteName" + favorite.index
                                            Layout.fillWidth: true
                                            text: favorite.name
                                            textFormat: Text.PlainText
                                            elide: Text.ElideRight
                                            maximumLineCount: 1
                                            font.pixelSize: Theme.dialSectionTitleFont
                                            color: Theme.dialFavoriteName
                                        }
                                    }
                                    onClicked: view.pick(entry.number ?? "")
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
