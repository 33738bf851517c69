import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Ui

// The sign-in screen: the brand and the sign-in panel (e-mail, password, the store's error,
// submit) and the way to the password-recovery sheet. A view over the store: it keeps only
// what is typed, the show-password switch and whether the sheet is open.
Rectangle {
    id: login

    required property AppStore store

    property string email: ""
    property string password: ""
    property bool showPassword: false
    property bool recovery: false
    // The field with the keyboard focus: 0 the e-mail, 1 the password, -1 none.
    readonly property int focusField: emailField.activeFocus ? 0 : (passwordField.activeFocus ? 1 : -1)
    // Whether the submit paths start a sign-in (spaces count as text).
    readonly property bool ready: !login.store.working && login.email.length > 0 && login.password.length > 0

    // Runs the sign-in with the texts as typed; nothing while incomplete or while the store works.
    function signIn() {
        if (login.email.length === 0 || login.password.length === 0 || login.store.working)
            return;
        login.forceActiveFocus();
        login.store.startSignIn(login.email, login.password).then(function () {
                if (login.store.phaseName === "signedIn")
                    login.password = "";
            });
    }

    // Opens the recovery sheet with the e-mail typed now.
    function openRecovery() {
        login.recovery = true;
        recoverySheet.setSource("RecoveryView.qml", {
                "store": login.store,
                "initialEmail": login.email
            });
    }

    objectName: "loginView"
    color: Theme.windowBackgroundColor

    // When the screen comes on screen (also when it is put into a window after it was made).
    Component.onCompleted: Windows.applyMinimumWindowSize()
    Window.onWindowChanged: Windows.applyMinimumWindowSize()

    Item {
        anchors.fill: parent
        anchors.margins: Theme.loginPadding

        RowLayout {
            objectName: "loginRow"
            anchors.centerIn: parent
            spacing: Theme.loginSpacing

            ColumnLayout {
                objectName: "loginBrandColumn"
                Layout.preferredWidth: Theme.loginColumnWidth
                Layout.minimumWidth: Theme.loginColumnWidth
                Layout.maximumWidth: Theme.loginColumnWidth
                Layout.alignment: Qt.AlignVCenter
                spacing: Theme.loginColumnSpacing

                RowLayout {
                    spacing: Theme.spacing

                    Image {
                        objectName: "loginBrand"
                        Layout.preferredWidth: Theme.loginBrandSize
                        Layout.preferredHeight: Theme.loginBrandSize
                        source: "brand.svg"
                        sourceSize.width: Theme.loginBrandSize * 2
                        sourceSize.height: Theme.loginBrandSize * 2
                        fillMode: Image.Stretch
                    }
                    Text {
                        text: "Velmora."
                        textFormat: Text.PlainText
                        font.pixelSize: Theme.loginBrandFont
                        font.weight: Theme.bold
                        color: Theme.text
                    }
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: Theme.loginTitleSpacing

                    Text {
                        Layout.fillWidth: true
                        text: "Telefone da equipa"
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font.pixelSize: Theme.loginTitleFont
                        font.weight: Theme.semibold
                        color: Theme.text
                    }
                    Text {
                        Layout.fillWidth: true
                        text: "Acede à tua extensão, contactos e chamadas."
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font.pixelSize: Theme.loginBodyFont
                        color: Theme.secondaryText
                    }
                }
            }

            Rectangle {
                id: panel
                objectName: "loginPanel"
                Layout.preferredWidth: Theme.loginPanelWidth
                Layout.minimumWidth: Theme.loginPanelWidth
                Layout.maximumWidth: Theme.loginPanelWidth
                Layout.alignment: Qt.AlignVCenter
                implicitHeight: form.implicitHeight + 2 * Theme.loginPanelPadding
                radius: Theme.loginPanelRadius
                color: Theme.surfaceColor
                border.width: 1
                border.color: Theme.loginPanelBorder

                ColumnLayout {
                    id: form
                    anchors.fill: parent
                    anchors.margins: Theme.loginPanelPadding
                    spacing: Theme.loginPanelSpacing

                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: Theme.spacingSmall

                        Text {
                            text: "Entrar"
                            textFormat: Text.PlainText
                            font.pixelSize: Theme.loginTitleFont
                            font.weight: Theme.semibold
                            color: Theme.text
                        }
                        Text {
                            Layout.fillWidth: true
                            text: "Usa as credenciais da tua organização."
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            font.pixelSize: Theme.loginNoteFont
                            color: Theme.secondaryText
                        }
                    }

                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: Theme.loginGroupSpacing

                        Text {
                            text: "Email"
                            textFormat: Text.PlainText
                            font.pixelSize: Theme.loginNoteFont
                            font.weight: Theme.medium
                            color: Theme.secondaryText
                        }
                        Rectangle {
                            objectName: "loginEmailBox"
                            Layout.fillWidth: true
                            Layout.preferredHeight: Theme.loginFieldHeight
                            radius: Theme.loginFieldRadius
                            color: Theme.windowBackgroundColor
                            border.width: login.focusField === 0 ? Theme.focusBorderWidth : 1
                            border.color: login.focusField === 0 ? Theme.accent : Theme.loginFieldBorder

                            TextField {
                                id: emailField
                                objectName: "loginEmail"
                                anchors.fill: parent
                                leftPadding: Theme.loginFieldPadding
                                rightPadding: Theme.loginFieldPadding
                                text: login.email
                                onTextChanged: login.email = emailField.text
                                placeholderText: "ana.silva@empresa.pt"
                                font.pixelSize: Theme.loginBodyFont
                                color: Theme.text
                                inputMethodHints: Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
                                background: null
                                Accessible.name: "loginEmail"
                                onAccepted: passwordField.forceActiveFocus()
                            }
                        }
                    }

                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: Theme.loginGroupSpacing

                        Text {
                            text: "Palavra-passe"
                            textFormat: Text.PlainText
                            font.pixelSize: Theme.loginNoteFont
                            font.weight: Theme.medium
                            color: Theme.secondaryText
                        }
                        Rectangle {
                            objectName: "loginPasswordBox"
                            Layout.fillWidth: true
                            Layout.preferredHeight: Theme.loginFieldHeight
                            radius: Theme.loginFieldRadius
                            color: Theme.windowBackgroundColor
                            border.width: login.focusField === 1 ? Theme.focusBorderWidth : 1
                            border.color: login.focusField === 1 ? Theme.accent : Theme.loginFieldBorder

                            RowLayout {
                                anchors.fill: parent
                                anchors.leftMargin: Theme.loginFieldPadding
                                anchors.rightMargin: Theme.loginFieldTrailingPadding
                                spacing: 0

                                // One field in both modes, so the text and the focus stay on a toggle.
                                TextField {
                                    id: passwordField
                                    objectName: "loginPassword"
                                    Layout.fillWidth: true
                                    Layout.fillHeight: true
                                    leftPadding: 0
                                    text: login.password
                                    onTextChanged: login.password = passwordField.text
                                    echoMode: login.showPassword ? TextInput.Normal : TextInput.Password
                                    placeholderText: "Palavra-passe"
                                    font.pixelSize: Theme.loginBodyFont
                                    color: Theme.text
                                    inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                                    background: null
                                    Accessible.name: "loginPassword"
                                    onAccepted: login.signIn()
                                }
                                Button {
                                    objectName: "loginShowPassword"
                                    Layout.preferredWidth: Theme.loginEyeSize
                                    Layout.preferredHeight: Theme.loginEyeSize
                                    flat: true
                                    focusPolicy: Qt.NoFocus
                                    padding: 0
                                    background: null
                                    Accessible.name: login.showPassword ? "Ocultar palavra-passe" : "Mostrar palavra-passe"
                                    contentItem: SymbolIcon {
                                        objectName: "loginShowPasswordSymbol"
                                        name: login.showPassword ? "eye.slash" : "eye"
                                        size: Theme.loginBodyFont
                                        color: Theme.secondaryText
                                    }
                                    onClicked: login.showPassword = !login.showPassword
                                }
                            }
                        }
                    }

                    ErrorBanner {
                        objectName: "loginError"
                        visible: login.store.error.length > 0
                        message: login.store.error
                    }

                    Button {
                        id: submit
                        objectName: "loginSubmit"
                        Layout.fillWidth: true
                        Layout.preferredHeight: Theme.loginSubmitHeight
                        enabled: login.ready
                        focusPolicy: Qt.NoFocus
                        font.pixelSize: Theme.loginBodyFont
                        font.weight: Theme.semibold
                        text: login.store.working ? "A entrar…" : "Entrar"
                        Accessible.name: "loginSubmit"
                        onClicked: login.signIn()

                        // The title and its icon, centred on the full width.
                        contentItem: RowLayout {
                            objectName: "loginSubmitLabel"
                            opacity: login.ready ? 1 : Theme.notReadyOpacity
                            spacing: Theme.spacing

                            Item {
                                Layout.fillWidth: true
                            }
                            Text {
                                objectName: "loginSubmitTitle"
                                text: submit.text
                                textFormat: Text.PlainText
                                font: submit.font
                                color: Theme.black
                            }
                            BusyIndicator {
                                objectName: "loginSubmitProgress"
                                visible: login.store.working
                                running: login.store.working
                                Layout.preferredWidth: Theme.loginProgressSize
                                Layout.preferredHeight: Theme.loginProgressSize
                                palette.dark: Theme.black
                                palette.text: Theme.black
                                palette.windowText: Theme.black
                            }
                            SymbolIcon {
                                objectName: "loginSubmitSymbol"
                                visible: !login.store.working
                                name: "arrow.right"
                                size: Theme.loginBodyFont
                                color: Theme.black
                            }
                            Item {
                                Layout.fillWidth: true
                            }
                        }
                        background: Rectangle {
                            radius: Theme.loginFieldRadius
                            color: Theme.accent
                        }
                    }

                    Button {
                        id: recoveryLink
                        objectName: "loginRecovery"
                        Layout.fillWidth: true
                        Layout.minimumHeight: Theme.minimumTapHeight
                        flat: true
                        focusPolicy: Qt.NoFocus
                        text: "Recuperar palavra-passe"
                        font.pixelSize: Theme.loginNoteFont
                        background: null
                        contentItem: Text {
                            text: recoveryLink.text
                            textFormat: Text.PlainText
                            font: recoveryLink.font
                            color: Theme.accent
                            horizontalAlignment: Text.AlignHCenter
                            verticalAlignment: Text.AlignVCenter
                        }
                        onClicked: login.openRecovery()
                    }
                }
            }
        }
    }

    // The sheet exists only while open: its state is discarded when it closes.
    Loader {
        id: recoverySheet
        objectName: "loginRecoverySheet"
        onLoaded: (recoverySheet.item as RecoveryView).open()
    }
    Connections {
        target: recoverySheet.item as RecoveryView
        function onClosed() {
            login.recovery = false;
        }
    }
    onRecoveryChanged: {
        if (!login.recovery)
            recoverySheet.source = "";
    }
}
