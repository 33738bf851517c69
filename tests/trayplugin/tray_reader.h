// Reads a status item the way a desktop's tray host does: its org.kde.StatusNotifierItem
// properties and its com.canonical.dbusmenu menu, over a connection of the test's own. Every
// call is asynchronous and bounded, so an item served by this same thread answers.
#pragma once

#include <QDBusConnection>
#include <QDBusPendingCall>
#include <QList>
#include <QString>

#include <optional>

namespace velmora::test {

struct MenuEntry {
    int id = 0;
    QString label;
    bool separator = false;
    bool enabled = true;
    bool visible = true;
    bool checkable = false;
    bool checked = false;
};

class TrayReader {
public:
    // The item of the bus name `service` (as registered at the watcher).
    explicit TrayReader(QString service);
    ~TrayReader();
    TrayReader(const TrayReader &) = delete;
    TrayReader &operator=(const TrayReader &) = delete;

    // The menu's top entries, after telling the menu it is about to show; nullopt on failure.
    std::optional<QList<MenuEntry>> menu(int timeoutMs = 5000);
    // The tooltip's title; nullopt on failure.
    std::optional<QString> toolTip(int timeoutMs = 5000);
    // Sends the "clicked" event to entry `id` and returns at once (the reply may wait for an
    // alert that the click opens).
    QDBusPendingCall click(int id);

private:
    std::optional<QDBusMessage> call(const QDBusMessage &message, int timeoutMs);

    QString service_;
    QString connectionName_;
};

}  // namespace velmora::test
