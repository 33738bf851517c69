// The root view over the fixture store: phases, the connection-error screen, the banners, the
// in-call and call-note sheets, the service tick, the scene phase and the deep links.
#include "../store/app_store_probe.h"
#include "app_store_fixture.h"
#include "ui_rig.h"

#include "ui/deep_link.h"
#include "ui/root_services.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

using velmora::store::AppStoreProbe;
using velmora::test::AppStoreFixture;
using velmora::test::UiRig;
using velmora::ui::DeepLink;
using velmora::ui::RootServices;
using namespace std::chrono_literals;

// QTest identifies a column by its meta type, so the optional is declared here for addColumn, the
// row stream and QFETCH. The macro must stand at global scope, outside the namespace below.
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// Goes into the JSON both as a draft's id and as the selected id, and is later compared with the
// editor's draftId as text, so its spelling and case have to match in all three places.
const char *draftId = "5f0c2a4e-8b1d-4c3a-9e7f-1a2b3c4d5e6f";

// Builds one call in the JSON shape that setCalls takes. The peer is "from" on an incoming call
// and "to" on an outgoing one, and the banner rows depend on that. The state defaults to "active",
// so a test gets a call already in progress.
QJsonObject call(const QString &id, const QString &direction, const QString &from, const QString &to,
                 const QString &state = QStringLiteral("active"))
{
    return {{"callId", id}, {"state", state}, {"direction", direction}, {"from", from}, {"to", to}};
}

// What the root view's services were asked, with a clock the test moves.
struct ServiceLog {
    // Kept in the order received, so a test can check the sequence and not just the count.
    QStringList lifecycle;
    int expiries = 0;
    // Counts unforced refreshes only; a forced one leaves it as it is.
    int policyRefreshes = 0;
    // Starts at 1000 s and moves only when a test adds to it, so no test has to wait in real time.
    std::chrono::milliseconds now{1000000};

    // Replaces the hooks of the one shared RootServices. The lambdas hold this object's address,
    // so the log has to outlive every call they may get. The tests declare it before the fixture
    // and the rig, which makes it the last of the three to be destroyed.
    void install()
    {
        // The hooks are matched by position: lifecycle, expiry, policy refresh, clock. Swapping
        // two of them would feed the wrong record or fail to compile.
        RootServices::instance().setHooks({[this](const QString &state) { lifecycle << state; },
                                           [this] { ++expiries; },
                                           [this](bool force) {
                                               if (!force)
                                                   ++policyRefreshes;
                                           },
                                           [this] { return now; }});
    }
    // Puts empty hooks back, since RootServices lives on after the test and would otherwise keep
    // pointers to a dead log.
    ~ServiceLog() { RootServices::instance().setHooks({}); }
};

}  // namespace

// Tests that load a scene follow one pattern: set the store up with JSON through the fixture, load
// the view with the fixture's properties, change the store or act on the view, then check that QML
// logged no warnings. The fixture is declared before the rig, so the scene is torn down while the
// store it is bound to still exists.
class TstUiRootView : public QObject {
    Q_OBJECT

    QQuickItem *loadRoot(UiRig &rig, AppStoreFixture &fixture)
    {
        // Both a failed load and a root that is not an item come back as null. The callers check
        // it themselves, because a QVERIFY in a helper would only return from the helper and let
        // the test run on.
        QObject *root = rig.load(QStringLiteral("RootView"), fixture.properties());
        return qobject_cast<QQuickItem *>(root);
    }

private slots:
    void initTestCase() { UiRig::prepareProcess(); }

    // Tabs are numbered 0 dial, 1 calls, 2 people and 3 profile. In the rows that are not handled,
    // the tab, number and call columns are only fillers: deepLinks returns before it compares
    // them.
    void deepLinks_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("handled");
        QTest::addColumn<int>("tab");
        QTest::addColumn<std::optional<QString>>("number");
        QTest::addColumn<std::optional<QString>>("callId");
        // A typed empty optional, because a row value must have exactly the column's type and a
        // bare std::nullopt has not.
        const std::optional<QString> none;
        // Two steps show in this row: percent-decoding turns %2B351%20912 into "+351 912", then
        // the space is dropped to give "+351912".
        QTest::newRow("dial with number and call") << "velmora-mac://app/dial?number=%2B351%20912&callId=c1" << true << 0
                                                   << std::optional<QString>("+351912") << std::optional<QString>("c1");
        // An unescaped plus stays a plus. Read as form data it would become a space, and the
        // number would lose its international prefix.
        QTest::newRow("dial with a raw plus and space") << "velmora-mac://app/dial?number=+351 912" << true << 0
                                                        << std::optional<QString>("+351912") << none;
        QTest::newRow("dial alone") << "velmora-mac://app/dial" << true << 0 << none << none;
        // The number is dropped on every tab but dial: the link is handled, yet carries none.
        QTest::newRow("calls") << "velmora-mac://app/chamadas?number=1" << true << 1 << none << none;
        QTest::newRow("people with a number") << "velmora-mac://app/pessoas?number=912" << true << 2 << none << none;
        QTest::newRow("profile") << "velmora-mac://app/perfil" << true << 3 << none << none;
        // QUrl lower-cases the host and the scheme when it parses, so a check on its parsed parts
        // alone would accept this link and the one with the capital scheme. The match has to
        // respect the case as written.
        QTest::newRow("host in capitals") << "velmora-mac://App/dial?number=1" << false << 0 << none << none;
        QTest::newRow("other host") << "velmora-mac://web/dial" << false << 0 << none << none;
        QTest::newRow("scheme in capitals") << "VELMORA-MAC://app/dial" << false << 0 << none << none;
        QTest::newRow("other scheme") << "velmora://app/dial" << false << 0 << none << none;
        // With a single slash "dial" is a path and there is no host at all, so the link is refused
        // even though the path looks right.
        QTest::newRow("no host") << "velmora-mac:/dial" << false << 0 << none << none;
        QTest::newRow("extra segment") << "velmora-mac://app/dial/x?number=1" << false << 0 << none << none;
        QTest::newRow("no path") << "velmora-mac://app" << false << 0 << none << none;
        QTest::newRow("path in capitals") << "velmora-mac://app/Dial" << false << 0 << none << none;
        // An item without an equals sign has no value and is skipped, so the search goes on to the
        // second "number" and finds 912.
        QTest::newRow("valueless then valued number") << "velmora-mac://app/dial?number&number=912" << true << 0
                                                      << std::optional<QString>("912") << none;
        // An equals sign with nothing after it does count as a value: the first item wins with an
        // empty string, which is not the same as no number.
        QTest::newRow("empty value counts") << "velmora-mac://app/dial?number=&number=912" << true << 0
                                            << std::optional<QString>("") << none;
        QTest::newRow("second item ignored") << "velmora-mac://app/dial?callId=a&callId=b" << true << 0 << none
                                             << std::optional<QString>("a");
        // Parameter names that differ in case are ignored rather than refused, so the link still
        // opens the dial tab with nothing filled in.
        QTest::newRow("names are exact") << "velmora-mac://app/dial?Number=1&callid=2" << true << 0 << none << none;
    }
    void deepLinks()
    {
        QFETCH(QString, url);
        QFETCH(bool, handled);
        QFETCH(int, tab);
        QFETCH(std::optional<QString>, number);
        QFETCH(std::optional<QString>, callId);
        const std::optional<DeepLink> link = DeepLink::parse(url);
        QCOMPARE(link.has_value(), handled);
        // The comparison above has passed, so an empty link here means the row expected a refusal
        // and there is nothing more to read.
        if (!link)
            return;
        QCOMPARE(link->tab, tab);
        // Comparing the optionals themselves keeps "no number" apart from "an empty number";
        // comparing their strings would not.
        QCOMPARE(link->number, number);
        QCOMPARE(link->callId, callId);
    }

    // A dial link selects the dial tab, fills the dial field and opens the in-call sheet for an
    // existing call; an unknown call changes only the tab and the field; other links ignore.
    void openLinkInTheRootView()
    {
        AppStoreFixture fixture;
        fixture.apply(R"({"phase": "signedIn"})");
        fixture.setCalls(QJsonArray{call("c1", "outgoing", "201", "912345678")});
        // Applied after the calls so that the sheet is known to be closed; the later checks on
        // expanded() then show what the links did.
        fixture.apply(R"({"expanded": false})");
        UiRig rig;
        QQuickItem *root = loadRoot(rig, fixture);
        QVERIFY(root);
        // A function declared in QML takes its arguments as QVariant, hence the wrapping. Root and
        // test share a thread, so the call is direct and the properties can be read straight after
        // it.
        const auto open = [&](const char *url) {
            QMetaObject::invokeMethod(root, "openLink", Q_ARG(QVariant, QString::fromUtf8(url)));
        };
        // Starts away from the dial tab, or the expected 0 could simply be the initial value.
        root->setProperty("tab", 3);
        open("velmora-mac://app/dial?number=%2B351%20912&callId=nope");
        QCOMPARE(root->property("tab").toInt(), 0);
        QCOMPARE(root->property("digits").toString(), QStringLiteral("+351912"));
        QVERIFY(!fixture.phone().expanded());

        open("velmora-mac://app/pessoas?number=1");
        QCOMPARE(root->property("tab").toInt(), 2);
        QCOMPARE(root->property("digits").toString(), QStringLiteral("+351912"));

        // One link has a capital in the host and the other an extra segment, so both are refused.
        // Were they taken, the tab would become 1 or 0 and the digits 9; instead 2 and +351912
        // stay.
        open("velmora-mac://App/chamadas");
        open("velmora-mac://app/dial/x?number=9");
        QCOMPARE(root->property("tab").toInt(), 2);
        QCOMPARE(root->property("digits").toString(), QStringLiteral("+351912"));

        // This link has a call but no number. The digits from the first link must survive it, as
        // the check on the desktop view shows.
        open("velmora-mac://app/dial?callId=c1");
        QCOMPARE(root->property("tab").toInt(), 0);
        QVERIFY(fixture.phone().expanded());
        QVERIFY(rig.waitForItem(QStringLiteral("activeCallView")));
        // The desktop window follows both values.
        QQuickItem *desktop = rig.item(QStringLiteral("macDesktopView"));
        QVERIFY(desktop);
        QCOMPARE(desktop->property("digits").toString(), QStringLiteral("+351912"));
        // The tab is bound both ways: a change made on the desktop side has to come back to the
        // root.
        desktop->setProperty("tab", 1);
        QCOMPARE(root->property("tab").toInt(), 1);
        rig.verifyNoWarnings();
    }

    // Takes one loaded root through all three phases without reloading it, so the reset at
    // sign-out is seen on a live view and not on a new one.
    void phasesAndSignOutReset()
    {
        AppStoreFixture fixture;
        UiRig rig;
        QQuickItem *root = loadRoot(rig, fixture);
        QVERIFY(root);
        QVERIFY(rig.waitForItem(QStringLiteral("launchView")));
        fixture.apply(R"({"phase": "signedIn"})");
        QVERIFY(rig.waitForItem(QStringLiteral("macDesktopView")));
        QVERIFY(!rig.isShown(QStringLiteral("launchView")));
        // Neither value is the default, so the 0 and the empty text after sign-out can only come
        // from a reset.
        root->setProperty("tab", 2);
        root->setProperty("digits", QStringLiteral("912"));
        fixture.apply(R"({"phase": "signedOut"})");
        QVERIFY(rig.waitForItem(QStringLiteral("loginView")));
        QCOMPARE(root->property("tab").toInt(), 0);
        QCOMPARE(root->property("digits").toString(), QString());
        QVERIFY(!rig.isShown(QStringLiteral("macDesktopView")));
        rig.verifyNoWarnings();
    }

    void connectionErrorScreen_data()
    {
        QTest::addColumn<QString>("fields");
        QTest::addColumn<QString>("description");
        // Without an error text the screen falls back to a fixed sentence of its own; the next row
        // shows the store's error taking its place.
        QTest::newRow("no error text") << R"({"phase": "restoreFailed"})"
                                       << QString::fromUtf8("A tua sessão está guardada em segurança.");
        QTest::newRow("error text") << R"({"phase": "restoreFailed", "error": "Sem ligação ao servidor."})"
                                    << QString::fromUtf8("Sem ligação ao servidor.");
    }
    void connectionErrorScreen()
    {
        QFETCH(QString, fields);
        QFETCH(QString, description);
        AppStoreFixture fixture;
        // The phase is set before the root is loaded, so the error screen is the first one it has
        // to show.
        fixture.apply(fields.toUtf8().constData());
        UiRig rig;
        QVERIFY(loadRoot(rig, fixture));
        QVERIFY(rig.waitForItem(QStringLiteral("connectionError")));
        QCOMPARE(rig.item(QStringLiteral("emptyStateTitle"))->property("text").toString(),
                 QString::fromUtf8("Não foi possível ligar"));
        QCOMPARE(rig.item(QStringLiteral("emptyStateDescription"))->property("text").toString(), description);
        QCOMPARE(rig.item(QStringLiteral("retryRestore"))->property("text").toString(), QStringLiteral("Tentar novamente"));
        QCOMPARE(rig.item(QStringLiteral("signOutOnThisMac"))->property("text").toString(),
                 QString::fromUtf8("Terminar sessão neste Mac"));
        QVERIFY(!rig.isShown(QStringLiteral("launchView")));
        rig.verifyNoWarnings();
    }

    void bannerName_data()
    {
        QTest::addColumn<QString>("fields");
        QTest::addColumn<QString>("direction");
        QTest::addColumn<QString>("name");
        const QString directory = R"({"phase": "signedIn", "directory": [{"id": 5, "name": "Carla Reis",
            "extensions": [{"number": "201"}], "presence": {"effectiveState": "disponivel"}}]})";
        const QString contacts = R"({"phase": "signedIn", "contacts": [{"id": 9, "name": "João Alves",
            "number": "912345678", "favorite": false}]})";
        // Every row has a call from 201 to 912345678, and only the direction changes the peer.
        // Incoming makes it 201, which is Carla's extension; outgoing makes it 912345678, João's
        // number. In the last row João's number is on the called side, so the peer 201 matches
        // nobody and is shown as a number.
        QTest::newRow("directory name") << directory << "incoming" << "Carla Reis";
        QTest::newRow("contact name") << contacts << "outgoing" << QString::fromUtf8("João Alves");
        QTest::newRow("the number") << contacts << "incoming" << "201";
    }
    // The active-call banner names the peer, opens the in-call sheet, and Escape keeps it open.
    void bannerName()
    {
        QFETCH(QString, fields);
        QFETCH(QString, direction);
        QFETCH(QString, name);
        AppStoreFixture fixture;
        fixture.apply(fields.toUtf8().constData());
        fixture.setCalls(QJsonArray{call("c1", direction, "201", "912345678")});
        // The banner shows only while the in-call sheet is closed, so the phone has to be
        // collapsed before the scene loads.
        fixture.apply(R"({"expanded": false})");
        UiRig rig;
        QVERIFY(loadRoot(rig, fixture));
        QVERIFY(rig.waitForItem(QStringLiteral("activeCallBanner")));
        QVERIFY(rig.isShown(QStringLiteral("testingBanner")));
        QVERIFY(!rig.isShown(QStringLiteral("offlineBanner")));
        QCOMPARE(rig.item(QStringLiteral("activeCallBannerName"))->property("text").toString(), name);
        // Compared with the call's own status text, so this checks the binding and leaves the
        // wording to the model.
        QCOMPARE(rig.item(QStringLiteral("activeCallBannerStatus"))->property("text").toString(),
                 fixture.phone().currentCall()->statusText());
        // The click changes the phone's expanded flag and the sheet follows it. From here on the
        // banner gives way to the sheet.
        QVERIFY(rig.click(QStringLiteral("activeCallBanner")));
        QVERIFY(fixture.phone().expanded());
        QVERIFY(rig.waitForItem(QStringLiteral("activeCallView")));
        QVERIFY(!rig.isShown(QStringLiteral("activeCallBanner")));
        QObject *sheet = rig.find(QStringLiteral("inCallSheet"));
        QVERIFY(sheet);
        // These are lower bounds: the sheet may be larger, but not smaller than 820 by 640.
        QVERIFY(sheet->property("width").toDouble() >= 820);
        QVERIFY(sheet->property("height").toDouble() >= 640);
        rig.key(Qt::Key_Escape);
        // Nothing signals that a sheet did not close, so the event loop runs for a while first;
        // checking at once would pass even if Escape had started to close it.
        rig.settle(100);
        QVERIFY(sheet->property("opened").toBool());
        QVERIFY(rig.isShown(QStringLiteral("activeCallView")));
        // The phone closes it.
        fixture.apply(R"({"expanded": false})");
        QVERIFY(rig.waitFor([&] { return !sheet->property("visible").toBool(); }));
        rig.verifyNoWarnings();
    }

    void offlineBanner()
    {
        AppStoreFixture fixture;
        fixture.apply(R"({"phase": "signedIn", "online": false})");
        UiRig rig;
        QVERIFY(loadRoot(rig, fixture));
        QVERIFY(rig.waitForItem(QStringLiteral("offlineBanner")));
        QCOMPARE(rig.item(QStringLiteral("offlineBannerText"))->property("text").toString(),
                 QString::fromUtf8("Sem rede · os dados podem estar desatualizados"));
        QVERIFY(!rig.isShown(QStringLiteral("activeCallBanner")));
        rig.verifyNoWarnings();
    }

    // A note chosen during a call shows once the last call has gone; dismissed blank, the draft
    // is discarded.
    void callNoteAfterTheLastCall()
    {
        AppStoreFixture fixture;
        fixture.apply(R"({"phase": "signedIn"})");
        // The draft set below belongs to call c0, not to this one. The editor is therefore held
        // back by there being any call, not by the draft's own call.
        fixture.setCalls(QJsonArray{call("c1", "incoming", "912345678", "201")});
        fixture.apply(R"({"expanded": true})");
        UiRig rig;
        QVERIFY(loadRoot(rig, fixture));
        QVERIFY(rig.waitForItem(QStringLiteral("activeCallView")));
        // The marker %1 appears twice and one arg() fills both, so the draft's id and the selected
        // id are bound to agree.
        const QString drafts = QStringLiteral(R"({"callNoteDrafts": [{"id": "%1", "callId": "c0", "number": "912345678",
            "text": ""}], "selectedCallNoteId": "%1"})").arg(QString::fromLatin1(draftId));
        fixture.apply(drafts.toUtf8().constData());
        rig.settle(50);
        QVERIFY(!rig.isShown(QStringLiteral("callNoteEditor")));
        // Closing the in-call sheet is not enough, as the call itself is still there.
        fixture.apply(R"({"expanded": false})");
        rig.settle(50);
        QVERIFY(!rig.isShown(QStringLiteral("callNoteEditor")));
        // An empty array takes the last call away, which is the one condition the editor was still
        // waiting for.
        fixture.setCalls(QJsonArray());
        QVERIFY(rig.waitForItem(QStringLiteral("callNoteEditor")));
        QCOMPARE(rig.item(QStringLiteral("callNoteEditor"))->property("draftId").toString(), QString::fromLatin1(draftId));
        // The draft's text is empty, so dismissing the editor removes the draft and the selection
        // from the store.
        rig.key(Qt::Key_Escape);
        QVERIFY(rig.waitFor([&] { return !rig.isShown(QStringLiteral("callNoteEditor")); }));
        QVERIFY(fixture.store().callNoteDrafts().empty());
        QVERIFY(!fixture.store().selectedCallNoteId());
        rig.verifyNoWarnings();
    }

    // Injected clock: 30 s light, 66 s without a call full, 66 s during a call light. Test mode
    // leaves the diagnostics policy alone.
    void serviceTickKinds()
    {
        ServiceLog log;
        // Installed before the root view is loaded, so a clock reading taken during loading
        // already comes from the test's clock.
        log.install();
        AppStoreFixture fixture;
        fixture.apply(R"({"phase": "signedIn"})");
        UiRig rig;
        QQuickItem *root = loadRoot(rig, fixture);
        QVERIFY(root);
        // The string form looks the signal up at run time, since the root is known here only as a
        // QQuickItem. Its argument is true for a full tick and false for a light one.
        QSignalSpy ticks(root, SIGNAL(serviceTicked(bool)));
        QObject *ticker = rig.find(QStringLiteral("serviceTicker"));
        QVERIFY(ticker);
        QCOMPARE(ticker->property("interval").toInt(), 30000);
        // Moves the clock and fires the ticker by hand. The signal has to arrive within the call,
        // because takeLast needs an entry to read; it also removes that entry, so each result is
        // read once.
        const auto tick = [&](std::chrono::milliseconds gap) {
            log.now += gap;
            QMetaObject::invokeMethod(ticker, "fire");
            return ticks.takeLast().at(0).toBool();
        };
        QCOMPARE(tick(30s), false);
        QCOMPARE(tick(66s), true);
        // 65 s after the full tick is still light, while 66 s before it was enough, so the limit
        // lies just above 65 s.
        QCOMPARE(tick(65s), false);
        fixture.setCalls(QJsonArray{call("c1", "incoming", "912345678", "201")});
        // By now 131 s have passed since the last full tick and 66 s since the last one of either
        // kind; only the call keeps this one light.
        QCOMPARE(tick(66s), false);
        QCOMPARE(log.policyRefreshes, 0);
        rig.verifyNoWarnings();
    }

    // The main window: its title and size; the sign-in screen sets the minimum size of every
    // window but a panel; shown again after hiding, it says so once.
    void mainWindow()
    {
        AppStoreFixture fixture;
        QQuickWindow panel;
        // A dynamic property is enough to mark the window as a panel. It exists before the sign-in
        // screen appears, so it is there to be passed over when the minimum sizes are set.
        panel.setProperty("isPanel", true);
        UiRig rig;
        QObject *window = rig.load(QStringLiteral("AppWindow"), fixture.properties());
        QVERIFY(window);
        QCOMPARE(rig.window(), window);
        QCOMPARE(window->objectName(), QStringLiteral("mainWindow"));
        QCOMPARE(rig.window()->title(), QStringLiteral("Velmora"));
        QCOMPARE(rig.window()->size(), QSize(900, 680));
        QVERIFY(rig.waitForItem(QStringLiteral("launchView")));
        fixture.apply(R"({"phase": "signedOut"})");
        QVERIFY(rig.waitForItem(QStringLiteral("loginView")));
        QCOMPARE(rig.window()->minimumSize(), QSize(900, 680));
        QCOMPARE(panel.minimumSize(), QSize(0, 0));

        // The spy is attached while the window is already up, so it counts only what hide and show
        // do from here on.
        QSignalSpy shownAgain(window, SIGNAL(shownAgain()));
        rig.window()->hide();
        QCOMPARE(shownAgain.count(), 0);
        rig.window()->show();
        QCOMPARE(shownAgain.count(), 1);
        // Showing a window that is already visible is no return from hiding, so the count stays at
        // 1.
        rig.window()->show();
        QCOMPARE(shownAgain.count(), 1);
        rig.verifyNoWarnings();
    }

    // Outside test mode each scene-phase change but the first tells the store it is in the
    // foreground and records the lifecycle; becoming active expires stale ringing calls once
    // and refreshes the phone.
    void scenePhase()
    {
        ServiceLog log;
        log.install();
        // Only the test moves the scene phase (showing a window activates the application).
        RootServices::instance().setFollowsApplication(false);
        // Set before the root loads, so that it is the first phase the view meets and not a change
        // to be recorded.
        RootServices::instance().setApplicationState(Qt::ApplicationInactive);
        AppStoreFixture fixture(AppStoreFixture::Options{false, true});
        // Clears the flag through the probe, so that finding it true later proves the root view
        // told the store.
        AppStoreProbe::setForegroundFlag(fixture.store(), false);
        UiRig rig;
        QQuickItem *root = loadRoot(rig, fixture);
        QVERIFY(root);
        QSignalSpy ticks(root, SIGNAL(serviceTicked(bool)));
        rig.settle(50);
        QVERIFY(log.lifecycle.isEmpty());
        QVERIFY(!fixture.store().foreground());

        // The call is given to the driver, not set through the fixture as in the other tests. The
        // count of 1 below then shows that becoming active made the phone fetch it.
        fixture.driver().setCalls(QJsonArray{call("c1", "incoming", "912345678", "201")});
        // The change is handled within this call, so the checks follow without a wait.
        RootServices::instance().setApplicationState(Qt::ApplicationActive);
        QCOMPARE(log.lifecycle, QStringList{"foreground"});
        QCOMPARE(log.expiries, 1);
        QVERIFY(fixture.store().foreground());
        QCOMPARE(fixture.phone().callCount(), 1);

        // Inactive is recorded as "inactive" and hidden as "background". Neither expires ringing
        // calls, so that count stays at 1.
        RootServices::instance().setApplicationState(Qt::ApplicationInactive);
        RootServices::instance().setApplicationState(Qt::ApplicationHidden);
        QCOMPARE(log.lifecycle, (QStringList{"foreground", "inactive", "background"}));
        QCOMPARE(log.expiries, 1);

        // The counterpart of the tick test: the same ticker, outside test mode, does ask for an
        // unforced policy refresh.
        QMetaObject::invokeMethod(rig.find(QStringLiteral("serviceTicker")), "fire");
        QCOMPARE(log.policyRefreshes, 1);
        rig.verifyNoWarnings();
        // The setting belongs to the shared RootServices and outlasts this test, so it is put back
        // for whatever runs next.
        RootServices::instance().setFollowsApplication(true);
    }
};

// The moc include after this line is needed because the Q_OBJECT class is defined in a source
// file; without it the meta-object would be missing at link time.
QTEST_MAIN(TstUiRootView)
#include "tst_ui_root_view.moc"
