// SettingsOpener: opens the desktop's sound or notification settings (QML singleton
// `SettingsOpener`). The first settings program found on PATH is started detached with a fixed
// argument list; with none found nothing happens. Tests replace the opener.
#pragma once

#include <QObject>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

class QQmlEngine;
class QJSEngine;

namespace velmora::ui {

class SettingsOpener final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    // A program and its arguments.
    struct Command {
        QString program;
        QStringList arguments;
        bool operator==(const Command &) const = default;
    };
    // What opens a pane: true for the sound settings, false for the notifications.
    using Opener = std::function<void(bool sound)>;

    static SettingsOpener &instance();
    static SettingsOpener *create(QQmlEngine *, QJSEngine *);

    // The command for the pane: the first of "gnome-control-center sound|notifications" and
    // "systemsettings kcm_pulseaudio|kcm_notifications" whose program `find` locates (an
    // absolute path, empty when absent); none when neither is there.
    static std::optional<Command> command(bool sound, const std::function<QString(const QString &)> &find);

    // Opens the sound settings (true) or the notification settings (false).
    Q_INVOKABLE void open(bool sound);
    // Replaces how panes open; an empty opener restores the desktop's.
    void setOpener(Opener opener) { opener_ = std::move(opener); }

private:
    SettingsOpener() = default;
    static void openOnDesktop(bool sound);

    Opener opener_;
};

}  // namespace velmora::ui
