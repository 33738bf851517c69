import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Ui

// The in-call screen: who the other party is, the call's state and running time, the audio
// selectors, the four call controls, the keypad and notes panels, the consult transfer and the
// bar that answers, declines or ends the call. Always dark. Every action changes the view's own
// state or starts one operation of the store or the phone, which publish the outcome.
Rectangle {
    id: root

    required property AppStore store
    required property NativePhone phone

    // ---- The view's state: fresh for each presentation.
    // The keypad panel is open.
    property bool keypad: false
    // The keys sent from the keypad panel, in order.
    property string dtmf: ""
    // The transfer directory sheet is presented.
    property bool transferSheet: false
    // The caller-context panel is open.
    property bool notesExpanded: false

    // Always dark: the dark roles, handed to the shared pieces it shows.
    readonly property ThemeRoles theme: Theme.darkRoles

    // ---- The shown call and what follows from it.
    readonly property var call: root.phone.currentCall
    readonly property bool hasCall: root.call.id !== undefined
    readonly property string callId: root.hasCall ? root.call.id : ""
    readonly property string remoteNumber: !root.hasCall ? "" : (root.call.direction === "incoming" ? root.call.from : root.call.to)
    readonly property string directoryName: {
        const directory = root.store.directory;  // the names follow the directory
        return directory !== undefined ? root.store.displayName(root.remoteNumber) : "";
    }
    readonly property string callerName: {
        const names = [root.store.contacts, root.store.tags];  // and the contacts and tags
        return names.length > 0 ? root.callerNameFor(root.remoteNumber, root.directoryName) : "";
    }
    readonly property bool showsNumberLine: root.remoteNumber.length > 0 && root.directoryName.length === 0
        && root.callerName !== root.remoteNumber
    readonly property bool activeOrHeld: root.hasCall && (root.call.state === "active" || root.call.state === "held")
    readonly property bool unansweredIncoming: root.hasCall && root.call.state === "incoming" && !root.call.answerRequested
    readonly property bool held: root.hasCall && root.call.state === "held"
    readonly property bool remoteOnlyHold: root.hasCall && root.call.remotelyHeld && !root.call.locallyHeld
    readonly property bool mediaReady: root.hasCall && root.call.holdMediaReady

    readonly property var contexts: root.store.callContexts
    readonly property var contextErrors: root.store.callContextErrors
    readonly property var context: root.hasCall ? root.contexts[root.callId] : undefined
    readonly property bool contextAvailable: root.context !== undefined
        && ((root.context.recentNotes !== undefined && root.context.recentNotes.length > 0)
            || (root.context.profile !== undefined && root.context.profile.description !== undefined
                && root.context.profile.description.length > 0))
    readonly property string contextError: root.hasCall && root.contextErrors[root.callId] !== undefined ? root.contextErrors[root.callId] : ""
    readonly property bool contextFailed: root.contextError.length > 0

    readonly property var consultation: root.phone.consultation
    readonly property bool hasConsultation: root.consultation.call !== undefined
    readonly property bool originalPresent: root.hasConsultation && root.phone.callCount >= 0 && root.phone.hasCall(root.consultation.original)
    readonly property bool consultationPresent: root.hasConsultation && root.phone.callCount >= 0 && root.phone.hasCall(root.consultation.call)
    readonly property bool submitted: root.hasConsultation && root.consultation.submitted === true
    readonly property string consultationBanner: !root.hasConsultation ? ""
        : !root.originalPresent ? "A chamada original terminou."
        : root.consultationPresent ? "Chamada original em espera"
        : "A consulta terminou. A chamada original está em espera."

    readonly property var mutingCalls: root.phone.mutingCalls
    readonly property var endingCalls: root.phone.endingCalls
    readonly property bool ending: root.hasCall && root.endingCalls.indexOf(root.callId) >= 0
    readonly property bool muting: root.hasCall && (root.mutingCalls.indexOf(root.callId) >= 0 || root.ending)
    readonly property bool keypadEnabled: !root.phone.busy && root.activeOrHeld
    // Layout A: an unanswered incoming call with the notes open.
    readonly property bool narrowLayout: root.unansweredIncoming && root.notesExpanded
    readonly property bool panelOpen: root.keypad || root.notesExpanded

    // The running time's ticks while the call is active or held.
    property int tick: 0
    readonly property string durationText: root.tick >= 0 && root.activeOrHeld ? root.phone.durationText(root.callId) : ""

    // The title of a call with this remote number; `directoryName` is its directory name.
    function callerNameFor(number: string, directoryName: string): string {
        if (number.trim().length === 0)
            return "Número privado";
        if (directoryName.length > 0)
            return directoryName;
        const contact = root.store.contactName(number);
        return contact.name !== undefined ? contact.name : number;
    }

    // The keypad tile and the notes button: opening either panel closes the other.
    function toggleKeypad() {
        root.keypad = !root.keypad;
        if (root.keypad)
            root.notesExpanded = false;
    }
    function toggleNotes() {
        root.notesExpanded = !root.notesExpanded;
        if (root.notesExpanded)
            root.keypad = false;
    }

    // A key of the keypad panel: sent to the shown call; it joins `dtmf` once the phone took it.
    function pressKey(key: string) {
        const view = root;
        root.phone.startSend("dtmf", root.callId, key).then(function (accepted) {
            if (accepted === true)
                view.dtmf += key;
        });
    }

    function toggleMute() {
        root.phone.startPerform("mute", root.callId, !root.call.muted);
    }
    function toggleHold() {
        if (root.held)
            root.phone.startResume(root.callId);
        else
            root.phone.startSend("hold", root.callId, true);
    }

    objectName: "activeCallView"
    color: Theme.inCallBackground
    implicitWidth: Theme.inCallSheetMinimumWidth
    implicitHeight: Theme.inCallSheetMinimumHeight
    // Always dark: the dark palette here, the screen's own roles over it below.
    palette: Theme.darkPalette

    // ---- Pieces
    // One control tile: a symbol (or the detail text in its place) over the title.
    component ControlTile: AbstractButton {
        id: tile

        property string symbol
        property bool active: false
        property string detail: ""
        property string value: ""
        property string tip: tile.text
        readonly property color ink: tile.active ? Theme.accent : Qt.rgba(1, 1, 1, Theme.tileInkOpacity)

        Layout.fillWidth: true
        Layout.preferredHeight: Theme.tileHeight
        implicitHeight: Theme.tileHeight
        padding: 0
        focusPolicy: Qt.NoFocus
        opacity: tile.enabled ? (tile.down ? Theme.pressedOpacity : 1) : Theme.disabledTextOpacity
        Accessible.role: Accessible.Button
        Accessible.name: tile.text
        Accessible.description: tile.value
        ToolTip.text: tile.tip
        ToolTip.visible: tile.hovered
        ToolTip.delay: Theme.toolTipDelay

        background: Rectangle {
            radius: Theme.tileRadius
            color: tile.active ? Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, Theme.tileActiveFillOpacity)
                : Qt.rgba(1, 1, 1, Theme.tileFillOpacity)
            border.width: 1
            border.color: tile.active ? Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, Theme.tileActiveOutlineOpacity)
                : Theme.inCallHairline
        }
        contentItem: Item {
            Column {
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                spacing: Theme.tileSpacing

                Item {
                    width: parent.width
                    height: Theme.tileSlotHeight

                    Text {
                        objectName: tile.objectName + "Detail"
                        visible: tile.detail.length > 0
                        anchors.fill: parent
                        anchors.leftMargin: Theme.tileDetailPadding
                        anchors.rightMargin: Theme.tileDetailPadding
                        text: tile.detail
                        textFormat: Text.PlainText
                        elide: Text.ElideLeft
                        maximumLineCount: 1
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                        font.pixelSize: Theme.tileDetailFont
                        font.weight: Theme.medium
                        font.family: "monospace"
                        color: tile.ink
                    }
                    SymbolIcon {
                        visible: tile.detail.length === 0
                        anchors.centerIn: parent
                        name: tile.symbol
                        size: Theme.tileSymbolFont
                        color: tile.ink
                    }
                }
                Text {
                    width: parent.width
                    text: tile.text
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    horizontalAlignment: Text.AlignHCenter
                    font.pixelSize: Theme.tileTitleFont
                    font.weight: Theme.medium
                    color: tile.ink
                }
            }
        }
    }

    // One button of the bottom bar: the label (and a symbol) on a rounded fill.
    component BarButton: AbstractButton {
        id: barButton

        property string symbol: ""
        property color fill: Theme.accent
        property color ink: Theme.black
        property string tip: ""

        implicitHeight: Theme.inCallBarButtonHeight
        Layout.preferredHeight: Theme.inCallBarButtonHeight
        Layout.minimumWidth: barButton.implicitWidth
        padding: 0
        font.pixelSize: Theme.inCallButtonFont
        font.weight: Theme.semibold
        opacity: barButton.enabled ? (barButton.down ? Theme.pressedOpacity : 1) : Theme.disabledTextOpacity
        Accessible.role: Accessible.Button
        Accessible.name: barButton.text
        ToolTip.text: barButton.tip
        ToolTip.visible: barButton.hovered && barButton.tip.length > 0
        ToolTip.delay: Theme.toolTipDelay

        background: Rectangle {
            radius: Theme.inCallBarButtonRadius
            color: barButton.fill
        }
        contentItem: RowLayout {
            spacing: Theme.spacingSmall

            Item {
                Layout.fillWidth: true
            }
            SymbolIcon {
                visible: barButton.symbol.length > 0
                name: barButton.symbol
                size: Theme.inCallButtonFont
                color: barButton.ink
            }
            Text {
                text: barButton.text
                textFormat: Text.PlainText
                font: barButton.font
                color: barButton.ink
            }
            Item {
                Layout.fillWidth: true
            }
        }
    }

    // A text button of the toolbar (system font 18, at least 48 high).
    component ToolbarTextButton: AbstractButton {
        id: toolButton

        property string symbol: ""

        implicitHeight: Math.max(Theme.inCallButtonMinHeight, implicitContentHeight)
        implicitWidth: implicitContentWidth + leftPadding + rightPadding
        padding: Theme.spacingSmall
        font.pixelSize: Theme.inCallButtonFont
        opacity: toolButton.down ? Theme.pressedOpacity : 1
        Accessible.role: Accessible.Button
        Accessible.name: toolButton.text

        contentItem: RowLayout {
            spacing: Theme.spacingSmall / 2

            SymbolIcon {
                visible: toolButton.symbol.length > 0
                name: toolButton.symbol
                size: Theme.inCallButtonFont
                color: Theme.accent
            }
            Text {
                text: toolButton.text
                textFormat: Text.PlainText
                font: toolButton.font
                color: Theme.accent
            }
        }
    }

    // An error message in orange (the phone's).
    component ErrorText: Text {
        property string message
        visible: text.length > 0
        Layout.fillWidth: true
        text: message
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pixelSize: Theme.inCallFont
        color: Theme.inCallOrange
    }

    // ---- The running time's clock: only while the call is active or held.
    Timer {
        objectName: "inCallTimer"
        interval: Theme.inCallTickMs
        repeat: true
        running: root.activeOrHeld
        onTriggered: root.tick++
    }

    // ---- The caller context of the shown call (and its tenant).
    NumberContextTask {
        objectName: "numberContextTask"
        store: root.store
        callId: root.callId
        tenantSlug: root.store.tenantSlug
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        palette.highlight: Theme.accent
        palette.window: Theme.inCallBackground
        palette.windowText: Theme.inCallText
        palette.base: Theme.inCallCard
        palette.text: Theme.inCallText
        palette.button: Theme.inCallCard
        palette.buttonText: Theme.inCallText

        // ---- The toolbar
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: Theme.spacingSmall
            Layout.rightMargin: Theme.spacingSmall
            spacing: Theme.spacing

            ToolbarTextButton {
                objectName: "macMinimize"
                text: "Minimizar"
                symbol: "chevron.down"
                onClicked: root.phone.expanded = false
            }
            Item {
                Layout.fillWidth: true
            }
            ToolbarTextButton {
                objectName: "macCallNotes"
                visible: root.hasCall && (root.contextAvailable || root.contextFailed)
                text: root.notesExpanded ? "Fechar notas" : "Notas"
                Accessible.description: root.notesExpanded ? "Abertas" : "Fechadas"
                onClicked: root.toggleNotes()
            }
        }

        // ---- The call content
        ColumnLayout {
            objectName: "callContent"
            visible: root.hasCall
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.leftMargin: Theme.inCallPaddingH
            Layout.rightMargin: Theme.inCallPaddingH
            Layout.topMargin: Theme.inCallPaddingTop
            Layout.bottomMargin: Theme.inCallPaddingBottom
            spacing: Theme.inCallSpacing

            // The header: avatar, caller and number; status, time and the testing mark.
            RowLayout {
                Layout.fillWidth: true
                Layout.fillHeight: false
                Layout.minimumHeight: Theme.inCallHeaderMinHeight
                spacing: Theme.inCallHeaderSpacing

                Avatar {
                    name: root.callerName
                    size: Theme.inCallAvatarSize
                    Layout.alignment: Qt.AlignVCenter

                    Rectangle {
                        anchors.fill: parent
                        radius: width / 2
                        color: "transparent"
                        border.width: 1
                        border.color: Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, Theme.inCallAvatarRingOpacity)
                    }
                }
                ColumnLayout {
                    Layout.alignment: Qt.AlignVCenter
                    Layout.fillWidth: true
                    spacing: Theme.inCallLineSpacing

                    Text {
                        objectName: "callerName"
                        Layout.fillWidth: true
                        text: root.callerName
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        elide: Text.ElideRight
                        maximumLineCount: 2
                        font.pixelSize: Theme.inCallTitleFont
                        font.weight: Theme.semibold
                        color: Theme.inCallText
                    }
                    Text {
                        id: numberLine
                        objectName: "callerNumber"
                        visible: root.showsNumberLine
                        Layout.fillWidth: true
                        text: root.remoteNumber
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        font.pixelSize: Theme.inCallNumberFont
                        color: Theme.inCallSecondaryText
                        ToolTip.text: root.remoteNumber
                        ToolTip.visible: numberHover.hovered
                        ToolTip.delay: Theme.toolTipDelay

                        HoverHandler {
                            id: numberHover
                        }
                    }
                }
                Item {
                    Layout.minimumWidth: Theme.inCallHeaderGap
                }
                ColumnLayout {
                    Layout.alignment: Qt.AlignVCenter
                    spacing: Theme.inCallLineSpacing

                    Text {
                        objectName: "callStatus"
                        Layout.alignment: Qt.AlignRight
                        text: root.hasCall ? root.call.statusText : ""
                        textFormat: Text.PlainText
                        font.pixelSize: Theme.inCallFont
                        font.weight: Theme.medium
                        color: Theme.accent
                    }
                    Text {
                        objectName: "callDuration"
                        visible: root.activeOrHeld
                        Layout.alignment: Qt.AlignRight
                        text: root.durationText
                        textFormat: Text.PlainText
                        font.pixelSize: Theme.inCallTimerFont
                        font.weight: Theme.medium
                        font.family: "monospace"
                        color: Theme.inCallText
                    }
                    Text {
                        objectName: "callSimulation"
                        visible: root.store.isUITesting
                        Layout.alignment: Qt.AlignRight
                        text: "Simulação"
                        textFormat: Text.PlainText
                        font.pixelSize: Theme.inCallFont
                        color: Theme.inCallOrange
                    }
                }
            }

            MacAudioSelectors {
                objectName: "callAudioSelectors"
                Layout.fillWidth: true
                Layout.fillHeight: false
                devices: root.store.isUITesting ? AudioDevices.fixture : AudioDevices.shared
                vertical: false
                theme: root.theme
            }

            // The body: layout A (one column of at most 600) or B (main column and side panel).
            RowLayout {
                objectName: "callBody"
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.topMargin: Theme.inCallBodyTop
                spacing: Theme.inCallBodySpacing

                // ---- The main column
                ColumnLayout {
                    objectName: "callMainColumn"
                    visible: !root.narrowLayout
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    Layout.alignment: Qt.AlignTop
                    spacing: Theme.inCallColumnSpacing

                    RowLayout {
                        objectName: "callControls"
                        visible: !root.unansweredIncoming
                        Layout.alignment: Qt.AlignHCenter
                        Layout.maximumWidth: Theme.inCallControlRowWidth
                        Layout.preferredWidth: Theme.inCallControlRowWidth
                        spacing: Theme.inCallControlSpacing

                        ControlTile {
                            objectName: "muteTile"
                            readonly property bool muted: root.hasCall && root.call.muted === true
                            text: muted ? "Ativar som" : "Silenciar"
                            symbol: muted ? "mic.slash.fill" : "mic.fill"
                            active: muted
                            value: muted ? "Ativo" : ""
                            enabled: root.hasCall && !root.muting
                            onClicked: root.toggleMute()
                        }
                        ControlTile {
                            objectName: "holdTile"
                            text: root.remoteOnlyHold ? "Em espera" : (root.held ? "Retomar" : "Espera")
                            symbol: root.held ? "play.fill" : "pause.fill"
                            active: root.held
                            value: root.held ? "Ativo" : ""
                            enabled: !root.phone.busy && root.activeOrHeld && root.mediaReady && !root.remoteOnlyHold
                            onClicked: root.toggleHold()
                        }
                        ControlTile {
                            objectName: "keypadTile"
                            text: "Teclado"
                            symbol: "circle.grid.3x3.fill"
                            active: root.keypad
                            detail: root.dtmf
                            value: root.dtmf.length > 0 ? root.dtmf : (root.keypad ? "Ativo" : "")
                            tip: root.dtmf.length > 0 ? "Dígitos enviados: " + root.dtmf : "Teclado"
                            enabled: root.keypadEnabled
                            onClicked: root.toggleKeypad()
                        }
                        ControlTile {
                            objectName: "transferTile"
                            text: "Transferir"
                            symbol: "arrow.triangle.branch"
                            enabled: !root.phone.busy && !root.hasConsultation && root.activeOrHeld && root.mediaReady
                            onClicked: root.transferSheet = true
                        }
                    }

                    ScrollView {
                        objectName: "callScroll"
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        contentWidth: availableWidth
                        ScrollBar.vertical.policy: ScrollBar.AlwaysOff
                        ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

                        ColumnLayout {
                            width: parent.width
                            spacing: Theme.spacing

                            ErrorText {
                                objectName: "callError"
                                message: root.phone.error
                            }
                            RowLayout {
                                objectName: "callPreparing"
                                visible: root.phone.busy && !root.hasConsultation
                                spacing: Theme.spacingSmall

                                BusyIndicator {
                                    running: parent.visible
                                    Layout.preferredWidth: Theme.title2
                                    Layout.preferredHeight: Theme.title2
                                }
                                Text {
                                    text: "A preparar chamada…"
                                    textFormat: Text.PlainText
                                    font.pixelSize: Theme.inCallFont
                                    color: Theme.inCallText
                                }
                            }
                            ColumnLayout {
                                objectName: "consultationBlock"
                                visible: root.hasConsultation
                                Layout.fillWidth: true
                                spacing: Theme.inCallBlockSpacing

                                Text {
                                    objectName: "consultationBanner"
                                    Layout.fillWidth: true
                                    text: root.consultationBanner
                                    textFormat: Text.PlainText
                                    wrapMode: Text.Wrap
                                    font.pixelSize: Theme.inCallFont
                                    color: Theme.inCallSecondaryText
                                }
                                RowLayout {
                                    objectName: "transferConfirming"
                                    visible: root.submitted
                                    spacing: Theme.spacingSmall

                                    BusyIndicator {
                                        running: parent.visible
                                        Layout.preferredWidth: Theme.title2
                                        Layout.preferredHeight: Theme.title2
                                    }
                                    Text {
                                        text: "A confirmar transferência…"
                                        textFormat: Text.PlainText
                                        font.pixelSize: Theme.inCallFont
                                        color: Theme.inCallText
                                    }
                                }
                            }
                        }
                    }
                }

                Rectangle {
                    objectName: "callPanelDivider"
                    visible: !root.narrowLayout && root.panelOpen
                    Layout.fillHeight: true
                    Layout.preferredWidth: Theme.hairlineWidth
                    color: Theme.inCallHairline
                }

                // ---- The side panel (layout B) or the one column (layout A)
                ColumnLayout {
                    objectName: root.narrowLayout ? "callNarrowColumn" : "callSidePanel"
                    visible: root.narrowLayout || root.panelOpen
                    Layout.fillHeight: true
                    Layout.alignment: Qt.AlignTop | Qt.AlignLeft
                    Layout.fillWidth: root.narrowLayout
                    Layout.maximumWidth: root.narrowLayout ? Theme.inCallNarrowColumn : Theme.inCallSidePanelWidth
                    Layout.preferredWidth: root.narrowLayout ? Theme.inCallNarrowColumn : Theme.inCallSidePanelWidth
                    spacing: Theme.spacing

                    ErrorText {
                        objectName: "callNarrowError"
                        message: root.narrowLayout ? root.phone.error : ""
                    }

                    // The keypad panel.
                    ColumnLayout {
                        objectName: "keypadPanel"
                        visible: root.keypad
                        Layout.fillWidth: true
                        spacing: Theme.inCallPanelSpacing

                        MacNumberKeypad {
                            objectName: "callKeypad"
                            Layout.fillWidth: true
                            keyHeight: Theme.inCallKeyHeight
                            theme: root.theme
                            enabled: root.keypadEnabled
                            onDigit: text => root.pressKey(text)
                        }
                    }

                    // The notes panel.
                    ColumnLayout {
                        objectName: "notesPanel"
                        visible: !root.keypad
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        spacing: Theme.spacing

                        Text {
                            text: "Notas"
                            textFormat: Text.PlainText
                            font.pixelSize: Theme.inCallNotesTitleFont
                            font.weight: Theme.semibold
                            color: Theme.inCallText
                        }
                        ScrollView {
                            Layout.fillWidth: true
                            Layout.fillHeight: true
                            contentWidth: availableWidth

                            ColumnLayout {
                                width: parent.width
                                spacing: Theme.spacing

                                Loader {
                                    id: contextCard
                                    objectName: "notesCard"
                                    Layout.fillWidth: true
                                    visible: root.contextAvailable
                                }
                                Text {
                                    objectName: "notesError"
                                    visible: !root.contextAvailable && root.contextFailed
                                    Layout.fillWidth: true
                                    text: root.contextError
                                    textFormat: Text.PlainText
                                    wrapMode: Text.Wrap
                                    font.pixelSize: Theme.inCallFont
                                    color: Theme.inCallSecondaryText
                                }
                                Button {
                                    objectName: "notesRetry"
                                    visible: !root.contextAvailable && root.contextFailed
                                    text: "Tentar novamente"
                                    Layout.minimumHeight: Theme.inCallButtonMinHeight
                                    onClicked: root.store.startLoadNumberContext(root.callId)
                                }
                            }
                        }
                    }

                    Item {
                        visible: root.keypad
                        Layout.fillHeight: true
                    }
                }
            }
        }

        // ---- The bottom bar
        Rectangle {
            objectName: "callBottomBar"
            visible: root.hasCall
            Layout.fillWidth: true
            implicitHeight: bar.implicitHeight + 2 * Theme.inCallBarPaddingV
            color: Theme.inCallBackground

            RowLayout {
                id: bar
                anchors.fill: parent
                anchors.leftMargin: Theme.inCallPaddingH
                anchors.rightMargin: Theme.inCallPaddingH
                anchors.topMargin: Theme.inCallBarPaddingV
                anchors.bottomMargin: Theme.inCallBarPaddingV
                spacing: Theme.inCallBarSpacing

                BarButton {
                    objectName: "macCompleteTransfer"
                    visible: root.hasConsultation
                    Layout.fillWidth: true
                    text: "Concluir transferência"
                    enabled: !root.submitted && root.phone.canCompleteTransfer && !root.phone.busy
                    onClicked: root.phone.startCompleteTransfer()
                }
                BarButton {
                    objectName: "macCancelTransfer"
                    visible: root.hasConsultation
                    Layout.fillWidth: true
                    text: root.originalPresent ? "Retomar chamada" : "Terminar consulta"
                    tip: root.originalPresent ? "Cancelar a consulta e retomar a chamada original" : "Terminar a consulta"
                    font.weight: Theme.medium
                    fill: Theme.inCallCard
                    ink: Theme.white
                    enabled: !root.submitted && !root.phone.busy
                    onClicked: root.phone.startCancelConsultation()
                }
                Item {
                    visible: !root.hasConsultation
                    Layout.fillWidth: true
                }
                BarButton {
                    objectName: "callAnswer"
                    visible: root.unansweredIncoming
                    Layout.preferredWidth: Theme.inCallBarButtonWidth
                    text: "Atender chamada"
                    symbol: "phone.fill"
                    enabled: !root.phone.busy
                    onClicked: root.phone.startSend("answer", root.callId)
                }
                BarButton {
                    objectName: "callEnd"
                    Layout.preferredWidth: Theme.inCallBarButtonWidth
                    text: root.hasCall && root.call.state === "incoming" ? "Recusar chamada" : "Desligar"
                    symbol: "phone.down.fill"
                    fill: Qt.rgba(Theme.inCallRed.r, Theme.inCallRed.g, Theme.inCallRed.b, Theme.inCallEndOpacity)
                    ink: Theme.white
                    enabled: !root.ending
                    onClicked: root.phone.startPerform("end", root.callId)
                }
                Item {
                    visible: !root.hasConsultation
                    Layout.fillWidth: true
                }
            }
        }
    }

    // ---- The caller-context card: made afresh for each call.
    Binding {
        target: contextCard.item
        property: "context"
        value: root.context
        when: contextCard.item !== null
    }
    onCallIdChanged: root.showContextCard()
    onContextAvailableChanged: root.showContextCard()

    // Loads the card for the shown call while its context is available.
    function showContextCard() {
        if (root.contextAvailable)
            contextCard.setSource("CallerContextCard.qml", {"context": root.context, "theme": root.theme});
        else
            contextCard.source = "";
    }

    // ---- The transfer directory sheet
    Popup {
        id: transferPopup
        objectName: "transferSheet"
        parent: Overlay.overlay
        anchors.centerIn: Overlay.overlay
        modal: true
        padding: 0
        width: Theme.transferDirectoryMinimumWidth
        height: Theme.transferDirectoryMinimumHeight
        palette: Theme.darkPalette
        onOpened: transferContent.setSource("InternalTransferDirectoryView.qml", {"store": root.store, "phone": root.phone})
        onClosed: {
            transferContent.source = "";
            root.transferSheet = false;
            root.store.closeTransferDirectory();
        }

        background: Rectangle {
            color: Theme.inCallBackground
            radius: Theme.radiusLarge
            border.width: 1
            border.color: Theme.inCallHairline
        }

        Loader {
            id: transferContent
            objectName: "transferSheetContent"
            anchors.fill: parent
        }
    }
    Connections {
        target: transferContent.item
        ignoreUnknownSignals: true
        function onClose() {
            transferPopup.close();
        }
    }
    onTransferSheetChanged: {
        if (root.transferSheet)
            transferPopup.open();
        else
            transferPopup.close();
    }

    Component.onCompleted: root.showContextCard()
    // Leaving with the sheet still presented dismisses it too.
    Component.onDestruction: {
        if (transferPopup.visible)
            root.store.closeTransferDirectory();
    }
}
