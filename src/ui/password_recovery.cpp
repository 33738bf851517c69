/*
 * Sends the two recovery requests and turns each outcome into a text for QML. The invokables
 * choose a path and build the body, start() puts the work off to the next turn, and sendRecovery()
 * awaits the request there. Exceptions from the request become failure texts, so a caller tells
 * success from failure by whether the text is empty.
 */
#include "ui/password_recovery.h"

#include "api/client/mobile_api.h"
#include "platform/next_turn.h"
#include "store/app_store.h"
#include "store/failure_text.h"

namespace velmora::ui {

namespace {

// One recovery request through the store's client: an empty text on success, else the
// failure's text. Touches nothing of the element once the request is under way.
QCoro::Task<QString> sendRecovery(QPointer<store::AppStore> store, QString path, QJsonObject body)
{
    // The request starts a turn after the call, and the store may be unset or destroyed by then;
    // the QPointer reads null in both cases.
    if (!store)
        co_return store::failureText(nullptr);
    api::MobileAPI &api = store->api();
    try {
        // path and body are value parameters living in the coroutine's frame, so they outlast the
        // caller's arguments and can be moved from.
        co_await api.publicRequest(std::move(path), std::move(body));
    } catch (...) {
        co_return store::failureText(std::current_exception());
    }
    co_return QString();
}

}  // namespace

PasswordRecovery::PasswordRecovery(QObject *parent) : QObject(parent) {}

void PasswordRecovery::setStore(store::AppStore *store)
{
    if (store_ == store)
        return;
    store_ = store;
    emit storeChanged();
}

QJsonObject PasswordRecovery::codeRequestBody(const QString &email)
{
    return {{QStringLiteral("email"), email.trimmed()}};
}

QJsonObject PasswordRecovery::resetRequestBody(const QString &email, const QString &code, const QString &password,
                                               const QString &confirmation)
{
    return {
        {QStringLiteral("email"), email.trimmed()},
        {QStringLiteral("code"), code},
        {QStringLiteral("password"), password},
        {QStringLiteral("password_confirmation"), confirmation},
    };
}

QCoro::QmlTask PasswordRecovery::start(const char *path, QJsonObject body)
{
    // store_ is read when the lambda runs, so a store set in the meantime is the one used. The
    // bare path pointer stays valid because both callers pass a static constant.
    return onNextTurn<QString>(this, [this, path, body = std::move(body)]() {
        return sendRecovery(store_, QString::fromLatin1(path), body);
    });
}

QCoro::QmlTask PasswordRecovery::startSendCode(const QString &email)
{
    return start(forgotPath, codeRequestBody(email));
}

QCoro::QmlTask PasswordRecovery::startResetPassword(const QString &email, const QString &code, const QString &password,
                                                    const QString &confirmation)
{
    return start(resetPath, resetRequestBody(email, code, password, confirmation));
}

}  // namespace velmora::ui
