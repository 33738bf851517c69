import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Ui

// The password-recovery sheet: asks the service for a code sent to the account's e-mail, then
// sets the new password with that code, without a session. Three steps: the code request, the
// code and new password, the confirmation.
SheetFrame {
    id: sheet

    required property AppStore store
    // The e-mail typed on the sign-in screen when the sheet was opened.
    property string initialEmail: ""

    property string email: ""
    property string code: ""
    property string password: ""
    property string confirmation: ""
    property bool sent: false
    property bool finished: false
    property bool working: false
    property string error: ""
    // The fewest user-perceived characters a new password may have.
    readonly property int minimumPasswordLength: 8
    // Whether the main button may run: the e-mail as typed, and in the second step a code, a new
    // password of at least 8 user-perceived characters and a canonically equal confirmation.
    readonly property bool ready: !sheet.working && sheet.email.length > 0 && (!sheet.sent || (sheet.code.length > 0 && Texts.graphemeCount(sheet.password) >= sheet.minimumPasswordLength && Texts.canonicallyEqual(sheet.password, sheet.confirmation)))

    // The main button's action: the reset in the second step, else the code request.
    function submit() {
        if (!sheet.ready)
            return;
        sheet.working = true;
        sheet.error = "";
        if (sheet.sent) {
            requests.startResetPassword(sheet.email, sheet.code, sheet.password, sheet.confirmation).then(function (failure) {
                    if (failure === "") {
                        sheet.finished = true;
                        sheet.password = "";
                        sheet.confirmation = "";
                        sheet.code = "";
                    } else {
                        sheet.error = failure;
                    }
                    sheet.working = false;
                });
        } else {
            requests.startSendCode(sheet.email).then(function (failure) {
                    if (failure === "")
                        sheet.sent = true;
                    else
                        sheet.error = failure;
                    sheet.working = false;
                });
        }
    }

    // Back to the first step with another address; the passwords and the error stay.
    function useOtherEmail() {
        sheet.sent = false;
        sheet.code = "";
    }

    // A field of the sheet and a text button of the sheet, in the sheet's colours.
    component SheetField: TextField {
        Layout.fillWidth: true
        color: enabled ? Theme.text : Theme.secondaryText
        placeholderTextColor: Theme.secondaryText
        background: Rectangle {
            implicitHeight: Theme.recoveryFieldHeight
            radius: Theme.radiusSmall
            color: Theme.insetBackground
            border.width: 1
            border.color: Theme.hairline
        }
    }
    component SheetTextButton: Button {
        id: textButton
        flat: true
        background: null
        contentItem: Text {
            text: textButton.text
            textFormat: Text.PlainText
            font: textButton.font
            color: Theme.accent
            opacity: textButton.down ? Theme.pressedOpacity : 1
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
    }

    objectName: "recoveryView"
    title: "Recuperar acesso"
    minimumWidth: Theme.recoverySheetMinimumWidth
    minimumHeight: Theme.recoverySheetMinimumHeight
    font.pixelSize: Theme.recoveryFont

    onAboutToShow: sheet.email = sheet.initialEmail

    cancellation: SheetTextButton {
        objectName: "recoveryClose"
        text: "Fechar"
        onClicked: sheet.close()
    }

    PasswordRecovery {
        id: requests
        store: sheet.store
    }

    ColumnLayout {
        objectName: "recoveryForm"
        width: sheet.minimumWidth - sheet.leftPadding - sheet.rightPadding
        spacing: Theme.spacingLarge

        // The final step.
        FormSection {
            objectName: "recoveryDoneSection"
            visible: sheet.finished

            RowLayout {
                Layout.fillWidth: true
                spacing: Theme.spacingSmall

                SymbolIcon {
                    name: "checkmark.circle.fill"
                    size: Theme.recoveryFont
                    color: Theme.accent
                }
                Text {
                    objectName: "recoveryDoneTitle"
                    Layout.fillWidth: true
                    text: "Palavra-passe atualizada"
                    textFormat: Text.PlainText
                    font.pixelSize: Theme.recoveryFont
                    color: Theme.accent
                }
            }
            Text {
                objectName: "recoveryDoneText"
                Layout.fillWidth: true
                text: "Já podes entrar com a nova palavra-passe."
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: Theme.recoveryFont
                color: Theme.text
            }
        }
        SheetTextButton {
            objectName: "recoveryBack"
            Layout.fillWidth: true
            visible: sheet.finished
            text: "Voltar ao início de sessão"
            onClicked: sheet.close()
        }

        // The first and second steps.
        FormSection {
            visible: !sheet.finished

            Text {
                objectName: "recoveryExplanation"
                Layout.fillWidth: true
                text: "Enviamos um código para o email associado à tua conta."
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: Theme.recoveryFont
                color: Theme.text
            }
        }
        FormSection {
            header: "Email"
            visible: !sheet.finished

            SheetField {
                objectName: "recoveryEmail"
                Layout.fillWidth: true
                enabled: !sheet.sent
                text: sheet.email
                onTextChanged: sheet.email = text
                placeholderText: "ana.silva@empresa.pt"
                inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
                Accessible.name: "Email"
            }
        }
        FormSection {
            header: "Código recebido"
            visible: !sheet.finished && sheet.sent

            SheetField {
                objectName: "recoveryCode"
                Layout.fillWidth: true
                text: sheet.code
                onTextChanged: sheet.code = text
                placeholderText: "Código"
                inputMethodHints: Qt.ImhDigitsOnly | Qt.ImhNoPredictiveText
                Accessible.name: "Código"
            }
        }
        FormSection {
            header: "Nova palavra-passe"
            visible: !sheet.finished && sheet.sent

            SheetField {
                objectName: "recoveryPassword"
                Layout.fillWidth: true
                text: sheet.password
                onTextChanged: sheet.password = text
                echoMode: TextInput.Password
                placeholderText: "Nova palavra-passe"
                inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                Accessible.name: "Nova palavra-passe"
            }
            SheetField {
                objectName: "recoveryConfirmation"
                Layout.fillWidth: true
                text: sheet.confirmation
                onTextChanged: sheet.confirmation = text
                echoMode: TextInput.Password
                placeholderText: "Confirmar palavra-passe"
                inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                Accessible.name: "Confirmar palavra-passe"
            }
        }
        FormSection {
            visible: !sheet.finished && sheet.error.length > 0

            ErrorBanner {
                objectName: "recoveryError"
                message: sheet.error
            }
        }
        PrimaryButton {
            objectName: "recoverySubmit"
            visible: !sheet.finished
            enabled: sheet.ready
            text: sheet.working ? "A processar…" : (sheet.sent ? "Guardar palavra-passe" : "Enviar código")
            onClicked: sheet.submit()
        }
        SheetTextButton {
            objectName: "recoveryOtherEmail"
            Layout.fillWidth: true
            visible: !sheet.finished && sheet.sent
            text: "Usar outro email"
            onClicked: sheet.useOtherEmail()
        }
    }
}
