#include "store/store_sleep.h"

#include <QCoreApplication>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <coroutine>

namespace velmora::store {

namespace {

// Resumes the sleeper once, when its step is over or when the application's event loop ends
// (no timer fires after that). Deleted later, as the sleeper may end while the signal is
// still being delivered.
class Step final : public QObject {
public:
    Step(std::chrono::milliseconds step, std::coroutine_handle<> sleeper, bool *quitting)
        : sleeper_(sleeper), quitting_(quitting)
    {
        timer_.setSingleShot(true);
        QObject::connect(&timer_, &QTimer::timeout, this, [this]() { fire(false); });
        if (const QCoreApplication *application = QCoreApplication::instance())
            QObject::connect(application, &QCoreApplication::aboutToQuit, this, [this]() { fire(true); });
        timer_.start(step);
    }

private:
    void fire(bool quitting)
    {
        if (done_)
            return;
        done_ = true;
        timer_.stop();
        *quitting_ = quitting;
        deleteLater();
        sleeper_.resume();
    }

    QTimer timer_;
    std::coroutine_handle<> sleeper_;
    bool *quitting_;
    bool done_ = false;
};

// Trivially destructible on purpose: g++ 12 may destroy temporaries of a co_await twice.
struct StepAwaiter {
    std::chrono::milliseconds step;
    bool *quitting;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> sleeper) { new Step(step, sleeper, quitting); }
    void await_resume() const noexcept {}
};

}  // namespace

QCoro::Task<void> timerSleep(std::chrono::milliseconds duration, CancellationToken cancel)
{
    using namespace std::chrono;
    const auto deadline = steady_clock::now() + duration;
    bool quitting = false;
    while (!cancel.isCancelled() && !quitting) {
        const auto left = duration_cast<milliseconds>(deadline - steady_clock::now());
        if (left <= milliseconds(0))
            break;
        co_await StepAwaiter{std::min(left, milliseconds(20)), &quitting};
    }
}

}  // namespace velmora::store
