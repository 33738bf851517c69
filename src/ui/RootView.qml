import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Ui

// The content of the main window: the view of the store's phase, the banners above the signed-in
// desktop window, the in-call and call-note sheets, the launch restore, the 30 s service tick,
// the scene-phase reactions and the deep links.
Rectangle {
    id: root

    required property AppStore store
    required property NativePhone phone
    // The desktop window's selected tab (0 dial, 1 calls, 2 people, 3 profile) and dial field.
    property int tab: 0
    property string digits: ""
    // The service tick's clock (RootServices.now()) at the last tick; the view's creation first.
    property double lastServiceTick: 0

    // The draft the call-note sheet shows: the selected one, only when signed in with no call and
    // the in-call sheet closed; "" for none.
    readonly property string callNoteValue: root.store.phaseName === "signedIn" && root.phone.callCount === 0
        && !root.phone.expanded ? root.store.selectedCallNoteId : ""
    readonly property string phaseName: root.store.phaseName
    readonly property var currentCall: root.phone.currentCall
    readonly property bool hasCurrentCall: root.currentCall.id !== undefined
    readonly property string peer: !root.hasCurrentCall ? ""
        : (root.currentCall.direction === "incoming" ? root.currentCall.from : root.currentCall.to)

    // Each service tick, after it started its work.
    signal serviceTicked(bool full)

    objectName: "rootView"
    color: Theme.windowBackgroundColor

    // Opens a deep link of the application; anything else is ignored.
    function openLink(url) {
        const link = DeepLinks.parse(url);
        if (link.tab === undefined)
            return;
        root.tab = link.tab;
        if (link.number !== undefined)
            root.digits = link.number;
        if (link.callId !== undefined && root.phone.hasCall(link.callId))
            root.phone.expanded = true;
    }

    // The name shown for a number: the directory's, a contact's or tag's, else the number.
    function nameFor(number) {
        const directoryName = root.store.displayName(number);
        if (directoryName.length > 0)
            return directoryName;
        const contact = root.store.contactName(number);
        return contact.name !== undefined ? contact.name : number;
    }

    // One firing of the service tick: full after a gap of more than 65 s without calls.
    function serviceTick() {
        const now = RootServices.now();
        const full = root.phone.callCount === 0 && now - root.lastServiceTick > 65000;
        root.lastServiceTick = now;
        if (!root.store.isUITesting)
            RootServices.refreshPolicy(false);
        if (full)
            root.store.startActivate(true);
        else
            root.store.startLightTick();
        root.serviceTicked(full);
    }

    // Every change of the scene phase (the application state).
    function scenePhaseChanged(state) {
        root.store.setForeground(true);
        const active = state === Qt.ApplicationActive;
        if (!root.store.isUITesting) {
            RootServices.recordLifecycle(active ? "foreground" : (state === Qt.ApplicationInactive ? "inactive" : "background"));
            if (active)
                RootServices.expireStaleRingingCalls();
        }
        if (active) {
            root.phone.refresh();
            root.store.startActivate(false);
        }
    }

    // Loads the view of the current phase.
    function showPhase() {
        switch (root.phaseName) {
        case "loading":
            content.setSource("LaunchView.qml", {});
            desktop.source = "";
            break;
        case "signedOut":
            content.setSource("LoginView.qml", {"store": root.store});
            desktop.source = "";
            break;
        case "signedIn":
            content.source = "";
            desktop.setSource("MacDesktopView.qml", {"store": root.store, "phone": root.phone, "tab": root.tab, "digits": root.digits});
            break;
        default:
            content.source = "";
            desktop.source = "";
        }
    }

    // ---- Signed in: the banners, then the desktop window.
    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        visible: root.phaseName === "signedIn"

        Rectangle {
            objectName: "testingBanner"
            Layout.fillWidth: true
            visible: root.store.isUITesting
            implicitHeight: testingText.implicitHeight + 2 * Theme.testingBannerPadding
            color: Qt.rgba(Theme.orange.r, Theme.orange.g, Theme.orange.b, Theme.testingBannerOpacity)
            Accessible.name: testingText.text

            Text {
                id: testingText
                anchors.centerIn: parent
                text: "Ambiente de testes · sem chamadas reais"
                textFormat: Text.PlainText
                font.pixelSize: Theme.testingBannerFont
                color: Theme.text
            }
        }

        Rectangle {
            objectName: "offlineBanner"
            Layout.fillWidth: true
            visible: !root.store.online
            implicitHeight: offlineRow.implicitHeight + 2 * Theme.offlineBannerPadding
            color: Qt.rgba(Theme.orange.r, Theme.orange.g, Theme.orange.b, Theme.offlineBannerOpacity)

            Row {
                id: offlineRow
                anchors.centerIn: parent
                spacing: Theme.spacingSmall

                SymbolIcon {
                    name: "wifi.slash"
                    size: Theme.caption
                }
                Text {
                    objectName: "offlineBannerText"
                    text: "Sem rede · os dados podem estar desatualizados"
                    textFormat: Text.PlainText
                    font.pixelSize: Theme.caption
                    color: Theme.text
                }
            }
        }

        AbstractButton {
            id: callBanner
            objectName: "activeCallBanner"
            Layout.fillWidth: true
            visible: root.hasCurrentCall && !root.phone.expanded
            padding: Theme.callBannerPadding
            opacity: callBanner.down ? Theme.pressedOpacity : 1
            font.pixelSize: Theme.subheadline
            font.weight: Theme.semibold
            Accessible.name: root.hasCurrentCall ? root.nameFor(root.peer) : ""
            onClicked: root.phone.expanded = true

            background: Rectangle {
                color: Theme.accent
            }
            contentItem: RowLayout {
                spacing: Theme.spacingSmall

                SymbolIcon {
                    name: "phone.fill"
                    size: Theme.subheadline
                    color: Theme.black
                }
                Text {
                    objectName: "activeCallBannerName"
                    text: root.hasCurrentCall ? root.nameFor(root.peer) : ""
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font: callBanner.font
                    color: Theme.black
                    Layout.fillWidth: true
                }
                Text {
                    objectName: "activeCallBannerStatus"
                    text: root.hasCurrentCall ? root.currentCall.statusText : ""
                    textFormat: Text.PlainText
                    font: callBanner.font
                    color: Theme.black
                }
                SymbolIcon {
                    name: "chevron.up"
                    size: Theme.subheadline
                    color: Theme.black
                }
            }
        }

        Loader {
            id: desktop
            objectName: "desktopContent"
            Layout.fillWidth: true
            Layout.fillHeight: true
        }
    }

    // tab and digits both ways between the root view and the desktop window.
    Binding {
        target: desktop.item
        property: "tab"
        value: root.tab
        when: desktop.item !== null
    }
    Binding {
        target: desktop.item
        property: "digits"
        value: root.digits
        when: desktop.item !== null
    }
    Connections {
        target: desktop.item
        ignoreUnknownSignals: true
        function onTabChanged() {
            root.tab = (desktop.item as MacDesktopView).tab;
        }
        function onDigitsChanged() {
            root.digits = (desktop.item as MacDesktopView).digits;
        }
    }

    // ---- Loading and signed out.
    Loader {
        id: content
        objectName: "rootContent"
        anchors.fill: parent
    }

    // ---- The connection-error screen.
    ColumnLayout {
        objectName: "connectionError"
        anchors.fill: parent
        anchors.margins: Theme.spacingXL
        spacing: Theme.spacingXL
        visible: root.phaseName === "restoreFailed"

        Item {
            Layout.fillHeight: true
        }
        Image {
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: Theme.errorBrandWidth
            Layout.preferredHeight: Theme.errorBrandWidth
            source: "brand.svg"
            sourceSize.width: Theme.errorBrandWidth * 2
            sourceSize.height: Theme.errorBrandWidth * 2
            fillMode: Image.PreserveAspectFit
            Accessible.ignored: true
        }
        EmptyState {
            objectName: "connectionErrorPanel"
            Layout.fillWidth: true
            title: "Não foi possível ligar"
            symbol: "wifi.exclamationmark"
            description: root.store.error.length > 0 ? root.store.error : "A tua sessão está guardada em segurança."
        }
        PrimaryButton {
            objectName: "retryRestore"
            Layout.maximumWidth: Theme.errorScreenButtonWidth
            Layout.alignment: Qt.AlignHCenter
            text: "Tentar novamente"
            onClicked: root.store.startRestore()
        }
        Button {
            id: signOutButton
            objectName: "signOutOnThisMac"
            Layout.alignment: Qt.AlignHCenter
            text: "Terminar sessão neste " + "Mac"
            Accessible.name: signOutButton.text
            onClicked: root.store.startSignOut()
            contentItem: Text {
                text: signOutButton.text
                textFormat: Text.PlainText
                font: signOutButton.font
                color: Theme.red
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
        }
        Item {
            Layout.fillHeight: true
        }
    }

    // ---- The in-call sheet: while the phone is expanded; only the screen itself closes it.
    SheetFrame {
        id: inCallSheet
        objectName: "inCallSheet"
        dismissible: false
        padding: 0
        minimumWidth: Theme.inCallSheetMinimumWidth
        minimumHeight: Theme.inCallSheetMinimumHeight
        onOpened: inCallContent.setSource("ActiveCallView.qml", {"store": root.store, "phone": root.phone})
        onClosed: inCallContent.source = ""

        Loader {
            id: inCallContent
            objectName: "inCallContent"
            anchors.fill: parent
        }
    }

    // ---- The call-note sheet over the selected draft.
    SheetFrame {
        id: callNoteSheet
        objectName: "callNoteSheet"
        // Not dismissible while a note is being saved.
        dismissible: !root.store.savingCallNote
        minimumWidth: Theme.callNoteSheetMinimumWidth
        minimumHeight: Theme.callNoteSheetMinimumHeight
        onOpened: callNoteContent.setSource("CallNoteEditor.qml", {"store": root.store, "draftId": root.callNoteValue})
        onClosed: {
            callNoteContent.source = "";
            // Dismissed while it still had a draft to show: the editor went.
            if (root.callNoteValue.length > 0 && root.phone.callCount === 0)
                root.store.closeCallNote();
        }

        Loader {
            id: callNoteContent
            objectName: "callNoteContent"
            anchors.fill: parent
        }
    }

    ServiceTicker {
        objectName: "serviceTicker"
        interval: Theme.serviceTickMs
        onFired: root.serviceTick()
    }

    Connections {
        target: RootServices
        function onApplicationStateChanged() {
            root.scenePhaseChanged(RootServices.applicationState);
        }
    }

    onPhaseNameChanged: {
        if (root.phaseName === "signedOut") {
            root.digits = "";
            root.tab = 0;
        }
        root.showPhase();
    }
    onCallNoteValueChanged: {
        if (root.callNoteValue.length > 0) {
            if (callNoteSheet.opened)
                callNoteContent.setSource("CallNoteEditor.qml", {"store": root.store, "draftId": root.callNoteValue});
            else
                callNoteSheet.open();
        } else {
            callNoteSheet.close();
        }
    }

    Connections {
        target: root.phone
        function onExpandedChanged() {
            if (root.phone.expanded)
                inCallSheet.open();
            else
                inCallSheet.close();
        }
    }

    // Sheets open only in a window: those already due when the view gets one.
    function openDueSheets() {
        if (root.Window.window === null)
            return;
        if (root.phone.expanded)
            inCallSheet.open();
        if (root.callNoteValue.length > 0)
            callNoteSheet.open();
    }

    // The popups find the new window only after this turn.
    Timer {
        id: dueSheets
        interval: 0
        onTriggered: root.openDueSheets()
    }

    Window.onWindowChanged: dueSheets.start()

    Component.onCompleted: {
        root.lastServiceTick = RootServices.now();
        root.showPhase();
        root.openDueSheets();
        root.store.startRestoreOnce();
    }
}
