// Operations that a view starts: run from the next turn of the event loop, resolving with
// their result as a QVariant (a void operation with an invalid one, a failure with its text).
#pragma once

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <QPointer>
#include <QTimer>
#include <QVariant>

#include <exception>
#include <functional>
#include <type_traits>

namespace velmora {

// Awaits `work()` one event-loop turn from now, unless `context` is gone by then.
template<typename T>
QCoro::Task<QVariant> onNextTurn(QPointer<QObject> context, std::function<QCoro::Task<T>()> work)
{
    QTimer turn;
    turn.setSingleShot(true);
    turn.start(0);
    co_await turn;
    if (!context)
        co_return QVariant();
    try {
        if constexpr (std::is_void_v<T>) {
            co_await work();
            co_return QVariant();
        } else {
            T result = co_await work();
            co_return QVariant::fromValue(result);
        }
    } catch (const std::exception &failure) {
        co_return QVariant(QString::fromUtf8(failure.what()));
    } catch (...) {
        co_return QVariant();
    }
}

}  // namespace velmora
