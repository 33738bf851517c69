/*
 * Fills a service double with the fixed answers of one signed-in user and plays the server's side
 * of the realtime feed. serveDemoTenant() ties it together: some routes get a reply built once at
 * registration, others a handler that builds one per request, where the answer depends on the
 * request or must carry a fresh time. The ticket route sends the client to the realtime double,
 * whose incoming frames go to answerFeed(). The directory and the history draw on the same table
 * of people, so the names they show agree.
 */
#include "support/demo_tenant.h"

#include "realtime/realtime_ticket_request.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>

namespace velmora::test::demo {

namespace {

using Reply = ServiceDouble::Reply;

// One colleague in the directory. The extension is also the key by which historyJson() finds a
// name for a call, so it must be unique and not empty. Names hold UTF-8 text and need fromUtf8().
struct Person {
    qint64 id;
    const char *name;
    const char *extension;
    const char *presence;
};

// The directory: colleagues with their extensions and presence.
const Person people[] = {
    {101, "Bruno Costa", "201", "disponivel"},   {102, "Carla Mendes", "202", "em_chamada"},
    {103, "Diogo Ferreira", "203", "ausente"},   {104, "Eva Santos", "204", "disponivel"},
    {105, "Filipe Rocha", "205", "ocupado"},     {106, "Gabriela Pinto", "206", "disponivel"},
    {107, "Hugo Martins", "207", "offline"},     {108, "Inês Carvalho", "208", "disponivel"},
};

// A negative argument gives a time to come: when(600) is ten minutes ago, when(-60) one minute
// ahead. The expiry times below rely on this.
QString when(qint64 secondsAgo)
{
    return QDateTime::currentDateTimeUtc().addSecs(-secondsAgo).toString(Qt::ISODateWithMs);
}

QJsonObject tenantJson() { return {{"id", 1}, {"name", "Demo"}, {"slug", "demo"}}; }

// Leaves installation_id out altogether when the request named none, rather than sending an empty
// one.
QJsonObject deviceJson(const QString &installation)
{
    QJsonObject device{{"id", "demo-device"}};
    if (!installation.isEmpty())
        device.insert("installation_id", installation);
    return device;
}

// A sign-in or refresh answer for the installation that asked.
QJsonObject authJson(const QString &installation)
{
    // Both expiry times lie ahead: the access token lasts one hour from the answer, the refresh
    // token 30 days.
    return {{"access_token", accessToken},
            {"access_expires_at", when(-3600)},
            {"refresh_token", refreshToken},
            {"refresh_expires_at", when(-30 * 86400)},
            {"session", QJsonObject{{"id", sessionId}}},
            {"user", userJson()},
            {"device", deviceJson(installation)}};
}

// The body's device object wins and the header is the fallback. A body without that object yields
// an empty string through the chain of value() calls, so requests that carry no device need no
// case of their own.
QString installationOf(const ServiceDouble::Request &request)
{
    const QString fromBody = request.json().value("device").toObject().value("installation_id").toString();
    return fromBody.isEmpty() ? QString::fromUtf8(request.header("X-Velmora-Installation-ID")) : fromBody;
}

QJsonObject directoryJson()
{
    QJsonArray users;
    for (const Person &p : people)
        users.append(QJsonObject{{"id", p.id},
                                 {"name", QString::fromUtf8(p.name)},
                                 {"extensions", QJsonArray{QJsonObject{{"number", p.extension}}}},
                                 {"presence", QJsonObject{{"effectiveState", p.presence}}}});
    return {{"users", users}};
}

QJsonObject contactsJson()
{
    const auto contact = [](qint64 id, const char *name, const char *number, bool favorite) {
        return QJsonObject{{"id", id}, {"name", QString::fromUtf8(name)}, {"number", number}, {"favorite", favorite}};
    };
    return {{"contacts", QJsonArray{contact(1, "Clínica Sorriso", "912345678", true),
                                    contact(2, "Fornecedor Lusopapel", "217654321", false),
                                    contact(3, "João Ribeiro", "935551234", false),
                                    contact(4, "Marta Lopes", "968880001", true)}}};
}

QJsonObject tagsJson()
{
    return {{"tags", QJsonArray{QJsonObject{{"name", "Cliente VIP"}, {"number", "912345678"}},
                                QJsonObject{{"name", "Fornecedor"}, {"number", "217654321"}}}}};
}

QJsonObject presenceJson()
{
    return {{"presence", QJsonObject{{"manualState", "disponivel"}, {"effectiveState", "disponivel"}}}};
}

QJsonObject tasksJson()
{
    // A task is either free to claim or already claimed, so canComplete and canArchive are the
    // opposite of canClaim: task 1 can be completed and archived, tasks 2 and 3 only claimed. The
    // counts under meta are written by hand and must be kept in step with this list.
    const auto task = [](qint64 id, const char *type, const char *status, bool canClaim) {
        return QJsonObject{{"id", id},          {"type", type},          {"status", status},
                           {"canClaim", canClaim}, {"canComplete", !canClaim}, {"canArchive", !canClaim}};
    };
    return {{"tasks", QJsonArray{task(1, "callback", "claimed", false), task(2, "general", "open", true),
                                 task(3, "callback", "open", true)}},
            {"meta", QJsonObject{{"counts", QJsonObject{{"mine", 1}, {"available", 2}}}}}};
}

QJsonObject ticketJson()
{
    return {{"ok", true},
            {"ticket", realtime::realtimeTicketPrefix() + QStringLiteral("demo-ticket")},
            {"expiresAt", when(-60)},
            {"websocketUrl", RealtimeDouble::websocketUrl()},
            {"protocol", "velmora.realtime.v1"}};
}

// The update feed offers an older version than any build.
QByteArray updateFeed()
{
    const QJsonObject linux{{"version", "0.0.1"},
                            {"downloadUrl", "https://127.0.0.1/storage/downloads/velmora/linux/0.0.1/velmora_0.0.1_amd64.deb"}};
    return QJsonDocument(QJsonObject{{"schema", 1}, {"linux", linux}}).toJson(QJsonDocument::Compact);
}

QByteArray frameOf(const QJsonObject &object) { return QJsonDocument(object).toJson(QJsonDocument::Compact); }

// The feed's side of the protocol: authenticated, then each subscription ready with an empty snapshot.
void answerFeed(RealtimeDouble &realtime, int connection, const QByteArray &frame)
{
    const QJsonObject message = QJsonDocument::fromJson(frame).object();
    const QString type = message.value("type").toString();
    // The protocol name is the one ticketJson() announces; change both together.
    if (type == QLatin1String("authenticate"))
        realtime.send(connection, frameOf({{"type", "authenticated"}, {"protocol", "velmora.realtime.v1"}}));
    if (type != QLatin1String("subscriptions.replace"))
        return;
    // Two frames go out per item, in this order: ready with the cursor at sequence 0, then a
    // snapshot with sequence 1 in the same epoch, so the snapshot directly follows the cursor. The
    // item's key is echoed in both to tie them to their subscription. An empty list gets no
    // answer.
    for (const QJsonValue &item : message.value("items").toArray()) {
        const QString key = item.toObject().value("key").toString();
        realtime.send(connection, frameOf({{"type", "subscription.ready"}, {"subscriptionKey", key},
                                           {"tenantId", "demo"}, {"mode", "snapshot"},
                                           {"cursor", QJsonObject{{"epoch", "demo"}, {"sequence", 0}}}}));
        realtime.send(connection, frameOf({{"type", "telephony.snapshot"}, {"subscriptionKey", key},
                                           {"tenantId", "demo"}, {"epoch", "demo"}, {"sequence", 1},
                                           {"calls", QJsonArray()}}));
    }
}

}  // namespace

// The first row of the table, so "201" and the name Bruno Costa; reordering the rows changes who
// rings.
QString directoryCaller() { return QString::fromLatin1(people[0].extension); }

// Builds 30 calls, newest first and 90 minutes apart: the first began 10 minutes ago, the last (i
// = 29) 157200 seconds ago, a little under 44 hours.
QJsonObject historyJson()
{
    const char *numbers[] = {"912345678", "201", "935551234", "204", "217654321", "206", "968880001", "208"};
    QJsonArray recents;
    for (int i = 0; i < 30; ++i) {
        // The kind cycles through answered incoming (0), missed (1), outgoing (2) and withheld
        // (3). The eight numbers are a multiple of the four kinds, so a number keeps its kind: i =
        // 1 and i = 9 are both missed calls from "201".
        const int kind = i % 4;
        const QString number = kind == 3 ? QString() : QString::fromLatin1(numbers[i % 8]);
        QJsonObject item{{"id", QStringLiteral("demo-h%1").arg(i + 1)},
                         {"whenIso", when(qint64(i) * 5400 + 600)},
                         {"direction", kind == 1 ? "missed" : kind == 2 ? "out" : "in"},
                         {"number", number},
                         {"outcome", kind == 1 ? "missed" : "answered"}};
        // Missed and withheld calls carry no duration. The others get a varied one that is the
        // same on every run: i = 2 gives 35 + 34 = 69 seconds, i = 28 gives 35 + 476 % 400 = 111.
        if (kind == 0 || kind == 2)
            item.insert("durationSec", 35 + (i * 17) % 400);
        if (kind == 3)
            item.insert("statusLabel", QStringLiteral("Número privado"));
        // Adds a name only when the number is a colleague's extension; outside numbers and the
        // empty withheld one match no row. An outgoing call names the person called, the other
        // kinds the caller.
        for (const Person &p : people) {
            if (number == QLatin1String(p.extension))
                item.insert(kind == 2 ? "toExtensionUserName" : "fromExtensionUserName", QString::fromUtf8(p.name));
        }
        recents.append(item);
    }
    return {{"recents", recents}};
}

QJsonObject userJson()
{
    // Number and tenant repeat those in the SIP credentials answer, so the extension and its
    // account belong together.
    const QJsonObject mobile{{"id", "demo-mobile"}, {"tenant", "demo"}, {"number", "200"},
                             {"kind", "mobile"}, {"display_name", "Ana Demo"}};
    return {{"id", 1},
            {"name", "Ana Demo"},
            {"email", email},
            {"role", "agent"},
            {"tenant", tenantJson()},
            {"extensions", QJsonArray{mobile}}};
}

// Call this once kamailio has started: its TLS port is read here and fixed in the credentials
// reply, and it is 0 before start() has picked one.
void serveDemoTenant(ServiceDouble &service, RealtimeDouble &realtime, const KamailioFixture &kamailio)
{
    service.on("POST", "/api/mobile/v1/auth/login", [](const ServiceDouble::Request &request) {
        const QJsonObject body = request.json();
        if (body.value("email").toString() != QLatin1String(email) ||
            body.value("password").toString() != QLatin1String(password))
            return Reply::json(401, {{"message", "Email ou palavra-passe incorretos."}});
        return Reply::json(200, authJson(installationOf(request)));
    });
    // Hands out the same token values as the sign-in, so a refresh changes only the expiry times.
    service.on("POST", "/api/mobile/v1/auth/refresh", [](const ServiceDouble::Request &request) {
        return Reply::json(200, authJson(installationOf(request)));
    });
    service.on("POST", "/api/mobile/v1/auth/logout", Reply::raw(204));
    service.on("GET", "/api/mobile/v1/auth/me", [](const ServiceDouble::Request &request) {
        return Reply::json(200, {{"user", userJson()}, {"device", deviceJson(installationOf(request))}});
    });
    service.on("GET", "/api/mobile/v1/sip/credentials",
               Reply::json(200, {{"credentials",
                                  QJsonObject{{"number", "200"}, {"tenant", "demo"}, {"host", "127.0.0.1"},
                                              {"port", kamailio.tlsPort()}, {"transport", "tls"},
                                              {"domain", kamailio.domain()}, {"username", "alice"},
                                              {"authorization_user", "alice"}, {"password", "alice-secret"},
                                              {"display_name", "Ana Demo"}}}}));
    // The last part of the path is the id that deviceJson() reports; the two must stay equal.
    service.on("PATCH", "/api/mobile/v1/devices/demo-device",
               [](const ServiceDouble::Request &request) {
                   return Reply::json(200, {{"device", deviceJson(installationOf(request))}});
               });
    service.on("PUT", "/api/mobile/v1/push-tokens", Reply::json(200, {{"id", 1}}));
    service.on("GET", "/api/mobile/v1/diagnostics/policy", Reply::json(200, {{"enabled", false}}));
    service.on("POST", "/api/mobile/v1/diagnostics/events", Reply::raw(204));
    service.on("GET", "/api/directory", Reply::json(200, directoryJson()));
    // Built once, so the call times count back from this registration and not from the request.
    service.on("GET", "/api/telephony/calls/history-bootstrap", Reply::json(200, historyJson()));
    service.on("GET", "/api/personal-contacts", Reply::json(200, contactsJson()));
    service.on("GET", "/api/contact-tags", Reply::json(200, tagsJson()));
    service.on("GET", "/api/presence/me", Reply::json(200, presenceJson()));
    service.on("POST", "/api/presence/me/heartbeat", Reply::json(200, presenceJson()));
    // Echoes the requested state, or "disponivel" when none is given, without storing it: a later
    // GET of the presence still answers "disponivel".
    service.on("POST", "/api/presence/me/state", [](const ServiceDouble::Request &request) {
        const QString state = request.json().value("state").toString(QStringLiteral("disponivel"));
        return Reply::json(200, {{"presence", QJsonObject{{"manualState", state}, {"effectiveState", state}}}});
    });
    service.on("GET", "/api/call-tasks", Reply::json(200, tasksJson()));
    // A handler and not a fixed reply, because a ticket expires 60 seconds after it is built; one
    // made at registration would be stale in a longer test.
    service.on("POST", "/api/realtime/tickets", [](const ServiceDouble::Request &) { return Reply::json(200, ticketJson()); });
    service.on("GET", "/desktop-updates.json",
               Reply::raw(200, updateFeed()).withHeader("Content-Type", "application/json"));
    // The handler keeps a reference to realtime, which must stay alive and in place while frames
    // can arrive.
    realtime.onFrame([&realtime](int connection, const QByteArray &frame) { answerFeed(realtime, connection, frame); });
}

}  // namespace velmora::test::demo
