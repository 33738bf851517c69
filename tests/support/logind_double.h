// systemd-logind's Inhibit on a test bus: it records every inhibitor taken, hands out one end of a
// pipe as the inhibitor's descriptor and tells when the holder has closed it.
#pragma once

#include "support/bus_service.h"

#include <QDBusContext>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QString>

#include <vector>

namespace velmora::test {

class LogindDouble : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public:
    struct Inhibitor {
        QString what;
        QString who;
        QString why;
        QString mode;
        int readEnd = -1;  // ours; at end of file once every copy of the holder's end is closed
    };

    LogindDouble();
    ~LogindDouble() override;

    // Connects to the bus at `address` and takes logind's name.
    bool start(const QString &address, QString *error = nullptr);
    void stop();

    // Answers Inhibit with an access-denied error while set.
    bool refuse = false;
    std::vector<Inhibitor> inhibitors;  // every granted Inhibit, in order
    int refusals = 0;

    // True when the holder of inhibitor `index` has closed its descriptor.
    bool isReleased(std::size_t index) const;

public slots:
    QDBusUnixFileDescriptor Inhibit(const QString &what, const QString &who, const QString &why, const QString &mode);

private:
    BusService service_;
};

}  // namespace velmora::test
