#include "realtime/realtime_task.h"

#include <QCoreApplication>
#include <QTimer>

#include <coroutine>
#include <limits>

namespace velmora::realtime {

namespace {

// Resumes the paused routine once, when its timer fires or its task is cancelled. Deleted later,
// so that a resumed routine may end while one of its signals is still being delivered.
class Wake final : public QObject {
public:
    Wake(RealtimeTask *task, std::chrono::milliseconds delay, std::coroutine_handle<> routine, bool *cancelled)
        : routine_(routine), cancelled_(cancelled)
    {
        timer_.setSingleShot(true);
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, this, [this]() { fire(false); });
        QObject::connect(task, &RealtimeTask::cancelled, this, [this]() { fire(true); }, Qt::QueuedConnection);
        // No timer fires once the event loop is over: the routine ends as cancelled while the
        // objects it uses are still there, instead of staying suspended for good.
        if (const QCoreApplication *application = QCoreApplication::instance())
            QObject::connect(application, &QCoreApplication::aboutToQuit, this, [this]() { fire(true); });
        timer_.start(delay);
    }

private:
    void fire(bool cancelled)
    {
        if (done_)
            return;
        done_ = true;
        timer_.stop();
        *cancelled_ = cancelled;
        deleteLater();
        routine_.resume();
    }

    QTimer timer_;
    std::coroutine_handle<> routine_;
    bool *cancelled_;
    bool done_ = false;
};

struct PauseAwaiter {
    RealtimeTask *task;
    std::chrono::milliseconds delay;
    bool cancelled = false;

    bool await_ready() const noexcept { return task->isCancelled(); }
    void await_suspend(std::coroutine_handle<> routine) { new Wake(task, delay, routine, &cancelled); }
    bool await_resume() const noexcept { return !cancelled && !task->isCancelled(); }
};

std::chrono::milliseconds roundedUp(std::chrono::nanoseconds delay)
{
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(delay);
    constexpr auto most = std::chrono::milliseconds(std::numeric_limits<int>::max());
    return ms > most ? most : ms;
}

}  // namespace

void RealtimeTask::cancel()
{
    if (token_.isCancelled())
        return;
    token_.cancel();
    Q_EMIT cancelled();
}

QCoro::Task<bool> pause(std::shared_ptr<RealtimeTask> task, std::chrono::nanoseconds delay)
{
    PauseAwaiter awaiter{task.get(), roundedUp(delay)};
    const bool slept = co_await awaiter;
    co_return slept;
}

}  // namespace velmora::realtime
