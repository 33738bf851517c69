// The HTTPS transport on the wire, against the service double: request lines and headers,
// status mapping, body limits, time-outs, transport failures and the diagnostics events.
#include "client_rig.h"

#include "api/models/presence.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <cmath>
#include <limits>

using namespace velmora;
using namespace velmora::api;
using namespace velmora::test;
using namespace std::chrono_literals;

// Test columns and QFETCH carry their values through the Qt metatype system, which needs these
// declarations. They stand before the first use and outside the namespaces, as the macro requires.
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(std::optional<double>)
Q_DECLARE_METATYPE(QList<QByteArray>)

namespace {

// Names outside this list, such as Host, are ignored, so whatever the network stack adds cannot
// upset the exact comparisons. Cookie and Origin are listed so that one sent unexpectedly shows up
// as an extra entry.
const QList<QByteArray> ourHeaders = {"accept", "cache-control", "origin", "authorization", "content-type", "cookie"};

// The headers this client decides on, in the order they arrived (lower case).
QList<QByteArray> clientHeaders(const ServiceDouble::Request &request)
{
    // Repeated names are kept: a header sent twice appears twice and makes the comparison with the
    // expected list fail.
    QList<QByteArray> names;
    for (const QByteArray &name : request.headerNames()) {
        if (ourHeaders.contains(name.toLower()))
            names.append(name.toLower());
    }
    return names;
}

// How many threads of this process carry the name (as the kernel keeps it: 15 bytes).
int threadsNamed(const QByteArray &name)
{
    // Linux lists each thread of the process as a directory under /proc/self/task, with the
    // thread's name in its comm file. The name passed in must already be cut to 15 bytes, or it
    // never matches.
    int count = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        // A thread may end between the listing and this open. The open then fails and the thread
        // is simply not counted. The kernel ends the name with a newline, hence the trimming.
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name)
            ++count;
    }
    return count;
}

// Builds a JSON object of exactly the given number of bytes. The head takes 12 bytes and the tail
// 2, so a size of 20 gives a message of six letters. The size must be at least 14.
QByteArray jsonMessageOfSize(qsizetype size)
{
    const QByteArray head = "{\"message\":\"";
    const QByteArray tail = "\"}";
    return head + QByteArray(size - head.size() - tail.size(), 'a') + tail;
}

}  // namespace

namespace {

// Counts its own destruction: kept in a waiting coroutine's frame, it shows that the frame went.
struct FrameMark {
    explicit FrameMark(std::shared_ptr<int> gone) : gone_(std::move(gone)) {}
    // Without copies (and, since this declaration suppresses them, without moves) one mark adds
    // exactly one to the counter.
    FrameMark(const FrameMark &) = delete;
    ~FrameMark() { ++*gone_; }
    // The counter is shared with the test, so it can still be read after the frame holding the
    // mark has gone.
    std::shared_ptr<int> gone_;
};

// What a waiter saw, written when it resumed.
struct Waited {
    // Set on success and on failure alike, so it tells only that the waiter ran on. A null failure
    // next to it means that the awaited call returned normally.
    bool resumed = false;
    std::exception_ptr failure;
};

// A caller awaiting a request, its mark in its own frame.
QCoro::Task<void> awaitDirectory(MobileAPI &api, std::shared_ptr<int> gone, std::shared_ptr<Waited> waited)
{
    // The mark is destroyed when the coroutine's body ends or its suspended frame is destroyed.
    // The counter and the result are passed by value and live in the frame, while the client is
    // only a reference. After the await nothing here may touch the client, because the test may
    // have destroyed it by then.
    const FrameMark mark(std::move(gone));
    try {
        co_await api.send<EmptyResponse>("/api/directory", "GET");
    } catch (...) {
        // Keeping the exception pointer lets the test look at the error's type later, outside the
        // coroutine, where an escaping exception would have no one to receive it.
        waited->failure = std::current_exception();
    }
    waited->resumed = true;
}

// A caller awaiting the transport itself.
QCoro::Task<void> awaitExchange(HTTPTransport &transport, std::shared_ptr<int> gone, std::shared_ptr<Waited> waited)
{
    const FrameMark mark(std::move(gone));
    // No client builds this request, so the absolute URL and the method are filled in by hand.
    // Paths such as "/api/directory" are joined to a base URL only when they go through MobileAPI.
    HTTPRequest request;
    request.url = QUrl(ServiceDouble::origin() + "/api/directory");
    request.method = "GET";
    try {
        co_await transport.data(std::move(request));
    } catch (...) {
        waited->failure = std::current_exception();
    }
    waited->resumed = true;
}

// A caller awaiting a session whose access token needs a refresh.
QCoro::Task<void> awaitSession(MobileAPI &api, std::shared_ptr<int> gone, std::shared_ptr<Waited> waited)
{
    const FrameMark mark(std::move(gone));
    try {
        // The test signs in with a session that is about to expire, so this call has to wait for a
        // refresh instead of returning at once.
        co_await api.validSession(false);
    } catch (...) {
        waited->failure = std::current_exception();
    }
    waited->resumed = true;
}

}  // namespace

// Each data row gets a new service double and a new client rig, because init() and cleanup() run
// around every row. Tests script replies with on(), send through the rig's client, then compare
// three views of the same exchange: the result or exception, the requests the double saw, and the
// events the rig's diagnostics collected. A test that needs another endpoint, other limits or
// another certificate replaces the rig or the service itself before sending.
class TstApiTransport : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<ServiceDouble> service;
    std::unique_ptr<ClientRig> rig;

private slots:
    void init()
    {
        service = std::make_unique<ServiceDouble>();
        QVERIFY(service->listen());
        rig = std::make_unique<ClientRig>();
    }

    void cleanup()
    {
        // The client goes first, while the service it may still be connected to exists. This is
        // the reverse of the order in init().
        rig.reset();
        service.reset();
    }

    void requestLineAndHeaders_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("method");
        QTest::addColumn<bool>("withBody");
        QTest::addColumn<std::optional<QString>>("token");
        QTest::addColumn<QList<QByteArray>>("headers");

        const std::optional<QString> none;
        const std::optional<QString> token(QStringLiteral("tok-1"));
        QTest::newRow("GET with query, no token") << "/api/directory?tenant=loja-norte" << "GET" << false << none
                                                  << QList<QByteArray>{"accept", "cache-control"};
        // Origin depends on the whole path as the caller gave it. Only the exact ticket path
        // carries it; the same path with a query or a further segment does not, as the next two
        // rows show.
        QTest::newRow("ticket path carries Origin")
            << "/api/realtime/tickets" << "POST" << false << token
            << QList<QByteArray>{"accept", "cache-control", "origin", "authorization"};
        QTest::newRow("ticket path with a query: no Origin")
            << "/api/realtime/tickets?x=1" << "POST" << false << token
            << QList<QByteArray>{"accept", "cache-control", "authorization"};
        QTest::newRow("ticket prefix only: no Origin")
            << "/api/realtime/tickets/1" << "POST" << false << token
            << QList<QByteArray>{"accept", "cache-control", "authorization"};
        QTest::newRow("PATCH with body and token")
            << "/api/personal-contacts/15" << "PATCH" << true << token
            << QList<QByteArray>{"accept", "cache-control", "authorization", "content-type"};
        QTest::newRow("PUT with body, no token") << "/api/mobile/v1/push-tokens" << "PUT" << true << none
                                                 << QList<QByteArray>{"accept", "cache-control", "content-type"};
        // An empty token is not the same as no token: the optional holds a value, so an
        // Authorization header is still expected.
        QTest::newRow("DELETE with empty token") << "/api/mobile/v1/push-tokens/3" << "DELETE" << false
                                                 << std::optional<QString>(QString())
                                                 << QList<QByteArray>{"accept", "cache-control", "authorization"};
    }

    void requestLineAndHeaders()
    {
        QFETCH(QString, path);
        QFETCH(QString, method);
        QFETCH(bool, withBody);
        QFETCH(std::optional<QString>, token);
        QFETCH(QList<QByteArray>, headers);

        const QByteArray target = path.toUtf8();
        // Replies are registered by path alone, so the query is cut off:
        // "/api/directory?tenant=loja-norte" is registered as "/api/directory". The full target is
        // kept for the comparison with the request line, which must still hold the query.
        const QByteArray route = target.left(target.indexOf('?') < 0 ? target.size() : target.indexOf('?'));
        service->on(method.toUtf8(), route, ServiceDouble::Reply::raw(200, "{}"));
        std::optional<QJsonObject> body;
        if (withBody)
            body = QJsonObject{{"tenant", "loja-norte"}, {"state", "available"}, {"n", 3}};

        const std::exception_ptr failure = failureOf(rig->api->send<EmptyResponse>(path, method, body, token));
        QVERIFY2(!failure, describe(failure));

        const QList<ServiceDouble::Request> seen = service->requests();
        QCOMPARE(seen.size(), 1);
        const ServiceDouble::Request &r = seen.first();
        QCOMPARE(r.method, method.toUtf8());
        QCOMPARE(r.target, target);
        // The order counts as well as the names, because both are lists in order of arrival.
        QCOMPARE(clientHeaders(r), headers);
        QCOMPARE(r.header("Accept"), QByteArray("application/json"));
        QCOMPARE(r.header("Cache-Control"), QByteArray("no-store"));
        if (headers.contains("origin"))
            QCOMPARE(r.header("Origin"), QByteArray("https://desk.velmora.test"));
        // Both sides are trimmed for the empty token: "Bearer " with nothing after it may lose its
        // trailing space on the wire, and both then compare as "Bearer".
        if (token)
            QCOMPARE(r.header("Authorization").trimmed(), ("Bearer " + token->toUtf8()).trimmed());
        if (withBody) {
            QCOMPARE(r.header("Content-Type"), QByteArray("application/json"));
            // The body is compact, and its keys are sorted, because QJsonObject keeps them in that
            // order: tenant, state and n go in, and n, state and tenant come out.
            QCOMPARE(r.body, QByteArray(R"({"n":3,"state":"available","tenant":"loja-norte"})"));
        } else {
            QVERIFY(r.body.isEmpty());
        }
    }

    void redirectIsAnAnswerNotFollowed()
    {
        service->on("GET", "/api/mobile/v1/auth/me",
                    ServiceDouble::Reply::raw(302).withHeader("Location", "https://127.0.0.1/api/elsewhere"));
        // The redirect's target would answer 200. A client that followed it would therefore
        // succeed and leave a second request, and both would fail the checks below.
        service->on("GET", "/api/elsewhere", ServiceDouble::Reply::raw(200, "{}"));

        const std::exception_ptr failure = failureOf(rig->api->send<EmptyResponse>("/api/mobile/v1/auth/me", "GET"));

        // The 302 has no body to take a message from, so the error carries the fallback text with
        // the status in it.
        QCOMPARE(apiErrorIn(failure), APIError::http(302, "O serviço não está disponível (302). Tenta novamente."));
        QCOMPARE(service->requests().size(), 1);
        QCOMPARE(rig->diagnostics->events.size(), 1);
        QCOMPARE(rig->diagnostics->events.first().exceptionCode, std::optional<QString>("302"));
    }

    void cookiesAreNeitherKeptNorSent()
    {
        service->on("GET", "/api/directory",
                    ServiceDouble::Reply::raw(200, "{}").withHeader("Set-Cookie", "sid=abc123; Path=/; Secure"));

        // The same request is sent twice through one client, since only the second could return
        // the cookie set by the first answer.
        QVERIFY(!failureOf(rig->api->send<EmptyResponse>("/api/directory", "GET")));
        QVERIFY(!failureOf(rig->api->send<EmptyResponse>("/api/directory", "GET")));

        QCOMPARE(service->requests().size(), 2);
        QVERIFY(!service->requests().at(1).hasHeader("Cookie"));
    }

    void bodyLimits_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<qsizetype>("size");
        QTest::addColumn<bool>("messageKept");

        // The limit is inclusive: 16 MiB is 16777216 bytes, and a body of that size still passes
        // while one byte more does not.
        const qsizetype limit = HTTPTransport::bodyLimit;
        QTest::newRow("200, exactly 16 MiB") << 200 << limit << true;
        QTest::newRow("200, 16 MiB + 1") << 200 << limit + 1 << false;
        QTest::newRow("422, exactly 16 MiB") << 422 << limit << true;
        QTest::newRow("422, 16 MiB + 1: fallback text") << 422 << limit + 1 << false;
    }

    void bodyLimits()
    {
        QFETCH(int, status);
        QFETCH(qsizetype, size);
        QFETCH(bool, messageKept);

        const QByteArray body = jsonMessageOfSize(size);
        // The 14 bytes are the JSON around the text in jsonMessageOfSize, so a body at the limit
        // carries a message of 16777202 characters.
        const QString message = QString(size - 14, QLatin1Char('a'));
        service->on("GET", "/api/directory", ServiceDouble::Reply::raw(status, body));

        const Outcome<APIMessage> outcome = run(rig->api->send<APIMessage>("/api/directory", "GET"));
        const std::optional<APIMessage> &value = outcome.value;
        const std::exception_ptr &failure = outcome.failure;

        if (status == 200 && messageKept) {
            QVERIFY(value);
            // Only the lengths are compared, so a failure prints two numbers and not two texts of
            // 16 MiB.
            QCOMPARE(value->message->size(), message.size());
        } else if (status == 200) {
            // With status 200 an oversized body leaves nothing to return, so the whole call fails
            // as an invalid response.
            QCOMPARE(apiErrorIn(failure), APIError::invalidResponse());
            QCOMPARE(rig->diagnostics->events.first().errorType, std::optional<QString>("invalid_response"));
        } else {
            const std::optional<APIError> e = apiErrorIn(failure);
            QVERIFY(e);
            // An oversized error body does not hide the status: the caller still gets 422, and
            // only the service's message gives way to the fallback text.
            QCOMPARE(e->status(), status);
            if (messageKept)
                QCOMPARE(e->text().size(), message.size());
            else
                QCOMPARE(e->text(), QStringLiteral("O serviço não está disponível (422). Tenta novamente."));
        }
    }

    void emptySuccessBodies_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("200") << 200;
        QTest::newRow("204") << 204;
    }

    void emptySuccessBodies()
    {
        QFETCH(int, status);
        service->on("DELETE", "/api/mobile/v1/push-tokens/9", ServiceDouble::Reply::raw(status));
        // Both routes answer with the same status and no body. An empty success body is read as an
        // empty object, so the outcome depends on the type asked for: EmptyResponse decodes,
        // PresenceResponse does not.
        service->on("GET", "/api/presence/me", ServiceDouble::Reply::raw(status));

        QVERIFY(!failureOf(rig->api->send<EmptyResponse>("/api/mobile/v1/push-tokens/9", "DELETE")));
        // "{}" for a record with a required field does not decode.
        const std::exception_ptr failure = failureOf(rig->api->send<PresenceResponse>("/api/presence/me", "GET"));

        QCOMPARE(apiErrorIn(failure), APIError::invalidResponse());
        QCOMPARE(rig->diagnostics->events.size(), 2);
        QCOMPARE(rig->diagnostics->events.at(0).code, QStringLiteral("api.request_completed"));
        QCOMPARE(rig->diagnostics->events.at(1).errorType, std::optional<QString>("invalid_response"));
        // The HTTP exchange itself succeeded, so the event names the decoding failure as its type
        // and carries no status as its code.
        QCOMPARE(rig->diagnostics->events.at(1).exceptionCode, std::optional<QString>());
    }

    void errorMessages_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");

        // Gives the text expected when the body holds no usable message: fallback(422) reads "O
        // serviço não está disponível (422). Tenta novamente."
        const auto fallback = [](int s) {
            return QStringLiteral("O serviço não está disponível (%1). Tenta novamente.").arg(s);
        };
        QTest::newRow("503, no body") << 503 << QByteArray() << "O serviço não está disponível (503). Tenta novamente.";
        QTest::newRow("422 with message") << 422 << QByteArray(R"({"message":"E-mail inválido."})")
                                          << "E-mail inválido.";
        // An empty string is still a message and is passed on as it is. Null, a missing key, a
        // number, or a body that is no JSON object leads to the fallback text instead.
        QTest::newRow("422, empty message kept") << 422 << QByteArray(R"({"message":""})") << "";
        QTest::newRow("422, null message") << 422 << QByteArray(R"({"message":null})") << fallback(422);
        QTest::newRow("422, no message") << 422 << QByteArray(R"({"error":"x"})") << fallback(422);
        QTest::newRow("422, message not text") << 422 << QByteArray(R"({"message":5})") << fallback(422);
        QTest::newRow("422, not JSON") << 422 << QByteArray("<html>erro</html>") << fallback(422);
        QTest::newRow("500, a list") << 500 << QByteArray("[]") << fallback(500);
        // The transport layer treats 401 like any other error status. Although a token is sent,
        // the single request counted in the test shows that send() neither refreshes nor tries
        // again.
        QTest::newRow("401 is not interpreted") << 401 << QByteArray(R"({"message":"token expired"})")
                                                << "token expired";
        QTest::newRow("403") << 403 << QByteArray() << fallback(403);
        QTest::newRow("400") << 400 << QByteArray(R"({"message":"pedido"})") << "pedido";
    }

    void errorMessages()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        service->on("POST", "/api/telephony/calls/notes", ServiceDouble::Reply::raw(status, body));
        const std::optional<QJsonObject> note(QJsonObject{{"note", "x"}});

        const std::exception_ptr failure =
            failureOf(rig->api->send<EmptyResponse>("/api/telephony/calls/notes", "POST", note, QStringLiteral("t")));

        QCOMPARE(apiErrorIn(failure), APIError::http(status, message));
        QCOMPARE(service->requests().size(), 1);
        QCOMPARE(rig->diagnostics->events.size(), 1);
        const APIRequestEvent &event = rig->diagnostics->events.first();
        QCOMPARE(event.code, QStringLiteral("api.request_failed"));
        QCOMPARE(event.severity, QStringLiteral("error"));
        QCOMPARE(event.errorType, std::optional<QString>("http"));
        // For an HTTP failure the event's code is the status as text, for example "422". The
        // message from the body is not compared here, only in the error the caller gets.
        QCOMPARE(event.exceptionCode, std::optional<QString>(QString::number(status)));
    }

    // The end of the sessions (run when the application object goes) stops the network
    // manager's thread, which would otherwise still run TLS while the process tears down.
    void endStopsTheSessionAndItsThread()
    {
        // A first request is needed because the session exists only once something has been sent.
        // Without it the thread count below would have nothing to show.
        service->on("GET", "/api/directory", ServiceDouble::Reply::raw(200, "{}"));
        QVERIFY(!failureOf(rig->api->send<EmptyResponse>("/api/directory", "GET")));
        QVERIFY(rig->transport->hasSession());
        // The thread name is given in the 15 bytes the kernel keeps of it.
        QVERIFY(threadsNamed("QNetworkAccessM") > 0);

        ProductionTransport::endAll();

        QVERIFY(!rig->transport->hasSession());
        // The thread may take a moment to disappear after endAll() has returned, so the count is
        // polled for up to 5 s, whereas hasSession() must be false at once.
        QTRY_COMPARE_WITH_TIMEOUT(threadsNamed("QNetworkAccessM"), 0, 5000);
        // Once ended, this transport does not start a new session: a later request is cancelled,
        // and the service's count stays at 1. Other tests are not affected, since init() gives
        // each a new transport.
        const std::exception_ptr failure = failureOf(rig->api->send<EmptyResponse>("/api/directory", "GET"));
        QCOMPARE(urlErrorIn(failure), URLError(URLError::Code::cancelled));
        QVERIFY(!rig->transport->hasSession());
        QCOMPARE(service->requests().size(), 1);
    }

    // A request still in flight when its client goes, when the sessions end, or when the
    // transport itself goes: the waiter resumes at once with a cancellation and its frame goes.
    void aWaiterResumesWhenItsOwnerEnds_data()
    {
        QTest::addColumn<QString>("owner");
        QTest::newRow("the client goes") << "client";
        QTest::newRow("the sessions end") << "sessions";
        QTest::newRow("the transport goes") << "transport";
    }

    void aWaiterResumesWhenItsOwnerEnds()
    {
        QFETCH(QString, owner);
        // The service accepts the request and does not answer, so it is the end of the owner that
        // finishes the wait.
        service->on("GET", "/api/directory", ServiceDouble::Reply::hanging());
        auto gone = std::make_shared<int>(0);
        auto waited = std::make_shared<Waited>();
        // This separate transport is used only in the "transport" row, where it must be destroyed
        // on its own. The other rows go through the rig's client and leave it idle.
        auto transport = std::make_unique<ProductionTransport>(TestPki::shared().caFile);
        // The returned task is dropped on purpose: a QCoro task starts running at the call and
        // goes on to its end without an owner, with its frame holding all it needs.
        if (owner == "transport")
            awaitExchange(*transport, gone, waited);
        else
            awaitDirectory(*rig->api, gone, waited);
        // The request must have reached the service before the owner ends, or the row would test a
        // request that had not been sent. Waiting also runs the event loop, which the transfer
        // needs.
        QVERIFY(QTest::qWaitFor([&] { return service->requests().size() == 1; }, 5000));
        QVERIFY(!waited->resumed);

        if (owner == "client")
            rig->api.reset();
        else if (owner == "sessions")
            ProductionTransport::endAll();
        else
            transport.reset();

        // No event loop runs between the end of the owner and this check, so the waiter has to be
        // resumed inside the reset or endAll() call itself. A resumption posted for later would
        // fail here.
        QVERIFY(waited->resumed);
        QCOMPARE(urlErrorIn(waited->failure), URLError(URLError::Code::cancelled));
        QCOMPARE(*gone, 1);
        // A request its end cancelled is no failure of the service: no event for it.
        QVERIFY(rig->diagnostics->events.isEmpty());
    }

    // A refresh about to start when its client goes ends with the client: its waiter resumes
    // as cancelled and no refresh reaches the service.
    void aRefreshAboutToStartEndsWithItsClient()
    {
        rig->signedIn(makeSession("sess-1", "access-1", "refresh-1", 30));
        auto gone = std::make_shared<int>(0);
        auto waited = std::make_shared<Waited>();
        awaitSession(*rig->api, gone, waited);
        // The coroutine has run up to its first suspension by the time the call returns, so the
        // refresh is already marked as running although no request has gone out.
        QVERIFY(rig->api->isRefreshing());

        rig->api.reset();

        QVERIFY(waited->resumed);
        QCOMPARE(urlErrorIn(waited->failure), URLError(URLError::Code::cancelled));
        QCOMPARE(*gone, 1);
        // Gives the event loop time to run anything still queued. A refresh start that had
        // outlived its client would show up as a request here.
        QTest::qWait(20);
        QCOMPARE(service->requests().size(), 0);
    }

    void refusedBeforeSending_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("path");

        const QString origin = ServiceDouble::origin();
        // The path must begin with exactly "/api/", compared with case: "/apidirectory" lacks the
        // second slash, and "/API/directory" differs only in case. A good prefix is not enough
        // either, as the path with a space shows.
        QTest::newRow("no leading slash") << origin << "api/directory";
        QTest::newRow("no slash after api") << origin << "/apidirectory";
        QTest::newRow("other prefix") << origin << "/v1/api/directory";
        QTest::newRow("prefix in another case") << origin << "/API/directory";
        QTest::newRow("unresolvable path") << origin << "/api/dir ectory";
        QTest::newRow("base with scheme http") << "http://127.0.0.1" << "/api/directory";
        // A base that names any port is refused, even 443, which is the default for https. The
        // base must leave the port out.
        QTest::newRow("base with port 443") << "https://127.0.0.1:443" << "/api/directory";
        QTest::newRow("base with another port") << "https://127.0.0.1:8443" << "/api/directory";
        QTest::newRow("no base") << "" << "/api/directory";
    }

    void refusedBeforeSending()
    {
        QFETCH(QString, base);
        QFETCH(QString, path);
        ServiceEndpoint endpoint = doubleEndpoint();
        endpoint.baseURL = QUrl(base);
        // The rig from init() points at the normal endpoint, so it is replaced by one with the
        // base of this row.
        rig = std::make_unique<ClientRig>(endpoint);
        // A route that would answer 200 is in place, so a request let through by mistake would
        // succeed visibly and not fail for some other reason.
        service->on("GET", "/api/directory", ServiceDouble::Reply::raw(200, "{}"));

        const std::exception_ptr failure = failureOf(rig->api->send<EmptyResponse>(path, "GET"));

        QCOMPARE(apiErrorIn(failure), APIError::invalidResponse());
        // The refusal comes before any network work: no session is created, and no event is
        // recorded, since no request took place.
        QVERIFY(!rig->transport->hasSession());
        QVERIFY(rig->diagnostics->events.isEmpty());
        QTest::qWait(50);
        QVERIFY(service->requests().isEmpty());
    }

    void bodyWithoutJsonFormRefusedBeforeSending()
    {
        // JSON has no form for NaN, and Qt would write it as null without an error. The value sits
        // in an array inside the object, so a check of the top-level values alone would miss it.
        const std::optional<QJsonObject> body(
            QJsonObject{{"ok", 1}, {"nested", QJsonArray{1.0, std::numeric_limits<double>::quiet_NaN()}}});

        const std::exception_ptr failure =
            failureOf(rig->api->send<EmptyResponse>("/api/mobile/v1/diagnostics/events", "POST", body));

        QVERIFY(failure);
        // The failure is of another type than APIError, so callers that handle only APIError do
        // not catch this one.
        QVERIFY(!apiErrorIn(failure));
        QVERIFY(!rig->transport->hasSession());
        QVERIFY(rig->diagnostics->events.isEmpty());
    }

    void timeouts_data()
    {
        QTest::addColumn<std::optional<double>>("timeout");
        QTest::addColumn<int>("wholeTransferMs");
        QTest::addColumn<int>("expectedMs");

        // Time-outs below 0.1 s are raised to that value, and one that is not a number is treated
        // the same way. The whole-transfer limit of 30 s is far off in these rows, so the
        // request's own time-out decides.
        QTest::newRow("0 s becomes 0.1 s") << std::optional<double>(0.0) << 30000 << 100;
        QTest::newRow("negative becomes 0.1 s") << std::optional<double>(-4.0) << 30000 << 100;
        QTest::newRow("not a number becomes 0.1 s")
            << std::optional<double>(std::numeric_limits<double>::quiet_NaN()) << 30000 << 100;
        QTest::newRow("0.4 s kept") << std::optional<double>(0.4) << 30000 << 400;
        // Without a time-out the request would wait 60 s. The whole-transfer limit is set to 600
        // ms here, and the shorter of the two ends the request; the same limit bounds an infinite
        // time-out.
        QTest::newRow("none: 60 s, cut by the whole-transfer limit") << std::optional<double>() << 600 << 600;
        QTest::newRow("infinite: cut by the whole-transfer limit")
            << std::optional<double>(std::numeric_limits<double>::infinity()) << 600 << 600;
    }

    void timeouts()
    {
        QFETCH(std::optional<double>, timeout);
        QFETCH(int, wholeTransferMs);
        QFETCH(int, expectedMs);
        ProductionTransport::Limits limits;
        limits.wholeTransfer = std::chrono::milliseconds(wholeTransferMs);
        rig = std::make_unique<ClientRig>(doubleEndpoint(), limits);
        service->on("GET", "/api/telephony/calls/number-context", ServiceDouble::Reply::hanging());

        QElapsedTimer clock;
        clock.start();
        const std::exception_ptr failure = failureOf(rig->api->send<EmptyResponse>(
            "/api/telephony/calls/number-context?number=1", "GET", std::nullopt, std::nullopt, timeout));
        const qint64 elapsed = clock.elapsed();

        QCOMPARE(urlErrorIn(failure), URLError(URLError::Code::timedOut));
        // The window allows a timer to fire 20 ms early and a slow machine to finish up to 1.5 s
        // late. For the 0.4 s row that is from 380 ms to just under 1900 ms, so a request cut at
        // 0.1 s would fail the lower bound.
        QVERIFY2(elapsed >= expectedMs - 20 && elapsed < expectedMs + 1500, qPrintable(QString::number(elapsed)));
        QCOMPARE(rig->diagnostics->events.size(), 1);
        QCOMPARE(rig->diagnostics->events.first().errorType, std::optional<QString>("url_error"));
        // Both limits end in the same error, so neither the caller nor the event can tell which of
        // them cut the request.
        QCOMPARE(rig->diagnostics->events.first().exceptionCode, std::optional<QString>("-1001"));
    }

    void subjectAltNameNamesHost_data()
    {
        QTest::addColumn<QString>("certificate");
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("named");
        const TestPki &pki = TestPki::shared();
        QTest::newRow("IP entry") << pki.serverCert << "127.0.0.1" << true;
        QTest::newRow("IP not listed") << pki.serverCert << "127.0.0.2" << false;
        QTest::newRow("DNS entry") << pki.serverCert << "sip.velmora.test" << true;
        QTest::newRow("DNS entry in another case") << pki.serverCert << "SIP.Velmora.Test" << true;
        QTest::newRow("parent of a DNS entry") << pki.serverCert << "velmora.test" << false;
        QTest::newRow("child of a DNS entry") << pki.serverCert << "a.sip.velmora.test" << false;
        // Only the subject alternative names count. A certificate with the address in its common
        // name alone does not name the host.
        QTest::newRow("address in the CN only") << pki.commonNameOnlyCert << "127.0.0.1" << false;
        // A wildcard stands for exactly one label: "a.desk.velmora.test" matches, while the bare
        // "desk.velmora.test" and the two-label "a.b.desk.velmora.test" do not.
        QTest::newRow("wildcard label") << pki.wildcardCert << "a.desk.velmora.test" << true;
        QTest::newRow("wildcard base") << pki.wildcardCert << "desk.velmora.test" << false;
        QTest::newRow("wildcard two labels") << pki.wildcardCert << "a.b.desk.velmora.test" << false;
        QTest::newRow("name for an IP entry") << pki.serverCert << "localhost" << true;
    }

    void subjectAltNameNamesHost()
    {
        QFETCH(QString, certificate);
        QFETCH(QString, host);
        QFETCH(bool, named);
        const QList<QSslCertificate> certs = QSslCertificate::fromPath(certificate, QSsl::Pem);
        // Checked before first() is used, which needs a non-empty list. An unreadable path would
        // give an empty one.
        QCOMPARE(certs.size(), 1);
        // The namespace is needed: inside the class the plain name means this test slot, which
        // hides the function under test.
        QCOMPARE(api::subjectAltNameNamesHost(certs.first(), host), named);
    }

    void transportFailures_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<int>("code");

        QTest::newRow("connection dropped") << "dropped" << -1005;
        QTest::newRow("nothing listening") << "closed" << -1004;
        // The three certificate rows end in the same code, so a caller learns that the TLS
        // connection failed but not which property of the certificate caused it.
        QTest::newRow("certificate of an untrusted CA") << "other-ca" << -1200;
        QTest::newRow("certificate for another name") << "wrong-name" << -1200;
        QTest::newRow("certificate naming the host in its CN only") << "cn-only" << -1200;
        QTest::newRow("unknown host") << "unknown-host" << -1003;
        // the test's network has nothing but loopback
        QTest::newRow("no network connection") << "offline" << -1009;
    }

    void transportFailures()
    {
        QFETCH(QString, scenario);
        QFETCH(int, code);
        if (scenario == "closed") {
            // With the double gone nothing accepts the connection, while the rig keeps its
            // endpoint. The service pointer is null from here on, which is why later uses of it
            // are guarded.
            service.reset();
        } else if (scenario == "other-ca" || scenario == "wrong-name" || scenario == "cn-only") {
            // The old double is destroyed before the new one listens. Both serve the one fixed
            // origin, so they cannot hold it at the same time.
            service.reset();
            service = std::make_unique<ServiceDouble>(scenario == "other-ca"  ? ServiceDouble::Certificate::OtherCa
                                                      : scenario == "cn-only" ? ServiceDouble::Certificate::CommonNameOnly
                                                                              : ServiceDouble::Certificate::WrongName);
            QVERIFY(service->listen());
        } else if (scenario == "unknown-host" || scenario == "offline") {
            ServiceEndpoint endpoint = doubleEndpoint();
            // The .invalid domain is reserved and never resolves. The other host is a literal
            // address from a block reserved for documentation, so no name lookup is involved and
            // the missing route is what fails.
            endpoint.baseURL = QUrl(scenario == "offline" ? "https://192.0.2.1" : "https://no-such-host.invalid");
            rig = std::make_unique<ClientRig>(endpoint);
        }
        const ServiceDouble::Reply ok = ServiceDouble::Reply::raw(200, "{}");
        if (service)
            service->on("POST", "/api/telephony/calls/notes",
                        scenario == "dropped" ? ServiceDouble::Reply::dropped() : ok);
        const std::optional<QJsonObject> note(QJsonObject{{"note", "confidencial"}});

        const std::exception_ptr failure = failureOf(
            rig->api->send<EmptyResponse>("/api/telephony/calls/notes", "POST", note, QStringLiteral("secret-token")));

        const std::optional<URLError> e = urlErrorIn(failure);
        QVERIFY(e);
        QCOMPARE(e->errorCode(), code);
        // When the certificate is refused the double is running and would answer, so an empty list
        // shows that the request, with its token and note, was not sent. Only the "dropped" row
        // gets as far as delivering it.
        if (scenario != "dropped" && service)
            QVERIFY(service->requests().isEmpty());
        QCOMPARE(rig->diagnostics->events.size(), 1);
        QCOMPARE(rig->diagnostics->events.first().errorType, std::optional<QString>("url_error"));
        // The event repeats the numeric code of the error as text, for example "-1004" when
        // nothing is listening, so the diagnostics and the caller agree on the cause.
        QCOMPARE(rig->diagnostics->events.first().exceptionCode, std::optional<QString>(QString::number(code)));
    }

    void nonIdempotentRequestsReachTheServiceOnce_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("withBody");
        QTest::newRow("POST with a body") << "POST" << "/api/call-tasks" << true;
        QTest::newRow("POST without a body") << "POST" << "/api/realtime/tickets" << false;
        QTest::newRow("PATCH with a body") << "PATCH" << "/api/personal-contacts/4" << true;
    }

    // Qt re-sends a request whose connection broke before the answer; for these methods the
    // service may already have acted on it.
    void nonIdempotentRequestsReachTheServiceOnce()
    {
        QFETCH(QString, method);
        QFETCH(QString, path);
        QFETCH(bool, withBody);
        // The double takes the request and then breaks the connection without an answer, which is
        // the case in which the network stack would send it again.
        service->on(method.toUtf8(), path.toUtf8(), ServiceDouble::Reply::dropped());
        std::optional<QJsonObject> body;
        if (withBody)
            body = QJsonObject{{"title", "Ligar"}};

        const std::exception_ptr failure = failureOf(rig->api->send<EmptyResponse>(path, method, body));

        QCOMPARE(urlErrorIn(failure), URLError(URLError::Code::networkConnectionLost));
        // A second sending could arrive after the caller has its error, so the event loop runs
        // another 100 ms before the requests are counted.
        QTest::qWait(100);
        QCOMPARE(service->requests().size(), 1);
    }

    void completedEvent()
    {
        // The answer is held back for 30 ms so that the recorded duration has a known lower bound.
        // The check below accepts 25 ms, which leaves room for coarse timers.
        service->on("GET", "/api/contact-tags", ServiceDouble::Reply::raw(200, "{}").after(30ms));

        QVERIFY(!failureOf(rig->api->send<EmptyResponse>("/api/contact-tags?tenant=a", "GET")));

        QCOMPARE(rig->diagnostics->events.size(), 1);
        const APIRequestEvent &event = rig->diagnostics->events.first();
        QCOMPARE(event.code, QStringLiteral("api.request_completed"));
        QCOMPARE(event.severity, QStringLiteral("info"));
        QCOMPARE(event.errorType, std::optional<QString>());
        QCOMPARE(event.exceptionCode, std::optional<QString>());
        QVERIFY2(event.durationMs >= 25 && event.durationMs < 5000, qPrintable(QString::number(event.durationMs)));
    }

    void diagnosticsRequestsRecordNoEvent()
    {
        service->on("GET", "/api/mobile/v1/diagnostics/policy", ServiceDouble::Reply::raw(200, "{}"));
        // One diagnostics request succeeds and one fails, since neither outcome may be recorded.
        // An event about sending events would itself have to be sent, and a failing upload would
        // keep producing new ones.
        service->on("POST", "/api/mobile/v1/diagnostics/events", ServiceDouble::Reply::raw(500));

        // The query does not change this: a diagnostics path is recognised with "?revision=3"
        // after it too.
        QVERIFY(!failureOf(rig->api->send<EmptyResponse>("/api/mobile/v1/diagnostics/policy?revision=3", "GET")));
        const std::exception_ptr failure =
            failureOf(rig->api->send<EmptyResponse>("/api/mobile/v1/diagnostics/events", "POST"));

        QCOMPARE(apiErrorIn(failure)->status(), 500);
        QCOMPARE(service->requests().size(), 2);
        QVERIFY(rig->diagnostics->events.isEmpty());
    }

    void requestAcrossSignOutRecordsNoEvent()
    {
        MobileAPI *api = rig->api.get();
        // The sign-out happens inside the reply handler, so it falls between the sending of the
        // request and its answer. The handler holds a plain pointer, which requires the client to
        // exist whenever this route is called.
        service->on("GET", "/api/directory", [api](const ServiceDouble::Request &) {
            api->clearSession();
            return ServiceDouble::Reply::raw(200, "{}");
        });
        service->on("GET", "/api/contact-tags", [api](const ServiceDouble::Request &) {
            api->clearSession();
            return ServiceDouble::Reply::raw(404);
        });

        QVERIFY(!failureOf(rig->api->send<EmptyResponse>("/api/directory", "GET")));
        const std::exception_ptr failure = failureOf(rig->api->send<EmptyResponse>("/api/contact-tags", "GET"));

        // Sign-out does not cancel these requests: the first still succeeds and the second still
        // reports its 404 to the caller. Only the events are dropped, because the generation
        // changed while the requests were running.
        QCOMPARE(apiErrorIn(failure)->status(), 404);
        // Each of the two handlers signed out once, and each sign-out adds one to the generation.
        QCOMPARE(rig->api->generation(), 2);
        QVERIFY(rig->diagnostics->events.isEmpty());
    }
};

// The "offline" row depends on the process running in a network with loopback alone. Under a main
// function without that arrangement its connection attempt could end in another error code.
VELMORA_PRIVATE_NETWORK_TEST_MAIN(TstApiTransport)
#include "tst_api_transport.moc"
