// velmora-storectl's section and contact commands, driven through its standard input against the
// service double, with a private Secret Service, in a private network. The program is named by
// VELMORA_STORECTL.
#include "engine/sipctl_process.h"

#include "support/keyring_fixture.h"
#include "support/private_network.h"
#include "support/service_double.h"
#include "support/temp_env.h"
#include "support/test_pki.h"

#include <QDateTime>
#include <QJsonArray>
#include <QTest>

using namespace velmora::test;

namespace {

QJsonObject contactJson(qint64 id, const QString &name, const QString &number)
{
    // The favourite flag is fixed, which is why each contact line expected below ends in "false".
    return {{"id", id}, {"name", name}, {"number", number}, {"favorite", false}};
}

// The sign-in answer for the installation that asked.
QJsonObject loginBody(const QString &installationId)
{
    // Expiry times are set from the current clock, 15 minutes for the access token and a day for
    // the refresh token, so neither runs out during the test whatever the date.
    const QString soon = QDateTime::currentDateTimeUtc().addSecs(900).toString(Qt::ISODateWithMs);
    const QString later = QDateTime::currentDateTimeUtc().addSecs(86400).toString(Qt::ISODateWithMs);
    return {{"access_token", "access-1"},
            {"access_expires_at", soon},
            {"refresh_token", "refresh-1"},
            {"refresh_expires_at", later},
            {"session", QJsonObject{{"id", "s-1"}}},
            {"user", QJsonObject{{"id", 42}, {"name", "Ana Lima"}, {"email", "ana@acme.pt"}, {"role", "agent"},
                                 {"tenant", QJsonObject{{"id", 7}, {"name", "Acme"}, {"slug", "acme"}}}}},
            {"device", QJsonObject{{"id", "dev-1"}, {"installation_id", installationId}}}};
}

}  // namespace

// The double and its routes are set up once for the class; the answers for creating and deleting a
// contact are added inside the test, just before the command that needs them.
class TstStorectlSections : public QObject {
    Q_OBJECT

    KeyringFixture keyring;
    ServiceDouble service;

    void serve()
    {
        // A function instead of a fixed reply, because the installation id is known only once the
        // request arrives and has to be echoed in the device.
        service.on("POST", "/api/mobile/v1/auth/login", [](const ServiceDouble::Request &request) {
            const QString installation = request.json().value("device").toObject().value("installation_id").toString();
            return ServiceDouble::Reply::json(200, loginBody(installation));
        });
        // The names are chosen to test the sorting. A plain character comparison would put "Bruno"
        // before "ana" and "Contacto 10" before "Contacto 9"; the expected list has both pairs the
        // other way round.
        service.on("GET", "/api/personal-contacts",
                   ServiceDouble::Reply::json(
                       200, {{"contacts", QJsonArray{contactJson(1, "Contacto 10", "910000010"),
                                                     contactJson(2, "ana", "910000002"),
                                                     contactJson(3, "Contacto 9", "910000009"),
                                                     contactJson(4, "Bruno", "910000004")}}}));
        service.on("GET", "/api/directory",
                   ServiceDouble::Reply::json(
                       200, {{"users", QJsonArray{QJsonObject{{"id", 10},
                                                              {"name", "Carla"},
                                                              {"extensions", QJsonArray{QJsonObject{{"number", "201"}}}},
                                                              {"presence", QJsonObject{{"effectiveState", "ausente"}}}}}}}));
        service.on("GET", "/api/telephony/calls/history-bootstrap",
                   ServiceDouble::Reply::json(
                       200, {{"recents", QJsonArray{QJsonObject{{"id", "h1"},
                                                                {"whenIso", "2026-12-30T10:00:00Z"},
                                                                {"direction", "missed"},
                                                                {"number", "912345678"}}}}}));
        // The two states differ on purpose: "desired" must show the manual one, "presence" both in
        // this order. The heartbeat gives the same answer, so its timing cannot change what is
        // printed.
        const QJsonObject presence{{"presence", QJsonObject{{"manualState", "disponivel"}, {"effectiveState", "em_chamada"}}}};
        service.on("GET", "/api/presence/me", ServiceDouble::Reply::json(200, presence));
        service.on("POST", "/api/presence/me/heartbeat", ServiceDouble::Reply::json(200, presence));
        service.on("GET", "/api/contact-tags",
                   ServiceDouble::Reply::json(200, {{"tags", QJsonArray{QJsonObject{{"name", "Loja"}, {"number", "210000000"}}}}}));
    }

    // The lines from `from` on that begin with one of `prefixes`, in order.
    static QStringList linesOf(SipctlProcess &ctl, const QStringList &prefixes, int from)
    {
        QStringList picked;
        const QStringList lines = ctl.lines();
        for (int i = from; i < lines.size(); ++i) {
            for (const QString &prefix : prefixes) {
                if (lines[i].startsWith(prefix)) {
                    picked << lines[i];
                    // One match is enough; going on would add a line twice when two prefixes fit
                    // it.
                    break;
                }
            }
        }
        return picked;
    }

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(keyring.start(KeyringFixture::Mode::Unlocked, &error), qPrintable(error));
        // The double must be listening before the test starts the program, which signs in against
        // it.
        QVERIFY(service.listen());
        serve();
    }

    void refreshListsTheSectionsAndSavesAndDeletesContacts()
    {
        SipctlProcess ctl;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // New, empty directories keep settings from earlier runs or from the user's own account
        // out of the test; the rest of the environment is passed on.
        env.insert("XDG_CONFIG_HOME", makeTempDir("velmora-storectl-config"));
        env.insert("XDG_DATA_HOME", makeTempDir("velmora-storectl-data"));
        QVERIFY(ctl.start(qEnvironmentVariable("VELMORA_STORECTL"),
                          {"--api-origin", ServiceDouble::origin(), "--api-ca", TestPki::shared().caFile}, env));
        QVERIFY2(ctl.waitForLine("ready", 15000), ctl.all().constData());
        QVERIFY2(ctl.waitForLine("phase signedOut", 15000), ctl.all().constData());
        ctl.send("sign-in ana@acme.pt pw-typed");
        QVERIFY2(ctl.waitForLine("done sign-in", 15000), ctl.all().constData());
        QVERIFY2(ctl.waitForLine("desired disponivel"), ctl.all().constData());

        // Marks the output before the command is sent, so lists or "done" lines from the sign-in
        // are not mistaken for answers to what follows.
        const int before = int(ctl.lines().size());
        ctl.send("refresh");
        QVERIFY2(ctl.waitForLine("done refresh", 10000, before), ctl.all().constData());
        // The four commands go out without waiting in between. Waiting for the last "done" is
        // enough because they are expected to be answered in the order sent, which the list
        // comparison also checks.
        ctl.send("contacts");
        ctl.send("directory");
        ctl.send("history");
        ctl.send("tags");
        QVERIFY2(ctl.waitForLine("done tags", 5000, before), ctl.all().constData());
        // Short stems catch a header and its items together: "histor" takes "history 1" and
        // "history-item h1 ...", "tag" takes "tags 1" and "tag Loja ...". "done ..." lines begin
        // differently and stay out. As the range starts before the refresh, each section must
        // appear exactly once from there on.
        const QStringList lists = linesOf(ctl, {"contact", "user ", "director", "histor", "tag"}, before);
        QCOMPARE(lists, (QStringList{"contacts 4",
                                     "contact 2 | ana | 910000002 | false",
                                     "contact 4 | Bruno | 910000004 | false",
                                     "contact 3 | Contacto 9 | 910000009 | false",
                                     "contact 1 | Contacto 10 | 910000010 | false",
                                     "directory 1",
                                     "user 10 | Carla | 201 | ausente",
                                     "history 1",
                                     "history-item h1 | 2026-12-30T10:00:00Z | missed | 912345678",
                                     "tags 1",
                                     "tag Loja | 210000000"}));
        // Searched from the start of the output, since the line may come from the sign-in as well
        // as from the refresh.
        QVERIFY(ctl.indexOf("presence disponivel em_chamada") >= 0);

        // A new contact: the list is printed again, in order.
        service.on("POST", "/api/personal-contacts",
                   ServiceDouble::Reply::json(201, {{"contact", contactJson(7, "Rui Sá", "912345678")}}));
        int mark = int(ctl.lines().size());
        // The stray spaces are part of the test: the name must be sent as "Rui Sá" and the number
        // as "912345678", which the posted body proves, since the double's reply is the same
        // whatever it receives.
        ctl.send("contact-save new |   Rui Sá  | 912 345 678 | false");
        QVERIFY2(ctl.waitForLine("done contact-save", 10000, mark), ctl.all().constData());
        // The GET route still answers four contacts, so the fifth comes from the answer to the
        // POST and not from a reload. "error" is among the prefixes so that an error line would
        // break the comparison.
        QCOMPARE(linesOf(ctl, {"contact", "error"}, mark),
                 (QStringList{"contacts 5", "contact 2 | ana | 910000002 | false",
                              "contact 4 | Bruno | 910000004 | false", "contact 3 | Contacto 9 | 910000009 | false",
                              "contact 1 | Contacto 10 | 910000010 | false", "contact 7 | Rui Sá | 912345678 | false"}));
        const auto posts = service.requests("POST", "/api/personal-contacts");
        QCOMPARE(posts.size(), 1);
        QCOMPARE(posts.first().json().value("name").toString(), QStringLiteral("Rui Sá"));
        QCOMPARE(posts.first().json().value("number").toString(), QStringLiteral("912345678"));

        // Refused before sending; malformed lines.
        mark = int(ctl.lines().size());
        // The name is filled in, so the number without digits is what gets refused. A refused save
        // still ends with "done", and its error must already be printed by then, as the check
        // after it does not wait.
        ctl.send("contact-save new | Rui | abc | false");
        QVERIFY2(ctl.waitForLine("done contact-save", 10000, mark), ctl.all().constData());
        QVERIFY(ctl.indexOf("error Preenche o nome e um número válido.", mark) >= 0);
        // Two fields where a save has four: the line is rejected as an unknown command.
        ctl.send("contact-save 7 | Rui");
        QVERIFY(ctl.waitForLine("error unknown command: contact-save", 5000, mark));
        // No contact in the list has the id 99, so the answer is an error naming it.
        ctl.send("contact-delete 99");
        QVERIFY(ctl.waitForLine("error unknown contact: 99", 5000, mark));

        service.on("DELETE", "/api/personal-contacts/7", ServiceDouble::Reply::raw(204));
        mark = int(ctl.lines().size());
        ctl.send("contact-delete 7");
        QVERIFY2(ctl.waitForLine("done contact-delete", 10000, mark), ctl.all().constData());
        // Five contacts less one. The search must begin at the mark, because the first listing
        // also printed "contacts 4" and would satisfy it.
        QVERIFY(ctl.indexOf("contacts 4", mark) >= 0);
        // The route is registered by its path alone, while the recorded target keeps the query;
        // this is where the tenant is checked.
        QCOMPARE(service.requests("DELETE", "/api/personal-contacts/7").first().target,
                 QByteArray("/api/personal-contacts/7?tenant=acme"));

        ctl.send("quit");
        QCOMPARE(ctl.finish(15000), 0);
        // Looked for in the complete output after the exit, from the typed sign-in to the
        // shutdown.
        QVERIFY(!ctl.all().contains("pw-typed"));
        QVERIFY(!ctl.all().contains("access-1"));
    }
};

VELMORA_PRIVATE_NETWORK_TEST_MAIN(TstStorectlSections)
#include "tst_storectl_sections.moc"
