// velmora: the desktop application. The window comes with the root view; until then the
// process composes the application, launches it and runs until it is told to quit.
#include "app/app_shell.h"
#include "platform/termination_signals.h"

#include <QApplication>

int main(int argc, char **argv)
{
    const std::unique_ptr<velmora::TerminationSignals> terminationSignals = velmora::app::AppShell::blockTerminationSignals();
    QApplication application(argc, argv);
    QApplication::setApplicationVersion(QStringLiteral(VELMORA_VERSION));
    QApplication::setQuitOnLastWindowClosed(false);
    velmora::app::AppShell shell(terminationSignals.get());
    shell.launch();
    return QApplication::exec();
}
