// tray_host: a program that loads the tray plug-in as the application's loader does, for tests
// that need the plug-in in a process of its own (quitting, a first run).
//   --in-call          posts a state with a call in progress
//   --answer TEXT      presses the button TEXT of every alert (printing "alert: TEXT | BUTTONS")
// Prints "launch-in-tray: true|false" and "ready" once the plug-in is loaded, and
// "will-terminate" when the application quits.
#include "desktop/velmora_tray_startup.h"
#include "platform/notification_center.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <cstdio>

namespace {

void say(const QString &line)
{
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

// Presses `answer` on the alert that is up, once per alert.
void answerAlerts(const QString &answer)
{
    auto *timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, [answer] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || box->property("answered").toBool())
            return;
        box->setProperty("answered", true);
        QStringList buttons;
        QAbstractButton *chosen = nullptr;
        for (QAbstractButton *button : box->buttons()) {
            const bool isDefault = button == static_cast<QAbstractButton *>(box->defaultButton());
            buttons << button->text() + (isDefault ? QStringLiteral("*") : QString());
            if (button->text() == answer)
                chosen = button;
        }
        say(QStringLiteral("alert: ") + box->text() + QStringLiteral(" | ") + buttons.join(QStringLiteral(" ")));
        if (chosen)
            chosen->click();
    });
    timer->start(20);
}

}  // namespace

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    const QStringList arguments = QCoreApplication::arguments();
    const qsizetype answerAt = arguments.indexOf(QStringLiteral("--answer"));
    if (answerAt >= 0 && answerAt + 1 < arguments.size())
        answerAlerts(arguments.at(answerAt + 1));
    QObject::connect(&application, &QCoreApplication::aboutToQuit, [] { say(QStringLiteral("will-terminate")); });

    QTimer::singleShot(0, [&arguments] {
        velmora::desktop::VelmoraTrayStartup::Seams seams = velmora::desktop::VelmoraTrayStartup::processSeams();
        seams.pluginPath = qEnvironmentVariable("VELMORA_TRAY_PLUGIN");
        seams.startChecker = nullptr;
        QObject *tray = velmora::desktop::VelmoraTrayStartup::start(seams);
        if (!tray) {
            say(QStringLiteral("no plug-in"));
            QCoreApplication::exit(2);
            return;
        }
        if (arguments.contains(QStringLiteral("--in-call")))
            velmora::NotificationCenter::defaultCenter().post(
                QStringLiteral("VelmoraTrayState"), nullptr,
                {{QStringLiteral("status"), QStringLiteral("Em chamada")},
                 {QStringLiteral("symbol"), QStringLiteral("phone.fill")},
                 {QStringLiteral("inCall"), true}});
        say(QStringLiteral("launch-in-tray: ")
            + (tray->property("launchInTray").toBool() ? QStringLiteral("true") : QStringLiteral("false")));
        say(QStringLiteral("ready"));
    });
    return QApplication::exec();
}
