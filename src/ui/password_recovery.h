// PasswordRecovery: the two requests of the password-recovery sheet, sent without a session
// through the store's API client. The sheet's content owns one; a result that arrives after it
// is gone reaches nobody (the request itself runs to its end).
//
//     PasswordRecovery { id: recovery; store: sheet.store }
//     recovery.startSendCode(email).then(function (failure) { ... })  // "" once sent
#pragma once

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroQmlTask>

namespace velmora::store {
class AppStore;
}

namespace velmora::ui {

class PasswordRecovery : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(velmora::store::AppStore *store READ store WRITE setStore NOTIFY storeChanged)

public:
    static constexpr const char *forgotPath = "/api/mobile/v1/auth/password/forgot";
    static constexpr const char *resetPath = "/api/mobile/v1/auth/password/reset";

    explicit PasswordRecovery(QObject *parent = nullptr);

    store::AppStore *store() const { return store_; }
    void setStore(store::AppStore *store);

    // The code request's body: the e-mail trimmed of white space and line breaks.
    static QJsonObject codeRequestBody(const QString &email);
    // The reset request's body: the e-mail trimmed as for the code, the rest as typed.
    static QJsonObject resetRequestBody(const QString &email, const QString &code, const QString &password,
                                        const QString &confirmation);

    // Asks the service to send a code for the e-mail. Starts on the next event-loop turn and
    // resolves with an empty text once the service accepted, else with the failure's text.
    Q_INVOKABLE QCoro::QmlTask startSendCode(const QString &email);
    // Sets the new password with the code received; resolves as startSendCode().
    Q_INVOKABLE QCoro::QmlTask startResetPassword(const QString &email, const QString &code, const QString &password,
                                                  const QString &confirmation);

signals:
    void storeChanged();

private:
    QCoro::QmlTask start(const char *path, QJsonObject body);

    QPointer<store::AppStore> store_;
};

}  // namespace velmora::ui
