// VelmoraTrayStartup: loads the tray plug-in into the process once the application has launched
// and starts the update checker. After this the application and the plug-in meet only through
// the tray notifications. Main thread only.
#pragma once

#include <QObject>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>

namespace velmora::desktop {

class VelmoraTrayStartup {
public:
    // What the start reads and does, replaceable by tests.
    struct Seams {
        QProcessEnvironment environment;
        QStringList arguments;
        bool admissionProbe = false;  // the build's admission-probe option
        QString pluginPath;           // the plug-in's file
        std::function<void()> startChecker;
        std::function<void(const QString &)> writeLog;
    };

    // The running process's seams.
    static Seams processSeams();
    // The plug-in's file: the installed plug-ins folder beside the program's, or the build
    // tree's for a program run from there.
    static QString pluginPath();

    // Once per process, on the turn after the launch: the plug-in and the update checker,
    // unless a test runner, "--ui-testing" or the admission probe says otherwise.
    static void start();
    // The same over `seams`; returns the plug-in's object (null when none was made).
    static QObject *start(const Seams &seams);

    // The plug-in's object kept for the process (null before the start or without plug-in).
    static QObject *instance();

    static inline const QString unavailableLine = QString::fromUtf8("Velmora: menu da barra de estado indisponível.");
};

}  // namespace velmora::desktop
