// velmora: the desktop application. The process composes the application, launches it, shows
// the main window over the store and runs until it is told to quit.
#include "app/app_shell.h"
#include "app/single_instance.h"
#include "desktop/mac_tray.h"
#include "desktop/velmora_tray_startup.h"
#include "phone/native_phone.h"
#include "platform/termination_signals.h"
#include "store/app_store.h"
#include "ui/tray_hook.h"
#include "ui/ui_engine.h"

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTimer>

#include <cstdio>

namespace {

// The theme's "velmora" icon, else the one installed beside the program.
QIcon windowIcon()
{
    const QString installed = QDir(QCoreApplication::applicationDirPath())
                                  .filePath(QStringLiteral("../share/icons/hicolor/256x256/apps/velmora.png"));
    return QIcon::fromTheme(QStringLiteral("velmora"), QIcon(installed));
}

// Shows, raises and activates the window; a link goes on to the root view.
void answer(QObject *window, const QString &request)
{
    if (auto *quickWindow = qobject_cast<QQuickWindow *>(window)) {
        quickWindow->show();
        quickWindow->raise();
        quickWindow->requestActivate();
    }
    if (!request.isEmpty())
        QMetaObject::invokeMethod(window, "openLink", Q_ARG(QVariant, QVariant(request)));
}

}  // namespace

int main(int argc, char **argv)
{
    const std::unique_ptr<velmora::TerminationSignals> terminationSignals = velmora::app::AppShell::blockTerminationSignals();
    velmora::ui::pinStyle();
    QApplication application(argc, argv);
    QApplication::setApplicationVersion(QStringLiteral(VELMORA_VERSION));
    QApplication::setQuitOnLastWindowClosed(false);
    QGuiApplication::setDesktopFileName(QStringLiteral("velmora"));
    // A later start hands its link to this one and ends here.
    velmora::app::SingleInstance instance;
    const QStringList arguments = QApplication::arguments().mid(1);
    if (instance.forwardOrServe(arguments))
        return 0;
    QApplication::setWindowIcon(windowIcon());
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
    // Requests of later starts, and this start's own link, once the root view exists.
    instance.setHandler([window](const QString &request) { answer(window, request); });
    if (const QString link = velmora::app::SingleInstance::linkIn(arguments); !link.isEmpty())
        answer(window, link);
    const int status = QApplication::exec();
    delete window;
    return status;
}
