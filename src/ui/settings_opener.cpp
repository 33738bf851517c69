/*
 * Finds a desktop settings program and starts it, unless a replacement opener is set. open() makes
 * that choice, and openOnDesktop() feeds Qt's PATH lookup to command() and launches the result.
 * command() itself starts nothing and takes the lookup as a parameter, so it can be tried with any
 * set of programs.
 */
#include "ui/settings_opener.h"

#include <QJSEngine>
#include <QProcess>
#include <QStandardPaths>

namespace velmora::ui {

SettingsOpener &SettingsOpener::instance()
{
    static SettingsOpener *opener = new SettingsOpener();
    return *opener;
}

SettingsOpener *SettingsOpener::create(QQmlEngine *, QJSEngine *)
{
    SettingsOpener *opener = &instance();
    // The static instance must outlive the engine, which would otherwise delete it.
    QJSEngine::setObjectOwnership(opener, QJSEngine::CppOwnership);
    return opener;
}

std::optional<SettingsOpener::Command> SettingsOpener::command(bool sound,
                                                               const std::function<QString(const QString &)> &find)
{
    const Command candidates[] = {
        {QStringLiteral("gnome-control-center"), {sound ? QStringLiteral("sound") : QStringLiteral("notifications")}},
        {QStringLiteral("systemsettings"),
         {sound ? QStringLiteral("kcm_pulseaudio") : QStringLiteral("kcm_notifications")}},
    };
    // The order is the preference. If only systemsettings is found, at /usr/bin/systemsettings,
    // sound = false gives that path with the argument kcm_notifications.
    for (const Command &candidate : candidates) {
        const QString path = find(candidate.program);
        if (!path.isEmpty())
            return Command{path, candidate.arguments};
    }
    return std::nullopt;
}

void SettingsOpener::openOnDesktop(bool sound)
{
    const std::optional<Command> found =
        command(sound, [](const QString &program) { return QStandardPaths::findExecutable(program); });
    if (found)
        QProcess::startDetached(found->program, found->arguments);
}

void SettingsOpener::open(bool sound)
{
    if (opener_)
        opener_(sound);
    else
        openOnDesktop(sound);
}

}  // namespace velmora::ui
