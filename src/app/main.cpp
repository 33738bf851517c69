// velmora: the desktop application. The process composes the application, launches it, shows
// the main window over the store and runs until it is told to quit.
#include "app/app_shell.h"
#include "desktop/mac_tray.h"
#include "desktop/velmora_tray_startup.h"
#include "phone/native_phone.h"
#include "platform/termination_signals.h"
#include "store/app_store.h"
#include "ui/tray_hook.h"
#include "ui/ui_engine.h"

#include <QApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTimer>

#include <cstdio>

int main(int argc, char **argv)
{
    const std::unique_ptr<velmora::TerminationSignals> terminationSignals = velmora::app::AppShell::blockTerminationSignals();
    velmora::ui::pinStyle();
    QApplication application(argc, argv);
    QApplication::setApplicationVersion(QStringLiteral(VELMORA_VERSION));
    QApplication::setQuitOnLastWindowClosed(false);
    velmora::app::AppShell shell(terminationSignals.get());
    shell.launch();
    // The tray plug-in and the update checker, on the turn after the launch and the composition.
    QTimer::singleShot(0, &application, [] { velmora::desktop::VelmoraTrayStartup::start(); });

    velmora::ui::applyColorScheme(true);
    // The desktop window hands its store to the status-bar bridge each time it appears.
    velmora::ui::TrayHook::setAttach([](velmora::store::AppStore &appStore) {
        velmora::desktop::MacTray::shared().attach(appStore);
    });
    QQmlEngine engine;
    velmora::ui::prepareEngine(engine);
    velmora::store::AppStore &store = shell.store();
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/Velmora/Ui/AppWindow.qml")));
    QObject *window = component.createWithInitialProperties(
        {{QStringLiteral("store"), QVariant::fromValue(static_cast<QObject *>(&store))},
         {QStringLiteral("phone"), QVariant::fromValue(static_cast<QObject *>(&store.phone()))}});
    if (!window) {
        std::fprintf(stderr, "velmora: the main window did not load: %s\n", qPrintable(component.errorString()));
        return 1;
    }
    QObject::connect(window, SIGNAL(shownAgain()), &shell, SLOT(windowShownAgain()));
    if (auto *quickWindow = qobject_cast<QQuickWindow *>(window))
        quickWindow->show();
    const int status = QApplication::exec();
    delete window;
    return status;
}
