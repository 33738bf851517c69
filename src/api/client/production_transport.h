// The HTTPS transport of the API client over one QNetworkAccessManager: no cache, no cookies,
// no redirects followed, the system's certificate authorities (plus an optional extra CA file),
// each request bounded by its own time-out and by a limit on the whole transfer.
#pragma once

#include "api/client/http_transport.h"

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>

#include <chrono>
#include <memory>

class QNetworkAccessManager;

namespace velmora::api {

// Whether the certificate's subjectAltName names the host: an IP address entry for an address,
// a DNS entry for a name (a wildcard standing for one whole leftmost label). The common name
// does not count.
bool subjectAltNameNamesHost(const QSslCertificate &certificate, const QString &host);

struct ProductionTransportLimits {
    // No exchange lasts longer than this, whatever its own time-out.
    std::chrono::milliseconds wholeTransfer{30000};
};

class ProductionTransport final : public HTTPTransport {
public:
    using Limits = ProductionTransportLimits;

    // Trusts the system store and, when `extraCaFile` names a PEM file, the CAs in it. Must be
    // made and used on one thread (the main thread for the shared client).
    explicit ProductionTransport(const QString &extraCaFile = QString(), Limits limits = Limits());
    ~ProductionTransport() override;

    // Performs the request; the time-out counts from the last data that moved.
    QCoro::Task<HTTPResponse> data(HTTPRequest request) override;

    // The TLS settings of every exchange: peer verification against the system store and the
    // CAs of `extraCaFile`. The realtime socket uses the same.
    static QSslConfiguration tlsConfiguration(const QString &extraCaFile);

    // Whether the network session exists yet (it is made on the first request).
    bool hasSession() const { return static_cast<bool>(session_); }

    // Aborts what is in flight (its waiters resume with URLError cancelled), then ends the
    // network session and its thread; later requests fail as cancelled. Also when it goes.
    void end() override;
    bool hasEnded() const override { return ended_; }

    // Ends every transport. Runs by itself when the application's event loop ends, while the
    // waiters' work can still run, and again when the application object goes (for a program
    // that never ran the loop), before the libraries the sessions' threads use are torn down.
    static void endAll();

private:
    QNetworkAccessManager &session();

    QSslConfiguration tls_;
    Limits limits_;
    std::unique_ptr<QNetworkAccessManager> session_;
    bool ended_ = false;
};

}  // namespace velmora::api
