// The application's login item: the XDG autostart entry that starts this program with
// "--login-item" when the user logs in.
#pragma once

#include <QString>

namespace velmora::tray {

class LoginItem {
public:
    enum Status { notRegistered = 0, enabled = 1, requiresApproval = 2, notFound = 3 };

    // `program`: the running program's absolute path (empty: unknown); `folder`: the autostart
    // folder ($XDG_CONFIG_HOME/autostart).
    LoginItem(QString program, QString folder);
    // The running program under the user's autostart folder.
    static LoginItem current();

    // 1 when our entry exists, is enabled and starts this program; 3 without a program path.
    Status status() const;
    // Writes the entry (replacing whatever is there); false with `error` set when it failed.
    bool registerItem(QString *error) const;
    // Removes the entry; false with `error` set when it failed.
    bool unregisterItem(QString *error) const;

    const QString &folder() const { return folder_; }
    QString entryPath() const;
    // The entry's text for this program.
    QString entryText() const;

private:
    QString program_;
    QString folder_;
};

// The Exec value's quoting: one argument in double quotes, then the string escapes.
QString quotedExecArgument(const QString &argument);
// The first argument of an Exec value as the Desktop Entry rules read it.
QString firstExecArgument(const QString &exec);

}  // namespace velmora::tray
