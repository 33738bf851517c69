// kamailio 5.6 as the TLS registrar and proxy of a test, on loopback ports of its own.
// Users: alice, bob and carol, each with the password "<user>-secret".
#pragma once

#include "support/child_process.h"

#include <QString>

namespace velmora::test {

class KamailioFixture {
public:
    struct Options {
        QString serverCert;  // empty: the test PKI's server certificate
        QString serverKey;
    };

    KamailioFixture();
    explicit KamailioFixture(Options options);
    ~KamailioFixture();

    // Writes the configuration, starts kamailio and waits until both ports serve.
    bool start(QString *error = nullptr);
    void stop();
    // Stops and starts again on the same ports (registrations are lost).
    bool restart(QString *error = nullptr);
    bool isRunning() const { return process_.isRunning(); }

    quint16 tlsPort() const { return tlsPort_; }
    quint16 udpPort() const { return udpPort_; }
    // Default UDP port of the sipp "gateway" for unregistered targets; a number "77PPPPP"
    // is routed to UDP port PPPPP instead.
    quint16 gatewayPort() const { return gatewayPort_; }

    // "sip:127.0.0.1:<tls port>;transport=tls"
    QString outboundProxy() const;
    QString domain() const { return QStringLiteral("velmora.test"); }
    QString log() const;
    QString logPath() const;  // the file log() reads
    QString dir() const { return dir_; }

private:
    bool writeConfig(QString *error);

    Options options_;
    QString dir_;
    quint16 tlsPort_ = 0;
    quint16 udpPort_ = 0;
    quint16 gatewayPort_ = 0;
    ChildProcess process_;
};

}  // namespace velmora::test
