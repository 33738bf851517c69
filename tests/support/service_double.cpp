/*
 * Answers HTTPS requests from scripted rules and keeps a copy of each one for the test to inspect.
 * The constructor loads the certificate, listen() opens the port, and the server then hands each
 * parsed request to State::handle(), which records it, picks a script and writes the reply or
 * holds its responder. Sockets that another listener accepted come in through adopt() and end in
 * the same handle(), so they share rules and records. Nothing here locks the state: server,
 * handlers and test calls belong on one thread, whose event loop must turn for requests to arrive.
 */
#include "support/service_double.h"

#include "support/test_pki.h"

#include <QAbstractHttpServer>
#include <QFile>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonDocument>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <variant>

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velmora::test {

namespace {

using Script = std::variant<ServiceDouble::Reply, ServiceDouble::Handler>;
using Route = std::pair<QByteArray, QByteArray>;

// The result is half of the route key, so the method given to on() and once() must be spelled
// exactly like this: "get" does not match a GET request. Methods outside the list are recorded as
// "UNKNOWN".
QByteArray methodName(QHttpServerRequest::Method method)
{
    switch (method) {
    case QHttpServerRequest::Method::Get: return "GET";
    case QHttpServerRequest::Method::Put: return "PUT";
    case QHttpServerRequest::Method::Delete: return "DELETE";
    case QHttpServerRequest::Method::Post: return "POST";
    case QHttpServerRequest::Method::Head: return "HEAD";
    case QHttpServerRequest::Method::Options: return "OPTIONS";
    case QHttpServerRequest::Method::Patch: return "PATCH";
    case QHttpServerRequest::Method::Connect: return "CONNECT";
    case QHttpServerRequest::Method::Trace: return "TRACE";
    default: return "UNKNOWN";
    }
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    // An unreadable PEM file ends the process here, where the path is known, instead of showing up
    // later as a failed handshake.
    if (!f.open(QIODevice::ReadOnly))
        qFatal("service double: cannot read %s", qPrintable(path));
    return f.readAll();
}

void writeReply(QHttpServerResponder &responder, const ServiceDouble::Reply &reply)
{
    // The cast lets a script send a status code that the enum does not list.
    responder.writeStatusLine(static_cast<QHttpServerResponder::StatusCode>(reply.status));
    for (const auto &[name, value] : reply.headers)
        responder.writeHeader(name, value);
    // Counted from the body, so scripts leave it out; one in reply.headers would be sent in
    // addition to this line.
    responder.writeHeader(QByteArrayLiteral("Content-Length"), QByteArray::number(reply.body.size()));
    responder.writeBody(reply.body);
}

}  // namespace

// A responder kept past its request (delayed, hanging or dropped answers).
struct HeldResponder {
    // Turns null when the socket is deleted, which is how the timer in handle() and the destructor
    // tell that the responder must not be used any more.
    QPointer<QTcpSocket> socket;
    std::unique_ptr<QHttpServerResponder> responder;
};

struct ServiceDouble::State {
    class Server;
    class Handover;

    std::unique_ptr<Server> server;
    // Created by the first adopt() and used again by later ones; null until then.
    Handover *handover = nullptr;
    std::map<Route, Script> rules;
    // Replies per route, taken from the front. An emptied queue stays in the map, so a lookup must
    // test for that too.
    std::map<Route, std::deque<Script>> onceRules;
    QList<Request> requests;
    // Entries stay until the destructor, even after a delayed reply was written.
    std::vector<std::shared_ptr<HeldResponder>> held;

    void handle(const QHttpServerRequest &request, QTcpSocket *socket);
};

class ServiceDouble::State::Server final : public QAbstractHttpServer {
public:
    explicit Server(State &state) : state_(state) {}

    // makeResponder() is protected in the base class; this lets State::handle() reach it.
    static QHttpServerResponder responderFor(const QHttpServerRequest &request, QTcpSocket *socket)
    {
        return makeResponder(request, socket);
    }

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override
    {
        state_.handle(request, socket);
        // True tells the base class that the request is dealt with. The 404 for unscripted routes
        // therefore comes from handle(), not from missingHandler().
        return true;
    }
    void missingHandler(const QHttpServerRequest &, QTcpSocket *) override {}

private:
    State &state_;
};

// Passes connections accepted elsewhere to the HTTP server.
class ServiceDouble::State::Handover final : public QTcpServer {
public:
    using QTcpServer::QTcpServer;
    // addPendingConnection() is protected in QTcpServer, hence the subclass. It queues the socket
    // as if this server had accepted it, and the HTTP server bound to it picks it up from there.
    void pass(QTcpSocket *socket) { addPendingConnection(socket); }
};

void ServiceDouble::State::handle(const QHttpServerRequest &request, QTcpSocket *socket)
{
    Request seen;
    seen.method = methodName(request.method());
    seen.target = request.url().toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    seen.headers = request.headers();
    seen.body = request.body();
    // Recorded before the script runs, so a handler that looks at requests() finds its own request
    // there.
    requests.append(seen);

    const Route route(seen.method, seen.path());
    std::optional<Script> script;
    if (auto queued = onceRules.find(route); queued != onceRules.end() && !queued->second.empty()) {
        // Moved out of the queue before the handler is called, so a handler may script its own
        // route again without destroying itself while it runs. With an on() rule of 200 and one
        // once() of 401, the first request gets 401 and the second 200.
        script = std::move(queued->second.front());
        queued->second.pop_front();
    } else if (auto rule = rules.find(route); rule != rules.end()) {
        script = rule->second;
    }
    Reply reply;
    if (!script)
        reply = Reply::json(404, QJsonObject{{"message", "no route"}});
    else if (auto *fixed = std::get_if<Reply>(&*script))
        reply = *fixed;
    else
        reply = std::get<Handler>(*script)(seen);

    QHttpServerResponder responder = Server::responderFor(request, socket);
    // Only a plain reply is written at once. Below, dropConnection is tested before hang and
    // delay, so dropped().after(...) drops without waiting.
    if (!reply.hang && !reply.dropConnection && reply.delay.count() <= 0) {
        writeReply(responder, reply);
        return;
    }
    // The responder is a local that can only be moved, so it goes to the heap to outlive this
    // call; the list and the timer share it.
    auto kept = std::make_shared<HeldResponder>();
    kept->socket = socket;
    kept->responder = std::make_unique<QHttpServerResponder>(std::move(responder));
    held.push_back(kept);
    if (reply.dropConnection) {
        // Queued because the server is still handling this socket's request further up the stack;
        // the abort runs from the event loop once that has returned.
        QMetaObject::invokeMethod(socket, &QTcpSocket::abort, Qt::QueuedConnection);
    } else if (!reply.hang) {
        // With the socket as context, the timer does not fire once the socket has been deleted,
        // for instance after the client gave up.
        QTimer::singleShot(reply.delay, socket, [kept, reply]() {
            if (kept->socket && kept->responder)
                writeReply(*kept->responder, reply);
        });
    }
}

ServiceDouble::Reply ServiceDouble::Reply::json(int status, const QJsonObject &body)
{
    Reply r;
    r.status = status;
    r.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    r.headers.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")});
    return r;
}

ServiceDouble::Reply ServiceDouble::Reply::raw(int status, const QByteArray &body)
{
    Reply r;
    r.status = status;
    r.body = body;
    return r;
}

ServiceDouble::Reply ServiceDouble::Reply::hanging()
{
    Reply r;
    r.hang = true;
    return r;
}

ServiceDouble::Reply ServiceDouble::Reply::dropped()
{
    Reply r;
    r.dropConnection = true;
    return r;
}

// Works on a copy, so calls can be chained and a Reply kept by the test stays unchanged. The
// header is appended, not replaced: the same name given twice is sent twice.
ServiceDouble::Reply ServiceDouble::Reply::withHeader(const QByteArray &name, const QByteArray &value) const
{
    Reply r = *this;
    r.headers.append({name, value});
    return r;
}

ServiceDouble::Reply ServiceDouble::Reply::after(std::chrono::milliseconds wait) const
{
    Reply r = *this;
    r.delay = wait;
    return r;
}

QByteArray ServiceDouble::Request::path() const
{
    const qsizetype q = target.indexOf('?');
    return q < 0 ? target : target.left(q);
}

QByteArray ServiceDouble::Request::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return QByteArray();
}

// Tells a header sent with an empty value from an absent one; header() returns an empty array for
// both.
bool ServiceDouble::Request::hasHeader(const QByteArray &name) const
{
    for (const auto &entry : headers) {
        if (entry.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QList<QByteArray> ServiceDouble::Request::headerNames() const
{
    QList<QByteArray> names;
    for (const auto &entry : headers)
        names.append(entry.first);
    return names;
}

QJsonObject ServiceDouble::Request::json() const
{
    return QJsonDocument::fromJson(body).object();
}

QString ServiceDouble::origin()
{
    return QStringLiteral("https://127.0.0.1");
}

QPair<QString, QString> ServiceDouble::certificateFiles(Certificate certificate)
{
    const TestPki &pki = TestPki::shared();
    // Without a default, compilers can warn about an enumerator that has no case; at run time it
    // would get the trusted pair below.
    switch (certificate) {
    case Certificate::Trusted:
        break;
    case Certificate::OtherCa:
        return {pki.otherServerCert, pki.otherServerKey};
    case Certificate::WrongName:
        return {pki.wrongNameCert, pki.wrongNameKey};
    case Certificate::CommonNameOnly:
        return {pki.commonNameOnlyCert, pki.commonNameOnlyKey};
    case Certificate::OtherNameOurCommonName:
        return {pki.otherNameOurCommonNameCert, pki.otherNameOurCommonNameKey};
    case Certificate::Expired:
        return {pki.expiredCert, pki.expiredKey};
    }
    return {pki.serverCert, pki.serverKey};
}

ServiceDouble::ServiceDouble(Certificate certificate, QObject *parent)
    : QObject(parent), state_(std::make_unique<State>())
{
    // The key is parsed as an EC key below, so each pair from TestPki has to hold one.
    const auto [cert, key] = certificateFiles(certificate);
    state_->server = std::make_unique<State::Server>(*state_);
    // Before listen(): set up afterwards, the port would serve plain HTTP.
    state_->server->sslSetup(QSslCertificate(readFile(cert), QSsl::Pem), QSslKey(readFile(key), QSsl::Ec, QSsl::Pem));
}

ServiceDouble::~ServiceDouble()
{
    // Responders go before the server and its sockets; one whose socket is gone is abandoned.
    // An abandoned one stays reachable for the rest of the process: its destructor would touch
    // the freed socket.
    static auto *abandoned = new std::vector<QHttpServerResponder *>;
    for (auto &kept : state_->held) {
        if (!kept->socket)
            abandoned->push_back(kept->responder.release());
    }
    state_->held.clear();
    state_->server.reset();
}

bool ServiceDouble::listen(quint16 port)
{
    return state_->server->listen(QHostAddress::LocalHost, port) == port;
}

void ServiceDouble::adopt(QTcpSocket *encrypted)
{
    if (!state_->handover) {
        state_->handover = new State::Handover();
        // Listening only to keep the server's bind() quiet; nothing connects to it.
        state_->handover->listen(QHostAddress::LocalHost, 0);
        state_->server->bind(state_->handover);
    }
    // The server must be bound by now, since it learns of the socket from the signal sent here.
    state_->handover->pass(encrypted);
    // What the socket holds already arrived before the server watched it.
    QMetaObject::invokeMethod(
        encrypted, [encrypted]() { Q_EMIT encrypted->readyRead(); }, Qt::QueuedConnection);
}

void ServiceDouble::on(const QByteArray &method, const QByteArray &path, Reply reply)
{
    state_->rules.insert_or_assign(Route(method, path), Script(std::move(reply)));
}

void ServiceDouble::on(const QByteArray &method, const QByteArray &path, Handler handler)
{
    state_->rules.insert_or_assign(Route(method, path), Script(std::move(handler)));
}

void ServiceDouble::once(const QByteArray &method, const QByteArray &path, Reply reply)
{
    state_->onceRules[Route(method, path)].push_back(Script(std::move(reply)));
}

void ServiceDouble::once(const QByteArray &method, const QByteArray &path, Handler handler)
{
    state_->onceRules[Route(method, path)].push_back(Script(std::move(handler)));
}

QList<ServiceDouble::Request> ServiceDouble::requests() const
{
    return state_->requests;
}

QList<ServiceDouble::Request> ServiceDouble::requests(const QByteArray &method, const QByteArray &path) const
{
    QList<Request> matching;
    for (const Request &r : state_->requests) {
        if (r.method == method && r.path() == path)
            matching.append(r);
    }
    return matching;
}

void ServiceDouble::clearRequests()
{
    state_->requests.clear();
}

// Counts the requests since the last clearRequests(), those answered with 404 included, and
// returns at once if enough are there. The event loop that qWaitFor() runs is also what lets the
// double serve them.
bool ServiceDouble::waitForRequests(qsizetype count, std::chrono::milliseconds timeout)
{
    return QTest::qWaitFor([this, count]() { return state_->requests.size() >= count; },
                           static_cast<int>(timeout.count()));
}

}  // namespace velmora::test
