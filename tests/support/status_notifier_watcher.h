// A fake org.kde.StatusNotifierWatcher on the session bus, served from a thread of its own so
// that blocking calls from the test's main thread are answered. It records the items that
// register; a tray icon made after start() sees a tray.
#pragma once

#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>

#include <memory>

namespace velmora::test {

class StatusNotifierWatcher {
public:
    StatusNotifierWatcher();
    ~StatusNotifierWatcher();
    StatusNotifierWatcher(const StatusNotifierWatcher &) = delete;
    StatusNotifierWatcher &operator=(const StatusNotifierWatcher &) = delete;

    // Takes the watcher's name on the session bus; false with `error` set when that failed.
    bool start(QString *error = nullptr);
    // The bus names that registered an item, in order (duplicates kept).
    QStringList items() const;

private:
    class Adaptor;
    class Root;
    mutable QMutex mutex_;
    QStringList items_;
    QThread thread_;
    std::unique_ptr<Root> root_;
    QString connectionName_;
};

}  // namespace velmora::test
