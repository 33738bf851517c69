// A test double of the hosted service's REST API: an HTTPS server (QHttpServer with the test
// CA's server certificate) on 127.0.0.1:443, scripted per test and recording every request.
//
// The API client refuses explicit ports, so the double takes port 443; test programs run in a
// network namespace of their own (VELMORA_PRIVATE_NETWORK_TEST_MAIN), which needs no free port
// on the machine and leaves it untouched.
//
//     ServiceDouble service;
//     QVERIFY(service.listen());
//     service.on("POST", "/api/mobile/v1/auth/login", ServiceDouble::Reply::json(200, authBody));
//     service.once("GET", "/api/directory", ServiceDouble::Reply::json(401, {}));
//     ... client requests against ServiceDouble::origin() trusting TestPki::shared().caFile ...
//     QCOMPARE(service.requests("GET", "/api/directory").size(), 2);
#pragma once

#include "support/private_network.h"
#include <QByteArray>
#include <QCoreApplication>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QTest>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>

class QTcpSocket;

namespace velmora::test {

class ServiceDouble : public QObject {
    Q_OBJECT

public:
    using HeaderList = QList<QPair<QByteArray, QByteArray>>;

    // The certificate the double presents.
    enum class Certificate {
        Trusted,    // the test CA's server certificate (localhost, 127.0.0.1)
        OtherCa,    // the same names, signed by a CA the client does not trust
        WrongName,  // the test CA's certificate for another host name
        CommonNameOnly,  // the test CA's certificate naming 127.0.0.1 in its CN, no subjectAltName
        OtherNameOurCommonName,  // the test CA's, subjectAltName another host, CN 127.0.0.1
        Expired,    // the trusted certificate's names, expired
    };

    // The PEM files of a certificate and of its key.
    static QPair<QString, QString> certificateFiles(Certificate certificate);

    // How the double answers one request.
    struct Reply {
        int status = 200;
        HeaderList headers;
        QByteArray body;
        // Answer after this long.
        std::chrono::milliseconds delay{0};
        // Never answer (the connection stays open until the client gives up).
        bool hang = false;
        // Close the connection without answering.
        bool dropConnection = false;

        // A JSON body with "Content-Type: application/json".
        static Reply json(int status, const QJsonObject &body);
        // The body exactly as given, no content type.
        static Reply raw(int status, const QByteArray &body = QByteArray());
        static Reply hanging();
        static Reply dropped();
        Reply withHeader(const QByteArray &name, const QByteArray &value) const;
        Reply after(std::chrono::milliseconds wait) const;
    };

    // One request as it arrived.
    struct Request {
        QByteArray method;
        // Path and query as sent.
        QByteArray target;
        // Headers in the order received.
        HeaderList headers;
        QByteArray body;

        // The target without its query.
        QByteArray path() const;
        // The value of the first header of that name (any case); empty when absent.
        QByteArray header(const QByteArray &name) const;
        bool hasHeader(const QByteArray &name) const;
        QList<QByteArray> headerNames() const;
        // The body as a JSON object; empty when it is not one.
        QJsonObject json() const;
    };

    using Handler = std::function<Reply(const Request &)>;

    // The origin the client must use to reach the double.
    static QString origin();

    explicit ServiceDouble(Certificate certificate = Certificate::Trusted, QObject *parent = nullptr);
    ~ServiceDouble() override;

    // Starts listening on 127.0.0.1:port; false when the port cannot be taken.
    bool listen(quint16 port = 443);
    // Serves one connection whose TLS another listener has already set up (RealtimeDouble's);
    // the bytes it has buffered are read as the first request.
    void adopt(QTcpSocket *encrypted);

    // Answers every request of `method` and `path` (the target without its query). A later rule
    // for the same method and path replaces the earlier one.
    void on(const QByteArray &method, const QByteArray &path, Reply reply);
    void on(const QByteArray &method, const QByteArray &path, Handler handler);
    // Answers the next matching request only, before any `on` rule; several are used in order.
    void once(const QByteArray &method, const QByteArray &path, Reply reply);
    void once(const QByteArray &method, const QByteArray &path, Handler handler);
    // Requests nothing was scripted for get 404 with {"message": "no route"}.

    QList<Request> requests() const;
    QList<Request> requests(const QByteArray &method, const QByteArray &path) const;
    void clearRequests();
    // Runs the event loop until at least `count` requests arrived, at most `timeout`.
    bool waitForRequests(qsizetype count, std::chrono::milliseconds timeout = std::chrono::seconds(5));

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace velmora::test
