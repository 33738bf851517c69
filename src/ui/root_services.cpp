/*
 * Routes the root view's process-wide calls to a hook where one is set, else to the real service.
 * C++ and QML share one instance, built on first use and never deleted. After construction, state
 * changes go through setApplicationState(), which signals only when the value differs.
 */
#include "ui/root_services.h"

#include "diagnostics/mobile_diagnostics.h"
#include "telephony/coordinator/call_coordinator.h"

#include <QGuiApplication>
#include <QJSEngine>

#include <ctime>

namespace velmora::ui {

RootServices::RootServices()
{
    // Without a QGuiApplication at this moment nothing is connected and state_ stays inactive, so
    // the application must exist before the first instance() call.
    if (auto *application = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        state_ = QGuiApplication::applicationState();
        connect(application, &QGuiApplication::applicationStateChanged, this,
                [this](Qt::ApplicationState state) {
                    // Tested at each signal; a change that arrives while following is off is not
                    // made up for when it is turned on again.
                    if (follows_)
                        setApplicationState(state);
                });
    }
}

RootServices &RootServices::instance()
{
    static RootServices *services = new RootServices();
    return *services;
}

RootServices *RootServices::create(QQmlEngine *, QJSEngine *)
{
    RootServices *services = &instance();
    // Keeps the QML engine from deleting an object that instance() goes on handing out.
    QJSEngine::setObjectOwnership(services, QJSEngine::CppOwnership);
    return services;
}

std::chrono::milliseconds RootServices::bootClock()
{
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    // Whole milliseconds, the rest cut off: 12 s and 345678901 ns give 12000 + 345 = 12345.
    return std::chrono::milliseconds(qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000);
}

void RootServices::recordLifecycle(const QString &state)
{
    if (hooks_.recordLifecycle) {
        hooks_.recordLifecycle(state);
        return;
    }
    MobileDiagnostics &diagnostics = MobileDiagnostics::shared();
    // state is captured by value, so the closure does not depend on the caller's string.
    diagnostics.record([&diagnostics, state] { diagnostics.recordLifecycle(state); });
}

void RootServices::expireStaleRingingCalls()
{
    if (hooks_.expireStaleRingingCalls) {
        hooks_.expireStaleRingingCalls();
        return;
    }
    telephony::VelmoraCallCoordinator::shared()->expireStaleRingingCalls();
}

void RootServices::refreshPolicy(bool force)
{
    if (hooks_.refreshPolicy) {
        hooks_.refreshPolicy(force);
        return;
    }
    MobileDiagnostics::shared().refreshPolicy(force);
}

double RootServices::now() const
{
    return double((hooks_.now ? hooks_.now() : bootClock()).count());
}

void RootServices::setApplicationState(Qt::ApplicationState state)
{
    if (state_ == int(state))
        return;
    state_ = int(state);
    emit applicationStateChanged();
}

}  // namespace velmora::ui
