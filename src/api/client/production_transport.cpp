#include "api/client/production_transport.h"

#include "api/models/url_error.h"
#include "platform/log.h"

#include <QCoro/QCoroNetworkReply>
#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslCertificate>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <cmath>
#include <mutex>
#include <vector>

namespace velmora::api {

namespace {

// Neither keeps nor offers cookies.
class NoCookies final : public QNetworkCookieJar {
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    QList<QNetworkCookie> cookiesForUrl(const QUrl &) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie> &, const QUrl &) override { return false; }
};

// A request body that can be sent once. Qt re-sends a request whose connection failed before
// the answer arrived, which would repeat a POST the service may already have carried out;
// refusing to rewind makes such a failure an error instead.
class OneShotBody final : public QIODevice {
public:
    OneShotBody(QByteArray data, QObject *parent) : QIODevice(parent), data_(std::move(data))
    {
        open(QIODevice::ReadOnly);
    }
    qint64 size() const override { return data_.size(); }
    bool isSequential() const override { return false; }
    bool reset() override { return false; }
    bool seek(qint64 position) override { return position == pos() && QIODevice::seek(position); }

protected:
    qint64 readData(char *out, qint64 max) override
    {
        const qint64 n = std::min<qint64>(max, data_.size() - pos());
        if (n <= 0)
            return 0;
        std::memcpy(out, data_.constData() + pos(), static_cast<std::size_t>(n));
        return n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray data_;
};

// Methods whose repetition can change what the service has done.
bool isIdempotent(const QByteArray &method)
{
    return method == "GET" || method == "HEAD" || method == "PUT" || method == "DELETE" || method == "OPTIONS";
}

// What one exchange collects while it runs.
struct Exchange {
    QByteArray body;
    bool overLimit = false;
    bool timedOut = false;
    bool peerUnnamed = false;
};


void collect(QNetworkReply *reply, Exchange &exchange)
{
    const qint64 room = HTTPTransport::bodyLimit + 1 - exchange.body.size();
    if (room > 0 && reply->isOpen())
        exchange.body += reply->read(room);
    if (exchange.body.size() > HTTPTransport::bodyLimit && !exchange.overLimit) {
        exchange.overLimit = true;
        QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
    }
}

// Failures below the HTTP layer: the answer, if any began, is not usable.
bool isTransportFailure(QNetworkReply::NetworkError error)
{
    const int code = static_cast<int>(error);
    return (code >= 1 && code <= 199) || error == QNetworkReply::ContentReSendError ||
           error == QNetworkReply::ProtocolUnknownError || error == QNetworkReply::ProtocolFailure;
}

// Whether any interface other than loopback is up with an address.
bool hasNetworkConnection()
{
    const auto interfaces = QNetworkInterface::allInterfaces();
    return std::any_of(interfaces.begin(), interfaces.end(), [](const QNetworkInterface &i) {
        const auto flags = i.flags();
        return flags.testFlag(QNetworkInterface::IsUp) && flags.testFlag(QNetworkInterface::IsRunning) &&
               !flags.testFlag(QNetworkInterface::IsLoopBack) && !i.addressEntries().isEmpty();
    });
}

URLError::Code urlErrorCode(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::TimeoutError:
        return URLError::Code::timedOut;
    case QNetworkReply::HostNotFoundError:
        return URLError::Code::cannotFindHost;
    case QNetworkReply::ConnectionRefusedError:
        return URLError::Code::cannotConnectToHost;
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::ContentReSendError:
        return URLError::Code::networkConnectionLost;
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
        return URLError::Code::notConnectedToInternet;
    case QNetworkReply::SslHandshakeFailedError:
        return URLError::Code::secureConnectionFailed;
    case QNetworkReply::OperationCanceledError:
        return URLError::Code::cancelled;
    case QNetworkReply::UnknownNetworkError:
        // an unreachable network comes as an unknown error; without a connection it is offline
        return hasNetworkConnection() ? URLError::Code::unknown : URLError::Code::notConnectedToInternet;
    default:
        return URLError::Code::unknown;
    }
}

QSslConfiguration tlsConfiguration(const QString &extraCaFile)
{
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    if (extraCaFile.isEmpty())
        return tls;
    const QList<QSslCertificate> extra = QSslCertificate::fromPath(extraCaFile, QSsl::Pem);
    if (extra.isEmpty()) {
        log::write("api", QStringLiteral("api.tls.extra_ca_unusable file=%1").arg(extraCaFile), log::Level::Error);
        return tls;
    }
    // Setting a CA list ends the on-demand loading of system roots, so take them explicitly.
    QList<QSslCertificate> cas = QSslConfiguration::systemCaCertificates();
    cas += extra;
    tls.setCaCertificates(cas);
    return tls;
}

int milliseconds(double seconds, std::chrono::milliseconds ceiling)
{
    const double ms = seconds * 1000.0;
    if (!(ms < static_cast<double>(ceiling.count())))
        return static_cast<int>(ceiling.count());
    return std::max(1, static_cast<int>(std::ceil(ms)));
}

// Whether one DNS name of a certificate names the host (both in ASCII form). A wildcard stands
// for exactly one whole leftmost label of a name with at least two labels after it.
bool dnsNameMatches(const QString &pattern, const QString &host)
{
    const QString name = pattern.toLower();
    if (name.isEmpty() || name.endsWith(QLatin1Char('.')))
        return false;
    if (!name.startsWith(QStringLiteral("*.")))
        return !name.contains(QLatin1Char('*')) && name == host;
    const QString suffix = name.mid(1);  // ".example.pt"
    if (suffix.contains(QLatin1Char('*')) || suffix.count(QLatin1Char('.')) < 2 || !host.endsWith(suffix))
        return false;
    const QString label = host.left(host.size() - suffix.size());
    return !label.isEmpty() && !label.contains(QLatin1Char('.'));
}

// The live transports, so that their sessions end with the application object: a network
// manager left to the process's exit keeps a thread that may still run TLS after OpenSSL's own
// exit cleanup. Never destroyed (a transport may go during static teardown).
struct Live {
    std::mutex lock;
    std::vector<ProductionTransport *> transports;
    const void *watched = nullptr;  // the application whose end is registered
};

Live &live()
{
    static auto *registry = new Live;
    return *registry;
}

void endWithApplication()
{
    ProductionTransport::endAll();
}

}  // namespace

bool subjectAltNameNamesHost(const QSslCertificate &certificate, const QString &host)
{
    const auto names = certificate.subjectAlternativeNames();
    const QHostAddress address(host);
    if (!address.isNull()) {
        const auto entries = names.equal_range(QSsl::IpAddressEntry);
        return std::any_of(entries.first, entries.second,
                           [&](const QString &entry) { return QHostAddress(entry).isEqual(address); });
    }
    const QString ascii = QString::fromLatin1(QUrl::toAce(host)).toLower();
    if (ascii.isEmpty())
        return false;
    const auto entries = names.equal_range(QSsl::DnsEntry);
    return std::any_of(entries.first, entries.second,
                       [&](const QString &entry) { return dnsNameMatches(entry, ascii); });
}

ProductionTransport::ProductionTransport(const QString &extraCaFile, Limits limits)
    : tls_(tlsConfiguration(extraCaFile)), limits_(limits)
{
    std::lock_guard guard(live().lock);
    live().transports.push_back(this);
}

QSslConfiguration ProductionTransport::tlsConfiguration(const QString &extraCaFile)
{
    return api::tlsConfiguration(extraCaFile);
}

ProductionTransport::~ProductionTransport()
{
    {
        std::lock_guard guard(live().lock);
        std::erase(live().transports, this);
    }
    end();
}

void ProductionTransport::end()
{
    ended_ = true;
    if (!session_)
        return;
    // Deleting the session deletes its replies without `finished`, which would leave their
    // waiters suspended for good; an abort finishes each one (as cancelled) and resumes it now.
    const QList<QNetworkReply *> replies = session_->findChildren<QNetworkReply *>(Qt::FindDirectChildrenOnly);
    const QList<QPointer<QNetworkReply>> inFlight(replies.cbegin(), replies.cend());
    for (const QPointer<QNetworkReply> &reply : inFlight) {
        if (reply && reply->isRunning())
            reply->abort();
    }
    session_.reset();  // stops the session's thread
}

void ProductionTransport::endAll()
{
    std::vector<ProductionTransport *> transports;
    {
        std::lock_guard guard(live().lock);
        transports = live().transports;
        live().watched = nullptr;
    }
    for (ProductionTransport *transport : transports) {
        {
            // One that went while another's waiters resumed is skipped.
            std::lock_guard guard(live().lock);
            if (std::find(live().transports.begin(), live().transports.end(), transport) == live().transports.end())
                continue;
        }
        transport->end();
    }
}

QNetworkAccessManager &ProductionTransport::session()
{
    if (!session_) {
        if (const QCoreApplication *app = QCoreApplication::instance()) {
            std::lock_guard guard(live().lock);
            if (live().watched != app) {
                live().watched = app;
                QObject::connect(app, &QCoreApplication::aboutToQuit, app, [] { endAll(); });
                qAddPostRoutine(endWithApplication);
            }
        }
        session_ = std::make_unique<QNetworkAccessManager>();
        session_->setCache(nullptr);
        session_->setCookieJar(new NoCookies(session_.get()));
        session_->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
        session_->setStrictTransportSecurityEnabled(false);
    }
    return *session_;
}

QCoro::Task<HTTPResponse> ProductionTransport::data(HTTPRequest request)
{
    if (ended_)
        throw URLError(URLError::Code::cancelled);
    QNetworkRequest req(request.url);
    for (const auto &[name, value] : request.headers)
        req.setRawHeader(name, value);
    req.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    req.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    req.setSslConfiguration(tls_);
    // One request per connection at a time: each connection's certificate is checked (below)
    // before its first request goes out, which HTTP/2's sharing of a connection would bypass.
    req.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);

    QNetworkReply *reply = nullptr;
    if (request.body || !isIdempotent(request.method)) {
        auto *body = new OneShotBody(request.body.value_or(QByteArray()), nullptr);
        reply = session().sendCustomRequest(req, request.method, body);
        body->setParent(reply);
    } else {
        reply = session().sendCustomRequest(req, request.method);
    }
    auto exchange = std::make_shared<Exchange>();
    auto expire = [reply, exchange]() {
        exchange->timedOut = true;
        reply->abort();
    };
    auto *idle = new QTimer(reply);
    idle->setSingleShot(true);
    idle->setTimerType(Qt::PreciseTimer);
    idle->setInterval(milliseconds(request.timeoutSeconds, limits_.wholeTransfer));
    QObject::connect(idle, &QTimer::timeout, reply, expire);
    auto *whole = new QTimer(reply);
    whole->setSingleShot(true);
    whole->setTimerType(Qt::PreciseTimer);
    whole->setInterval(static_cast<int>(limits_.wholeTransfer.count()));
    QObject::connect(whole, &QTimer::timeout, reply, expire);
    auto moved = [idle](qint64, qint64) { idle->start(); };
    QObject::connect(reply, &QNetworkReply::uploadProgress, idle, moved);
    QObject::connect(reply, &QNetworkReply::downloadProgress, idle, moved);
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, exchange]() { collect(reply, *exchange); });
    // Runs after the chain and Qt's name check passed and before anything is sent; Qt also takes
    // a name in the common name alone, which current TLS clients no longer do.
    const QString host = request.url.host();
    QObject::connect(reply, &QNetworkReply::encrypted, reply, [reply, exchange, host]() {
        if (subjectAltNameNamesHost(reply->sslConfiguration().peerCertificate(), host))
            return;
        exchange->peerUnnamed = true;
        log::write("api", QStringLiteral("api.tls.name_not_in_subject_alt_name host=%1").arg(host), log::Level::Error);
        reply->abort();
    });
    idle->start();
    whole->start();

    // end() resumes this while the transport goes: nothing of it is used from here on.
    co_await reply;

    idle->stop();
    whole->stop();
    if (!exchange->overLimit)
        collect(reply, *exchange);
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = reply->error();
    reply->deleteLater();

    HTTPResponse response;
    if (status.isValid())
        response.statusCode = status.toInt();
    response.body = std::move(exchange->body);
    if (exchange->overLimit && response.statusCode)
        co_return response;
    if (exchange->peerUnnamed)
        throw URLError(URLError::Code::secureConnectionFailed);
    if (exchange->timedOut)
        throw URLError(URLError::Code::timedOut);
    if (isTransportFailure(error) || (!response.statusCode && error != QNetworkReply::NoError))
        throw URLError(urlErrorCode(error));
    co_return response;
}

}  // namespace velmora::api
