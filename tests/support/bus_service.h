// One object of a test double served under a well-known name on a test bus, through a
// connection of its own.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

namespace velmora::test {

class BusService {
public:
    BusService(QString service, QString path);
    ~BusService();
    BusService(const BusService &) = delete;
    BusService &operator=(const BusService &) = delete;

    // Connects to the bus at `address`, exports `object`'s slots at the path and takes the name.
    bool start(const QString &address, QObject *object, QString *error = nullptr);
    // Gives the name up and withdraws the object; the connection stays.
    void stop();
    QDBusConnection connection() const { return QDBusConnection(connectionName_); }
    const QString &path() const { return path_; }

private:
    QString service_;
    QString path_;
    QString connectionName_;
    bool started_ = false;
};

}  // namespace velmora::test
