// RootServices: what the root view uses besides the store and the phone (QML singleton
// `RootServices`): the diagnostics' lifecycle record and policy refresh, the coordinator's
// expiry of stale ringing calls, the application state (the scene phase) and the service
// tick's clock (CLOCK_BOOTTIME, so that a suspend counts as time). Tests replace any of them.
#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <functional>

class QQmlEngine;
class QJSEngine;

namespace velmora::ui {

class RootServices final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(int applicationState READ applicationState NOTIFY applicationStateChanged)

public:
    // Replacements for the process's services; an empty member keeps the real one.
    struct Hooks {
        std::function<void(const QString &)> recordLifecycle;
        std::function<void()> expireStaleRingingCalls;
        std::function<void(bool)> refreshPolicy;
        std::function<std::chrono::milliseconds()> now;
    };

    static RootServices &instance();
    static RootServices *create(QQmlEngine *, QJSEngine *);

    void setHooks(Hooks hooks) { hooks_ = std::move(hooks); }
    // The time since boot, suspended time included.
    static std::chrono::milliseconds bootClock();

    // MobileDiagnostics::recordLifecycle(state) of the shared diagnostics.
    Q_INVOKABLE void recordLifecycle(const QString &state);
    // The shared coordinator's expiry of ringing calls past their deadline.
    Q_INVOKABLE void expireStaleRingingCalls();
    // MobileDiagnostics::refreshPolicy(force) of the shared diagnostics.
    Q_INVOKABLE void refreshPolicy(bool force);
    // The service tick's clock in milliseconds.
    Q_INVOKABLE double now() const;

    // Qt::ApplicationState: follows the application unless told not to; tests set it.
    int applicationState() const { return state_; }
    void setApplicationState(Qt::ApplicationState state);
    void setFollowsApplication(bool follows) { follows_ = follows; }

signals:
    void applicationStateChanged();

private:
    RootServices();

    Hooks hooks_;
    int state_ = Qt::ApplicationInactive;
    bool follows_ = true;
};

}  // namespace velmora::ui
