// The update checker: the feed's validation, and the loop against the service double over HTTPS
// with the test CA: what it offers, what it posts, how long it waits, what it sends, and the
// day's postponement.
#include "desktop/mac_updates.h"

#include "desktop/tray_contract.h"
#include "platform/notification_center.h"
#include "platform/user_defaults.h"

#include "support/private_network.h"
#include "support/service_double.h"
#include "support/temp_env.h"
#include "support/test_pki.h"

#include <QCoro/QCoroSignal>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <vector>

using namespace velmora;
using desktop::MacRelease;
using desktop::MacUpdates;
using test::ServiceDouble;

namespace {

// The host that download addresses must name. The feed itself comes from the double's origin, so
// the two are checked independently.
const QString apiHost = QStringLiteral("api.velmora.test");
const QString arch = QStringLiteral("amd64");
const QByteArray feedPath = "/desktop-updates.json";

QString address(const QString &version, const QString &host = apiHost, const QString &scheme = QStringLiteral("https"))
{
    return scheme + "://" + host + "/storage/downloads/velmora/linux/" + version + "/velmora_" + version + "_" + arch +
           ".deb";
}

// The macos member is a decoy: its 9.9.9 is newer than nearly every running version used here, so
// reading the wrong member would show up as a wrong result. `schema` is a QJsonValue so that a row
// can pass the string "1" as well as a number.
QJsonObject feedObject(const QString &version, const QString &download, const QJsonValue &schema = 1)
{
    return QJsonObject{{"schema", schema},
                       {"macos", QJsonObject{{"version", "9.9.9"}, {"downloadUrl", "https://x.test/a.dmg"}}},
                       {"linux", QJsonObject{{"version", version}, {"downloadUrl", download}, {"notes", "x"}}}};
}

QByteArray json(const QJsonObject &object) { return QJsonDocument(object).toJson(QJsonDocument::Compact); }

QByteArray feed(const QString &version, const QString &download) { return json(feedObject(version, download)); }

QByteArray feed(const QString &version) { return feed(version, address(version)); }

// A valid feed for `version` padded with spaces to exactly `size` bytes.
QByteArray paddedFeed(const QString &version, qsizetype size)
{
    // JSON allows trailing whitespace, so the padding changes the length and nothing else. `size`
    // must be at least the unpadded length, or the body comes out longer than asked.
    QByteArray body = feed(version);
    body.append(QByteArray(size - body.size(), ' '));
    return body;
}

MacRelease release(const QString &version) { return MacRelease{version, QUrl(address(version))}; }

// The waits the loop asked for; each holds the loop until the test releases it.
class Waits final : public QObject {
    Q_OBJECT

public:
    // Grows by one entry per wait and is never cleared, so its size is also the number of checks
    // that have run to their end.
    std::vector<std::chrono::seconds> list;

signals:
    void released();
};

QCoro::Task<void> recordWait(Waits *waits, std::chrono::seconds duration)
{
    // Recorded before suspending, so a test that sees the entry knows the check before it is over
    // and can read the posts and the invitation. A `released` emitted while nothing is awaiting it
    // is lost, which is why tests call next() only after waitForWaits().
    waits->list.push_back(duration);
    co_await qCoro(waits, &Waits::released);
}

// A checker on the double's origin, trusting the test CA, with its own defaults, centre, wall
// clock and sleep.
struct Rig {
    // The seam's lambdas hold pointers into this object, so a Rig has to stay where it was built.
    // A test that needs the network starts its double first and calls start() itself; construction
    // alone sends nothing.
    explicit Rig(QString running = QStringLiteral("2.0.0"))
        : defaults(test::makeTempDir(QStringLiteral("velmora-updates")) + "/Velmora.conf")
    {
        MacUpdates::Seam seam;
        seam.feedUrl = QUrl(ServiceDouble::origin() + QString::fromLatin1(feedPath));
        seam.apiHost = apiHost;
        seam.arch = arch;
        seam.extraCaFile = test::TestPki::shared().caFile;
        seam.runningVersion = std::move(running);
        // Reads the member on each call, so a test moves the checker's clock by changing `now`.
        seam.now = [this] { return now; };
        // The lambda only forwards to recordWait, which is the coroutine. Its frame then owns
        // copies of the pointer and the duration and does not depend on the closure staying alive.
        seam.sleep = [w = &waits](std::chrono::seconds d) { return recordWait(w, d); };
        updates = std::make_unique<MacUpdates>(std::move(seam), defaults, center);
        // Keeps the user info of each update notification in order of arrival, an empty map
        // included.
        center.addObserver(desktop::tray::updateName, nullptr,
                           [this](const Notification &n) { posts.push_back(n.userInfo); });
    }
    ~Rig()
    {
        // The loop sees its checker gone when its wait ends.
        updates.reset();
        // Must follow the reset: released the other way round, the loop would find its checker
        // alive and could go on to another check.
        emit waits.released();
        // The wait ends on a later turn; then the loop frees its session.
        QCoreApplication::processEvents();
        // processEvents() does not deliver deferred deletions when no event loop is running, so
        // they are flushed by hand.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Waits until the loop has asked for its `count`th wait.
    bool waitForWaits(std::size_t count)
    {
        // Spins the event loop for up to 20 seconds, which is what lets the requests progress. The
        // count is a running total since the Rig was built: after next(), the second check is
        // awaited with 2, not 1.
        return QTest::qWaitFor([&] { return waits.list.size() >= count; }, 20000);
    }
    // Lets the loop run its next check.
    void next() { emit waits.released(); }

    // Wall clock in seconds, as the 3600 and 86400 steps in the postponement test show.
    double now = 1'800'000'000.0;
    UserDefaults defaults;
    NotificationCenter center;
    Waits waits;
    std::vector<QVariantMap> posts;
    std::unique_ptr<MacUpdates> updates;
};

}  // namespace

// The validation rows call the static validate() directly, without a network. The other tests
// mostly share one rhythm: set the double's reply, start the loop, wait for its next sleep, then
// read the results. The length of that sleep tells the outcome: 21600 seconds after an answer that
// counted, 900 after a failed check.
class TstMacUpdates : public QObject {
    Q_OBJECT

private slots:
    void validate_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("current");
        QTest::addColumn<bool>("offered");

        // Components compare as numbers: 10 is above 9, although as text "1.10.0" sorts before
        // "1.9.0".
        QTest::newRow("1.10.0 over 1.9.0") << feed("1.10.0") << "1.9.0" << true;
        // The largest components allowed must not spill into the next one. Packed with a weight of
        // 1000 per place, 1.99999.99999 would come out above 2.0.0.
        QTest::newRow("2.0.0 over 1.99999.99999") << feed("2.0.0") << "1.99999.99999" << true;
        QTest::newRow("2.0.0 over 2.0.0") << feed("2.0.0") << "2.0.0" << false;
        QTest::newRow("older") << feed("1.9.0") << "1.10.0" << false;
        // A leading zero is refused even though 1.2.0 would be newer than 1.0.0. The address
        // carries the same spelling, so only the version's form is at stake.
        QTest::newRow("feed 1.02.0") << feed("1.02.0") << "1.0.0" << false;
        QTest::newRow("running 1.02.0") << feed("2.0.0") << "1.02.0" << false;
        QTest::newRow("feed 1.2") << feed("1.2") << "1.0.0" << false;
        QTest::newRow("running 1.2") << feed("2.0.0") << "1.2" << false;
        // Five digits per component is the limit; six are refused on either side, even where the
        // feed's number is higher.
        QTest::newRow("feed 100000.0.0") << feed("100000.0.0") << "1.0.0" << false;
        QTest::newRow("running 100000.0.0") << feed("100001.0.0") << "100000.0.0" << false;
        QTest::newRow("feed newline") << feed("1.2.3\n") << "1.0.0" << false;
        // In a regular expression, `$` also matches just before a final newline, so a pattern that
        // relied on it would let this through.
        QTest::newRow("running newline") << feed("2.0.0") << "1.2.3\n" << false;
        QTest::newRow("empty running") << feed("2.0.0") << "" << false;
        QTest::newRow("schema 2") << QJsonDocument(feedObject("2.0.0", address("2.0.0"), 2)).toJson() << "1.0.0"
                                  << false;
        // The type counts as well as the value: a string holding 1 is not schema 1.
        QTest::newRow("schema \"1\"") << QJsonDocument(feedObject("2.0.0", address("2.0.0"), "1")).toJson()
                                      << "1.0.0" << false;
        QTest::newRow("no schema") << json({{"linux", QJsonObject{{"version", "2.0.0"}, {"downloadUrl", address("2.0.0")}}}})
                                   << "1.0.0" << false;
        // A usable release under macos, even with the Linux address, must not stand in for the
        // missing member.
        QTest::newRow("no linux member")
            << json({{"schema", 1}, {"macos", QJsonObject{{"version", "2.0.0"}, {"downloadUrl", address("2.0.0")}}}})
            << "1.0.0" << false;
        QTest::newRow("linux not an object") << json({{"schema", 1}, {"linux", "2.0.0"}}) << "1.0.0" << false;
        QTest::newRow("version a number")
            << json({{"schema", 1}, {"linux", QJsonObject{{"version", 2}, {"downloadUrl", address("2.0.0")}}}})
            << "1.0.0" << false;
        QTest::newRow("no downloadUrl") << json({{"schema", 1}, {"linux", QJsonObject{{"version", "2.0.0"}}}})
                                        << "1.0.0" << false;
        // Truncating to an integer would turn 1.5 into 1 and accept the feed.
        QTest::newRow("schema 1.5")
            << json({{"schema", 1.5}, {"linux", QJsonObject{{"version", "2.0.0"}, {"downloadUrl", address("2.0.0")}}}})
            << "1.0.0" << false;
        QTest::newRow("not JSON") << QByteArray("schema=1") << "1.0.0" << false;
        QTest::newRow("another host") << feed("2.0.0", address("2.0.0", "downloads.velmora.test")) << "1.0.0" << false;
        QTest::newRow("http") << feed("2.0.0", address("2.0.0", apiHost, "http")) << "1.0.0" << false;
        // 443 is the default port for https, so this leads to the same place, yet it is refused:
        // the address has to match the expected form exactly.
        QTest::newRow("a port") << feed("2.0.0", address("2.0.0", apiHost + ":443")) << "1.0.0" << false;
        QTest::newRow("a query") << feed("2.0.0", address("2.0.0") + "?x=1") << "1.0.0" << false;
        QTest::newRow("a fragment") << feed("2.0.0", address("2.0.0") + "#x") << "1.0.0" << false;
        QTest::newRow("another file name")
            << feed("2.0.0", "https://" + apiHost + "/storage/downloads/velmora/linux/2.0.0/velmora_2.0.0_arm64.deb")
            << "1.0.0" << false;
        QTest::newRow("the macOS image name")
            << feed("2.0.0", "https://" + apiHost + "/storage/downloads/velmora/macos/2.0.0/Velmora-2.0.0-macOS-arm64.dmg")
            << "1.0.0" << false;
        // 2.0.1 is newer than the running version too, but the address must belong to the version
        // the feed announces.
        QTest::newRow("another version") << feed("2.0.0", address("2.0.1")) << "1.0.0" << false;
        // The size limit is inclusive: 8192 bytes pass, one more does not.
        QTest::newRow("8192 bytes") << paddedFeed("2.0.0", 8192) << "1.0.0" << true;
        QTest::newRow("8193 bytes") << paddedFeed("2.0.0", 8193) << "1.0.0" << false;
    }
    void validate()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, current);
        QFETCH(bool, offered);
        const std::optional<MacRelease> found = MacUpdates::validate(body, current, apiHost, arch);
        // QCOMPARE returns from the test on a mismatch, so the dereference below is reached only
        // with a value present.
        QCOMPARE(found.has_value(), offered);
        if (offered) {
            // The expected version is read back from the body, which spares the rows another
            // column.
            const QString version = QJsonDocument::fromJson(body).object()["linux"].toObject()["version"].toString();
            QCOMPARE(*found, release(version));
        }
    }

    void userInfoCarriesBothKeys()
    {
        const QVariantMap info = MacUpdates::userInfo(release("2.1.0"));
        QCOMPARE(info.value("version").toString(), QStringLiteral("2.1.0"));
        // The notification's key is `download` and holds a QUrl, whereas invitationMap() uses
        // `downloadUrl`.
        QCOMPARE(info.value("download").toUrl(), QUrl(address("2.1.0")));
        QCOMPARE(info.size(), 2);
    }

    void validFeedIsOffered()
    {
        ServiceDouble service;
        QVERIFY(service.listen());
        service.on("GET", feedPath, ServiceDouble::Reply::raw(200, feed("2.1.0")));
        Rig rig;
        QSignalSpy changed(rig.updates.get(), &MacUpdates::invitationChanged);
        rig.updates->start();
        // True as soon as start() returns, before any answer has arrived.
        QVERIFY(rig.updates->checking());
        QVERIFY(rig.waitForWaits(1));
        // Six hours until the next check after a good answer.
        QCOMPARE(rig.waits.list, std::vector<std::chrono::seconds>{std::chrono::seconds(21600)});
        QCOMPARE(rig.updates->invitation(), std::optional<MacRelease>(release("2.1.0")));
        QCOMPARE(changed.size(), 1);
        const QVariantMap map = rig.updates->invitationMap();
        QCOMPARE(map.value("version").toString(), QStringLiteral("2.1.0"));
        QCOMPARE(map.value("downloadUrl").toString(), address("2.1.0"));
        QCOMPARE(rig.posts.size(), std::size_t(1));
        QCOMPARE(rig.posts[0], MacUpdates::userInfo(release("2.1.0")));
        const QList<ServiceDouble::Request> requests = service.requests();
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests[0].method, QByteArray("GET"));
        // The target is compared whole, so a query string added to the request, for instance with
        // the running version, would fail here.
        QCOMPARE(requests[0].target, feedPath);
        QVERIFY(requests[0].body.isEmpty());
    }

    void failedCheck_data()
    {
        QTest::addColumn<QString>("kind");
        for (const char *kind : {"304", "404", "500", "redirect", "8193 bytes", "hanging", "other CA", "dropped"})
            QTest::newRow(kind) << QString::fromLatin1(kind);
    }
    void failedCheck()
    {
        QFETCH(QString, kind);
        ServiceDouble service(kind == "other CA" ? ServiceDouble::Certificate::OtherCa
                                                 : ServiceDouble::Certificate::Trusted);
        QVERIFY(service.listen());
        service.on("GET", "/elsewhere.json", ServiceDouble::Reply::raw(200, feed("2.1.0")));
        ServiceDouble::Reply reply = ServiceDouble::Reply::raw(200, feed("2.1.0"));
        // The row name doubles as the status code. The 404 and 500 replies carry a perfectly valid
        // feed, so only the status can make the check fail.
        if (kind == "304" || kind == "404" || kind == "500")
            reply = ServiceDouble::Reply::raw(kind.toInt(), kind == "304" ? QByteArray() : feed("2.1.0"));
        else if (kind == "redirect")
            reply = ServiceDouble::Reply::raw(302).withHeader("Location", "https://127.0.0.1/elsewhere.json");
        else if (kind == "8193 bytes")
            reply = ServiceDouble::Reply::raw(200, paddedFeed("2.1.0", 8193));
        else if (kind == "hanging")
            reply = ServiceDouble::Reply::hanging();
        else if (kind == "dropped")
            reply = ServiceDouble::Reply::dropped();
        service.on("GET", feedPath, reply);

        Rig rig;
        // An earlier offer is put in place to tell "left alone" from "withdrawn": a failed check
        // must keep 2.0.5 and post nothing.
        rig.updates->setInvitation(release("2.0.5"));
        rig.updates->start();
        // For the hanging reply, this passes only if the checker gives up by itself within the 20
        // seconds allowed.
        QVERIFY(rig.waitForWaits(1));
        QCOMPARE(rig.waits.list, std::vector<std::chrono::seconds>{std::chrono::seconds(900)});
        QVERIFY(rig.posts.empty());
        QCOMPARE(rig.updates->invitation(), std::optional<MacRelease>(release("2.0.5")));
        QVERIFY(service.requests("GET", "/elsewhere.json").isEmpty());
        // The next check comes after the wait, and a good answer then counts.
        service.on("GET", feedPath, ServiceDouble::Reply::raw(200, feed("2.1.0")));
        // The double's certificate is fixed when it is constructed, so this kind cannot recover
        // within the test.
        if (kind == "other CA")
            return;
        rig.next();
        QVERIFY(rig.waitForWaits(2));
        QCOMPARE(rig.waits.list.back(), std::chrono::seconds(21600));
        QCOMPARE(rig.updates->invitation(), std::optional<MacRelease>(release("2.1.0")));
    }

    void nothingNewerWithdrawsTheOffer_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("same version") << feed("2.0.0");
        QTest::newRow("schema 2") << QJsonDocument(feedObject("2.1.0", address("2.1.0"), 2)).toJson();
        QTest::newRow("another host") << feed("2.1.0", address("2.1.0", "evil.test"));
    }
    void nothingNewerWithdrawsTheOffer()
    {
        QFETCH(QByteArray, body);
        ServiceDouble service;
        QVERIFY(service.listen());
        service.on("GET", feedPath, ServiceDouble::Reply::raw(200, body));
        Rig rig;
        rig.updates->setInvitation(release("2.0.5"));
        rig.updates->start();
        QVERIFY(rig.waitForWaits(1));
        // An answer that arrives but offers nothing usable still counts as a completed check: the
        // long wait applies and the old offer goes, unlike after a failure.
        QCOMPARE(rig.waits.list, std::vector<std::chrono::seconds>{std::chrono::seconds(21600)});
        QCOMPARE(rig.updates->invitation(), std::nullopt);
        QVERIFY(rig.updates->invitationMap().isEmpty());
        // One post with an empty map tells observers that there is no update.
        QCOMPARE(rig.posts, std::vector<QVariantMap>{QVariantMap()});
    }

    void requestsCarryNoCookieOrValidator()
    {
        ServiceDouble service;
        QVERIFY(service.listen());
        // The reply offers a cookie, both validators and an hour of caching. Only a second request
        // could send any of it back, hence the two checks.
        service.on("GET", feedPath,
                   ServiceDouble::Reply::raw(200, feed("2.1.0"))
                       .withHeader("Set-Cookie", "session=abc; Path=/; Secure")
                       .withHeader("ETag", "\"v1\"")
                       .withHeader("Last-Modified", "Wed, 21 Oct 2026 07:28:00 GMT")
                       .withHeader("Cache-Control", "max-age=3600"));
        Rig rig;
        rig.updates->start();
        QVERIFY(rig.waitForWaits(1));
        rig.next();
        QVERIFY(rig.waitForWaits(2));
        const QList<ServiceDouble::Request> requests = service.requests("GET", feedPath);
        QCOMPARE(requests.size(), 2);
        for (const ServiceDouble::Request &request : requests) {
            for (const char *name : {"Cookie", "If-None-Match", "If-Modified-Since", "Authorization"})
                QVERIFY2(!request.hasHeader(name), name);
        }
        // The second check reached the service despite max-age and posted the same release again,
        // so posting does not depend on the offer having changed.
        QCOMPARE(rig.posts.size(), std::size_t(2));
    }

    void authenticationRequestFailsTheCheck()
    {
        ServiceDouble service;
        QVERIFY(service.listen());
        service.on("GET", feedPath,
                   ServiceDouble::Reply::raw(401, feed("2.1.0")).withHeader("WWW-Authenticate", "Basic realm=\"x\""));
        Rig rig;
        rig.updates->start();
        QVERIFY(rig.waitForWaits(1));
        QCOMPARE(rig.waits.list, std::vector<std::chrono::seconds>{std::chrono::seconds(900)});
        QVERIFY(rig.posts.empty());
        // A single request: the challenge is not answered with a second attempt.
        QCOMPARE(service.requests().size(), 1);
    }

    void laterPostponesForADay()
    {
        ServiceDouble service;
        QVERIFY(service.listen());
        service.on("GET", feedPath, ServiceDouble::Reply::raw(200, feed("2.1.0")));
        Rig rig;
        rig.updates->start();
        QVERIFY(rig.waitForWaits(1));
        QCOMPARE(rig.updates->invitation(), std::optional<MacRelease>(release("2.1.0")));

        // Drops the current offer and stores its version along with the time until which it stays
        // hidden, here 1,800,086,400.
        rig.updates->later();
        QCOMPARE(rig.updates->invitation(), std::nullopt);
        QCOMPARE(rig.defaults.stringValue("updateVersion"), std::optional<QString>("2.1.0"));
        QCOMPARE(rig.defaults.value("updateAfter").toDouble(), rig.now + 86400);

        // Within the day: still posted, not offered in the window.
        rig.now += 3600;
        rig.next();
        QVERIFY(rig.waitForWaits(2));
        QCOMPARE(rig.posts.back(), MacUpdates::userInfo(release("2.1.0")));
        QCOMPARE(rig.updates->invitation(), std::nullopt);

        // Another version is offered at once.
        service.on("GET", feedPath, ServiceDouble::Reply::raw(200, feed("2.1.1")));
        rig.next();
        QVERIFY(rig.waitForWaits(3));
        // Only the stored version is held back, so 2.1.1 shows although the day is not over.
        QCOMPARE(rig.updates->invitation(), std::optional<MacRelease>(release("2.1.1")));

        // Back to the postponed one within the day, then after it.
        service.on("GET", feedPath, ServiceDouble::Reply::raw(200, feed("2.1.0")));
        rig.next();
        QVERIFY(rig.waitForWaits(4));
        // Offering 2.1.1 in between has not cleared the postponement of 2.1.0.
        QCOMPARE(rig.updates->invitation(), std::nullopt);
        // Now 1,800,090,000, which is 3600 seconds past the stored time.
        rig.now += 86400;
        rig.next();
        QVERIFY(rig.waitForWaits(5));
        QCOMPARE(rig.updates->invitation(), std::optional<MacRelease>(release("2.1.0")));
        // One post for each of the five checks, including the two whose release was kept out of
        // the window.
        QCOMPARE(rig.posts.size(), std::size_t(5));
    }

    void laterWithoutInvitationDoesNothing()
    {
        // No double is needed, as the loop is never started.
        Rig rig;
        rig.updates->later();
        QVERIFY(!rig.defaults.contains("updateVersion"));
        QVERIFY(!rig.defaults.contains("updateAfter"));
    }

    void startTwiceRunsOneLoop()
    {
        ServiceDouble service;
        QVERIFY(service.listen());
        service.on("GET", feedPath, ServiceDouble::Reply::raw(200, feed("2.1.0")));
        Rig rig;
        QSignalSpy checking(rig.updates.get(), &MacUpdates::checkingChanged);
        rig.updates->start();
        rig.updates->start();
        QVERIFY(rig.waitForWaits(1));
        // Gives a second loop, if there were one, time to send its own request and ask for its own
        // wait.
        QTest::qWait(200);
        QCOMPARE(rig.waits.list.size(), std::size_t(1));
        QCOMPARE(service.requests().size(), 1);
        QCOMPARE(checking.size(), 1);
    }

    void emptyRunningVersionMakesNoCheck()
    {
        ServiceDouble service;
        QVERIFY(service.listen());
        service.on("GET", feedPath, ServiceDouble::Reply::raw(200, feed("2.1.0")));
        Rig rig(QString{});
        rig.updates->start();
        // checking() reports that the checker was started, not that a request is under way: it is
        // true here although none is sent.
        QVERIFY(rig.updates->checking());
        QVERIFY(!service.waitForRequests(1, std::chrono::milliseconds(500)));
        // The loop does not even ask for a wait, so waitForWaits() would run into its timeout
        // here.
        QVERIFY(rig.waits.list.empty());
        QVERIFY(rig.posts.empty());
    }
};

VELMORA_PRIVATE_NETWORK_TEST_MAIN(TstMacUpdates)
#include "tst_mac_updates.moc"
