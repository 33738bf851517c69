// The dial tab in the desktop window, over a store in test mode whose API client talks to the
// service double (in a private network namespace) and a phone over the fixture driver: the
// number's input rules, when a call can be placed and placing it, the clear button, the
// extension control, the notices and their reconnect, the recent calls and the favourites.
#include "../api/client/client_rig.h"
#include "app_store_fixture.h"
#include "support/private_network.h"
#include "support/service_double.h"
#include "audio/audio_devices.h"
#include "ui_rig.h"

#include <QAccessible>
#include <QClipboard>
#include <QColor>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQuickItem>
#include <QTest>

using namespace velmora;
using test::AppStoreFixture;
using test::ServiceDouble;
using test::UiRig;

namespace {

// The GET that a reconnect of the phone makes. Tests look for it in the double's request list to
// show that a reconnect reached the service.
const QByteArray sipPath = "/api/mobile/v1/sip/credentials";
// Ends in the device id that context() reports. extensionMenu() expects its PATCH here, so the two
// ids have to change together.
const QByteArray devicePath = "/api/mobile/v1/devices/dev-1";

// An empty number leaves the key out altogether, which stands for an extension that has no number
// yet. The menu then shows its prefix with nothing after it.
QJsonObject extension(const QString &id, qint64 databaseId, const QString &number)
{
    // "id" names the menu entry, while "database_id" is what a choice sends: picking "e2" in
    // extensionMenu() sends 12.
    QJsonObject e{{"id", id}, {"database_id", databaseId}, {"kind", "mobile"}, {"tenant", "acme"}};
    if (!number.isEmpty())
        e.insert("number", number);
    return e;
}

// The auth/me body: user 42 of "acme" with these extensions, on device "dev-1".
QJsonObject context(const QJsonArray &extensions = {})
{
    const QJsonObject tenant{{"id", 7}, {"name", "Acme"}, {"slug", "acme"}};
    return {{"user", QJsonObject{{"id", 42}, {"name", "Ana Lima"}, {"email", "ana@acme.pt"}, {"role", "agent"},
                                 {"tenant", tenant}, {"extensions", extensions}}},
            {"device", QJsonObject{{"id", "dev-1"}}}};
}

// The number matches the "201" that prepare() applies as origin, so a label reads "Ext. 201"
// whether the extension came from the fixture or from a reconnect.
QJsonObject sipBody()
{
    return {{"credentials", QJsonObject{{"number", "201"}, {"tenant", "acme"}, {"host", "sip.acme.test"}, {"port", 5061},
                                        {"transport", "tls"}, {"domain", "acme.test"}, {"username", "u201"},
                                        {"authorization_user", "u201"}, {"password", "x"}, {"display_name", "Ana"}}}};
}

// All entries carry the same time, so the rows can only be told apart by their place in the list,
// their number and their outcome. A missed call needs its outcome passed as well as its direction.
QJsonObject call(const QString &id, const QString &direction, const QString &number, const QString &outcome = "answered")
{
    return {{"id", id}, {"whenIso", "2026-12-31T10:00:00Z"}, {"direction", direction}, {"number", number}, {"outcome", outcome}};
}

// The number goes in as written, blanks included, so that a test can see the view clean it on a
// click.
QJsonObject contact(qint64 id, const QString &name, const QString &number, bool favorite)
{
    return {{"id", id}, {"name", name}, {"number", number}, {"favorite", favorite}};
}

QJsonArray activeCall()
{
    return QJsonArray{QJsonObject{{"callId", "c1"}, {"state", "active"}, {"direction", "incoming"}, {"from", "300"}}};
}

// Text that is not a JSON object gives an empty object and no failure, so a typing error in a data
// row would apply no fields at all. Check the row's JSON first when such a test fails oddly.
QJsonObject parse(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

QString thirtyTwoDigits()
{
    // Four repeats make 40 characters, cut to 32, ending in "12". The changing digits make a lost
    // or shifted character show up in a comparison, which a run of equal digits would hide.
    return QString("1234567890").repeated(4).left(32);
}

}  // namespace

class TstUiMacDialView : public QObject {
    Q_OBJECT

    std::unique_ptr<ServiceDouble> service;

    // A signed-in store of "acme" with the phone registered as extension 201 (unless `origin`
    // is false), then `fields`.
    static void prepare(AppStoreFixture &f, const QJsonObject &fields = {}, bool origin = true,
                        const QJsonArray &extensions = {})
    {
        // The order matters: the session comes first, then the account on top of it, then the
        // origin, and the caller's fields last so that they can override what was set before.
        f.signIn(test::makeSession("s-1", "access-1", "refresh-1"));
        f.apply(QJsonObject{{"phase", "signedIn"}, {"context", context(extensions)}});
        if (origin)
            f.apply(QJsonObject{{"origin", "201"}});
        f.apply(fields);
        // Drops whatever the set-up logged. Tests that expect an empty log, or look for a
        // "configure" or "start" line, rely on seeing only what happened after this point.
        f.driver().log.clear();
    }

    // Waiting for the number field means the view's items exist when a test starts to use them.
    // Call it after prepare(), so the first state shown is the prepared one.
    static bool load(UiRig &rig, AppStoreFixture &f)
    {
        return rig.load(QStringLiteral("MacDesktopView"), f.properties()) && rig.waitForItem(QStringLiteral("dialNumber"));
    }

    // The number is held by the root item, not by the field. Tests set it there and read the
    // field's text, or the reverse, to check that both stay equal.
    static QString digits(UiRig &rig) { return rig.root()->property("digits").toString(); }
    // The item has to exist, as the result is used directly. For an item that may be absent, use
    // isShown() or find().
    static bool enabled(UiRig &rig, const char *name) { return rig.item(QString::fromLatin1(name))->isEnabled(); }
    static QString text(UiRig &rig, const QString &name) { return rig.item(name)->property("text").toString(); }
    static QColor color(UiRig &rig, const QString &name) { return rig.item(name)->property("color").value<QColor>(); }
    // Whether the layout has placed `lower` below `upper`.
    static bool laidOut(UiRig &rig, const char *upper, const char *lower)
    {
        // Scene coordinates make items with different parents comparable. With the upper item at y
        // 100 and 40 high, the lower one must start at 140 or below. Rows that exist but are not
        // yet positioned can overlap, and a click could then hit the wrong one.
        QQuickItem *a = rig.item(QString::fromLatin1(upper));
        QQuickItem *b = rig.item(QString::fromLatin1(lower));
        return a && b && b->mapToScene(QPointF()).y() >= a->mapToScene(QPointF()).y() + a->height();
    }
    // Matches a start line for any number; the blank after the word keeps other words that begin
    // with "start" out. It tells only what has been logged so far, so a test that expects no start
    // lets the rig settle first.
    static bool startsLogged(AppStoreFixture &f)
    {
        for (const QString &line : f.driver().log) {
            if (line.startsWith("start "))
                return true;
        }
        return false;
    }

private slots:
    // Runs once, after main() has created the application and before the first store or view, so
    // the process settings and the separate user defaults hold for all tests.
    void initTestCase()
    {
        UiRig::prepareProcess();
        test::isolateUserDefaults();
    }
    // Qt Test runs this before each data row too, so every row starts with a new double and an
    // empty request list. A failed check here skips the row.
    void init()
    {
        service = std::make_unique<ServiceDouble>();
        QVERIFY(service->listen());
        // The only reply set up for all tests. A test that causes another request adds its own, as
        // extensionMenu() does for its PATCH.
        service->on("GET", sipPath, ServiceDouble::Reply::json(200, sipBody()));
    }
    // Runs even when a check has left the test early. The test's fixture is a local and already
    // gone by then, so the double outlives the client that talks to it.
    void cleanup() { service.reset(); }

    // Typing, pasting and keying: only what can be dialled stays, the cursor where the user
    // left it; a refused character leaves text and cursor as they were.
    void numberInput_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<int>("cursor");
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        // A cursor of -1 marks the keypad rows, where the field is never focused: no cursor is set
        // before and none is compared after.
        QTest::addColumn<int>("expectedCursor");
        // Without its blanks the number has 13 characters, the plus and 12 digits, so the cursor
        // ends at 13.
        QTest::newRow("paste with blanks") << "" << 0 << "paste" << " +351 912 345 678 " << "+351912345678" << 13;
        // The cursor counts only what was kept: it starts at 1, two nines go in, and it ends at 3,
        // not at 5 as the raw text's length would give.
        QTest::newRow("paste in the middle") << "12" << 1 << "paste" << " 9 9 " << "1992" << 3;
        QTest::newRow("letter typed") << "12" << 2 << "type" << "a" << "12" << 2;
        // Guards against a refusal that sets the text again, which would move the cursor to the
        // end at 4.
        QTest::newRow("letter typed inside") << "1234" << 1 << "type" << "a" << "1234" << 1;
        QTest::newRow("digit typed inside") << "1234" << 2 << "type" << "9" << "12934" << 3;
        // A plus is accepted anywhere while typing, although callableNumbers() shows that "12+3"
        // cannot be called. Input and calling have separate rules.
        QTest::newRow("plus after the start") << "12" << 2 << "type" << "+3" << "12+3" << 4;
        // The field holds at most 32 characters; a 33rd is dropped and nothing already there is
        // pushed out.
        QTest::newRow("typed at 32") << thirtyTwoDigits() << 32 << "type" << "5" << thirtyTwoDigits() << 32;
        QTest::newRow("key") << "12" << -1 << "key" << "#" << "12#" << -1;
        QTest::newRow("key at 32") << thirtyTwoDigits() << -1 << "key" << "5" << thirtyTwoDigits() << -1;
    }
    void numberInput()
    {
        QFETCH(QString, start);
        QFETCH(int, cursor);
        QFETCH(QString, how);
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QFETCH(int, expectedCursor);
        AppStoreFixture f(AppStoreFixture::Options(), test::doubleEndpoint());
        prepare(f);
        UiRig rig;
        QVERIFY(load(rig, f));
        // Set through the root before the cursor is placed, since a change of text moves the
        // cursor.
        rig.root()->setProperty("digits", start);
        QQuickItem *field = rig.item("dialNumber");
        QCOMPARE(field->property("text").toString(), start);
        if (how == "key") {
            // The keypad items are named "key" plus their symbol, here "key#" and "key5".
            QVERIFY(rig.click("key" + input));
        } else {
            // The shortcut goes to whatever has the focus, so the field must have it before the
            // paste.
            field->forceActiveFocus();
            field->setProperty("cursorPosition", cursor);
            if (how == "paste") {
                QGuiApplication::clipboard()->setText(input);
                rig.key(Qt::Key_V, Qt::ControlModifier);
            } else {
                QVERIFY(rig.type("dialNumber", input));
            }
        }
        QCOMPARE(digits(rig), expected);
        QCOMPARE(field->property("text").toString(), expected);
        if (expectedCursor >= 0)
            QCOMPARE(field->property("cursorPosition").toInt(), expectedCursor);
        // Entering a number must never place a call by itself, whichever way it was entered.
        QVERIFY(!startsLogged(f));
        // Each test ends with this check. A failed QML binding is only a warning and would
        // otherwise let the test pass.
        rig.verifyNoWarnings();
    }

    // Only a whole number of the call pattern can be called; every number stays in the field.
    void callableNumbers_data()
    {
        QTest::addColumn<QString>("number");
        QTest::addColumn<bool>("callable");
        // This row and the next are both 32 characters long, yet only this one can be called: the
        // limit is 31 digits with the plus not counted, rather than a length of text.
        QTest::newRow("plus and 31 digits") << "+" + QString("1").repeated(31) << true;
        QTest::newRow("32 digits") << QString("1").repeated(32) << false;
        QTest::newRow("plus inside") << "12+3" << false;
        QTest::newRow("star and hash") << "*21#" << true;
        QTest::newRow("empty") << "" << false;
    }
    void callableNumbers()
    {
        QFETCH(QString, number);
        QFETCH(bool, callable);
        AppStoreFixture f(AppStoreFixture::Options(), test::doubleEndpoint());
        prepare(f);
        UiRig rig;
        QVERIFY(load(rig, f));
        rig.root()->setProperty("digits", number);
        QCOMPARE(text(rig, "dialNumber"), number);
        QCOMPARE(enabled(rig, "dialCall"), callable);
        // Return is tried for the refused numbers as well, since it must not get past a disabled
        // button.
        rig.item("dialNumber")->forceActiveFocus();
        rig.key(Qt::Key_Return);
        // Gives a call that should not start the time to reach the log; checked at once, the
        // refused rows would pass without proving anything.
        rig.settle(50);
        QCOMPARE(startsLogged(f), callable);
        QCOMPARE(digits(rig), number);
        rig.verifyNoWarnings();
    }

    // The call button over the extension, the registration, a call and the own extension:
    // enabled state, colours and label.
    void callButton_data()
    {
        QTest::addColumn<QByteArray>("fields");
        QTest::addColumn<bool>("origin");
        QTest::addColumn<bool>("callable");
        // The baseline: every row below changes one condition from this one, so a failure points
        // to the condition that was missed.
        QTest::newRow("ready") << QByteArray("{}") << true << true;
        QTest::newRow("extension unavailable") << QByteArray(R"({"desktopExtensionUnavailable": true})") << true << false;
        QTest::newRow("registering") << QByteArray(R"({"registration": "registering"})") << true << false;
        QTest::newRow("a call") << QByteArray(R"({"calls": [{"callId": "c1", "state": "active", "direction": "incoming", "from": "300"}]})")
                                << true << false;
        QTest::newRow("no own extension") << QByteArray("{}") << false << false;
    }
    void callButton()
    {
        QFETCH(QByteArray, fields);
        QFETCH(bool, origin);
        QFETCH(bool, callable);
        AppStoreFixture f(AppStoreFixture::Options(), test::doubleEndpoint());
        prepare(f, parse(fields), origin);
        UiRig rig;
        QVERIFY(load(rig, f));
        rig.root()->setProperty("digits", "912345678");
        QCOMPARE(enabled(rig, "dialCall"), callable);
        QCOMPARE(text(rig, "dialCallLabel"), QStringLiteral("Ligar"));
        const QColor accent = QColor::fromRgbF(40 / 255.0, 240 / 255.0, 199 / 255.0);
        const QColor fill = color(rig, "dialCallBackground");
        const QColor ink = color(rig, "dialCallLabel");
        if (callable) {
            // Compared as 8-bit values, because two QColor objects can differ in their internal
            // precision or format and still show the same colour.
            QCOMPARE(fill.rgba(), accent.rgba());
            QCOMPARE(ink.rgba(), QColor(Qt::black).rgba());
        } else {
            QVERIFY(fill.rgba() != accent.rgba());
            // The disabled button is told by its transparency, within 0.01 to allow for rounding
            // in the stored colour.
            QVERIFY(qAbs(fill.alphaF() - 0.055) < 0.01);
            QVERIFY(qAbs(ink.alphaF() - 0.4) < 0.01);
        }
        // The click stands on the left so that it is tried in every row. Its result counts only
        // when the button should work, since a disabled button may refuse it.
        QVERIFY(rig.click("dialCall") || !callable);
        rig.settle(50);
        QCOMPARE(startsLogged(f), callable);
        rig.verifyNoWarnings();
    }

    // An account applied while the view is up brings the extension label and the call button.
    void ownExtensionArrives()
    {
        AppStoreFixture f(AppStoreFixture::Options(), test::doubleEndpoint());
        // Starts without an origin, so the label and the enabled button can only come from the
        // credentials fetched below.
        prepare(f, {}, false);
        UiRig rig;
        QVERIFY(load(rig, f));
        rig.root()->setProperty("digits", "912345678");
        QVERIFY(!enabled(rig, "dialCall"));
        QVERIFY(!rig.isShown("dialExtension"));
        QCoro::waitFor(f.store().reconnectPhone());
        QVERIFY(rig.waitFor([&] { return !service->requests("GET", sipPath).isEmpty(); }));
        // Waits because the view follows the store's change, which need not be visible at the
        // moment the request is seen.
        QVERIFY(rig.waitFor([&] { return enabled(rig, "dialCall"); }));
        QVERIFY(rig.isShown("dialExtension"));
        QCOMPARE(text(rig, "dialExtensionLabel"), QStringLiteral("Ext. 201"));
        rig.verifyNoWarnings();
    }

    // The buttons without a text of their own carry their names for accessibility.
    void accessibleNames_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("name");
        QTest::newRow("clear") << "dialClear" << QString::fromUtf8("Limpar número");
        QTest::newRow("history") << "dialShowHistory" << "Ver recentes";
        QTest::newRow("people") << "dialShowPeople" << "Ver favoritos";
    }
    void accessibleNames()
    {
        QFETCH(QString, item);
        QFETCH(QString, name);
        AppStoreFixture f(AppStoreFixture::Options(), test::doubleEndpoint());
        prepare(f);
        UiRig rig;
        QVERIFY(load(rig, f));
        // The clear button is shown only when there are digits, so its row needs a number in the
        // field.
        rig.root()->setProperty("digits", "12");
        QAccessibleInterface *node = QAccessible::queryAccessibleInterface(rig.item(item));
        QVERIFY(node);
        QCOMPARE(node->text(QAccessible::Name), name);
        rig.verifyNoWarnings();
    }

    // Under UI testing the selectors show the fixture devices.
    void fixtureAudioDevices()
    {
        AppStoreFixture f(AppStoreFixture::Options(), test::doubleEndpoint());
        prepare(f);
        UiRig rig;
        QVERIFY(load(rig, f));
        QObject *selectors = nullptr;
        for (QQuickItem *item : rig.root()->findChildren<QQuickItem *>()) {
            // QML adds a generated suffix to the class name of a type written in QML, so only the
            // beginning can be compared.
            if (QString::fromLatin1(item->metaObject()->className()).startsWith("MacAudioSelectors"))
                selectors = item;
        }
        QVERIFY(selectors);
        // Compares the object itself, not its contents: the selectors must use the shared fixture
        // instance.
        QCOMPARE(selectors->property("devices").value<QObject *>(), static_cast<QObject *>(&audio::MacAudioDevices::fixture()));
        rig.verifyNoWarnings();
    }

    // While the dial runs the phone is busy: "A preparar…" with the indicator, the button off.
    void busyWhileDialling()
    {
        AppStoreFixture f(AppStoreFixture::Options(), test::doubleEndpoint());
        prepare(f);
        // Held before the click, so the busy state lasts until the test releases it. Otherwise the
        // start could finish before the label and the indicator are checked.
        f.driver().holdStarts(true);
        UiRig rig;
        QVERIFY(load(rig, f));
        rig.root()->setProperty("digits", "912345678");
        QVERIFY(rig.click("dialCall"));
        QVERIFY(rig.waitFor([&] { return f.phone().busy(); }));
        QCOMPARE(text(rig, "dialCallLabel"), QString::fromUtf8("A preparar…"));
        QVERIFY(rig.isShown("dialCallBusy"));
        QVERIFY(!enabled(rig, "dialCall"));
        f.driver().holdStarts(false);
        QVERIFY(rig.waitFor([&] { return !f.phone().busy(); }));
        QCOMPARE(text(rig, "dialCallLabel"), QStringLiteral("Ligar"));
        QVERIFY(!rig.isShown("dialCallBusy"));
        rig.verifyNoWarnings();
    }

    // The button and Return both place the call: the driver's start line with the number, the
    // field loses the focus and keeps the number.
    void placesCall_data()
    {
        QTest::addColumn<bool>("viaReturn");
        QTest::newRow("button") << false;
        QTest::newRow("return") << true;
    }
    void placesCall()
    {
        QFETCH(bool, viaReturn);
        AppStoreFixture f(AppStoreFixture::Options(), test::doubleEndpoint());
        prepare(f);
        UiRig rig;
        QVERIFY(load(rig, f));
        // Typed with blanks on purpose: the start line below must carry "912345678", so this also
        // covers the cleaning between field and driver.
        QVERIFY(rig.type("dialNumber", "912 345 678"));
        QQuickItem *field = rig.item("dialNumber");
        QVERIFY(field->hasActiveFocus());
        // A border 2 wide marks the focused field; checking it first makes the loss of focus below
        // a real change.
        QCOMPARE(rig.item("dialNumberBox")->property("border").value<QObject *>()->property("width").toReal(), 2.0);
        if (viaReturn)
            rig.key(Qt::Key_Return);
        else
            QVERIFY(rig.click("dialCall"));
        // The line holds the own extension, the number called and the tenant, in that order.
        QVERIFY(rig.waitFor([&] { return f.driver().log.contains("start 201 912345678 acme"); }));
        // Exactly one start, so neither the button nor Return may place the call twice.
        QCOMPARE(f.driver().log.filter("start ").size(), 1);
        QVERIFY(!field->hasActiveFocus());
        QCOMPARE(rig.item("macDialView")->property("numberFocused").toBool(), false);
        QCOMPARE(digits(rig), QStringLiteral("912345678"));
        QCOMPARE(field->property("text").toString(), QStringLiteral("912345678"));
        rig.verifyNoWarnings();
    }

    // The clear button only with digits; it empties the number and focuses the field.
    void clearButton()
    {
        AppStoreFixture f(AppStoreFixture::Options(), test::doubleEndpoint());
        prepare(f);
        UiRig rig;
        QVERIFY(load(rig, f));
        QVERIFY(!rig.isShown("dialClear"));
        rig.root()->setProperty("digits", "12");
        QVERIFY(rig.isShown("dialClear"));
        QVERIFY(rig.click("dialClear"));
        QCOMPARE(digits(rig), QString());
        QVERIFY(rig.item("dialNumber")->hasActiveFocus());
        // The view's own property has to follow the field's real focus, here when it is gained and
        // in placesCall() when it is lost.
        QVERIFY(rig.item("macDialView")->property("numberFocused").toBool());
        QVERIFY(!rig.isShown("dialClear"));
        rig.verifyNoWarnings();
    }

    // No own extension: no control; one extension: the label; two: the menu.
    void extensionControl_data()
    {
        QTest::addColumn<bool>("origin");
        QTest::addColumn<int>("extensions");
        QTest::addColumn<QString>("shown");
        // Two extensions are listed and still nothing shows: without an own extension the list
        // does not count.
        QTest::newRow("no own extension") << false << 2 << "";
        // The label takes its number from the origin, so it appears even when the account lists no
        // extension.
        QTest::newRow("none listed") << true << 0 << "dialExtension";
        QTest::newRow("one") << true << 1 << "dialExtension";
        QTest::newRow("two") << true << 2 << "dialExtensionMenu";
    }
    void extensionControl()
    {
        QFETCH(bool, origin);
        QFETCH(int, extensions);
        QFETCH(QString, shown);
        QJsonArray list;
        // The second round gives "e2" with database id 12 and number 202. The first is always 201,
        // the same as the origin.
        for (int i = 0; i < extensions; ++i)
            list.append(extension(QString("e%1").arg(i + 1), 11 + i, QString::number(201 + i)));
        AppStoreFixture f(AppStoreFixture::Options(), test::doubleEndpoint());
        prepare(f, {}, origin, list);
        UiRig rig;
        QVERIFY(load(rig, f));
        // Both controls are checked in each row, so showing the label and the menu together fails
        // too.
        QCOMPARE(rig.isShown("dialExtension"), shown == "dialExtension");
        QCOMPARE(rig.isShown("dialExtensionMenu"), shown == "dialExtensionMenu");
        if (!shown.isEmpty())
            QCOMPARE(text(rig, "dialExtensionLabel"), QStringLiteral("Ext. 201"));
        rig.verifyNoWarnings();
    }

    // The menu lists "Extensão " and each number, is off during a call and while the store
    // works; a choice sends the preferred extension to the service.
    void extensionMenu()
    {
        AppStoreFixture f(AppStoreFixture::Options(), test::doubleEndpoint());
        prepare(f, {}, true,
                QJsonArray{extension("e1", 11, "201"), extension("e2", 12, "202"), extension("e3", 13, "")});
        service->on("PATCH", devicePath, ServiceDouble::Reply::json(200, context()));
        UiRig rig;
        QVERIFY(load(rig, f));
        QVERIFY(enabled(rig, "dialExtensionMenu"));
        // The working state is tested and undone before the call is set, so each condition is seen
        // to switch the menu off alone.
        f.apply(R"({"working": true})");
        QVERIFY(!enabled(rig, "dialExtensionMenu"));
        f.apply(R"({"working": false})");
        f.setCalls(activeCall());
        QVERIFY(!enabled(rig, "dialExtensionMenu"));
        f.setCalls({});
        QVERIFY(enabled(rig, "dialExtensionMenu"));

        QVERIFY(rig.click("dialExtensionMenu"));
        // The entries are named "dialExtension" plus the extension's id. They can be read and
        // clicked only once the menu has opened.
        QVERIFY(rig.waitFor([&] { return rig.isShown("dialExtensione2"); }));
        QCOMPARE(text(rig, "dialExtensione1"), QString::fromUtf8("Extensão 201"));
        QCOMPARE(text(rig, "dialExtensione2"), QString::fromUtf8("Extensão 202"));
        QCOMPARE(text(rig, "dialExtensione3"), QString::fromUtf8("Extensão "));
        QVERIFY(rig.click("dialExtensione2"));
        QVERIFY(rig.waitFor([&] { return !service->requests("PATCH", devicePath).isEmpty(); }));
        const QJsonObject body = service->requests("PATCH", devicePath).first().json();
        QCOMPARE(body.value("preferred_extension_id").toInteger(), 12);
        // Lets the store finish with the reply, so that no request is still under way when the
        // fixture is destroyed.
        QVERIFY(rig.waitFor([&] { return !f.store().working(); }));
        rig.verifyNoWarnings();
    }

    // The notice, the first that applies, and its buttons.
    void notices_data()
    {
        QTest::addColumn<QByteArray>("fields");
        QTest::addColumn<QString>("dialError");
        QTest::addColumn<QString>("notice");
        QTest::addColumn<QString>("button");
        // Both conditions hold, and the offline text wins. It has no button, because the way out
        // is the availability in the profile and not a reconnect.
        QTest::newRow("offline beats unavailable") << QByteArray(R"({"locallyOffline": true, "desktopExtensionUnavailable": true})")
                                                   << "" << "Estás offline neste Mac. Altera a disponibilidade no Perfil para receber chamadas."
                                                   << "";
        // The phone error is set as well and must stay hidden behind this notice, along with its
        // reconnect button.
        QTest::newRow("extension unavailable")
            << QByteArray(R"({"desktopExtensionUnavailable": true, "phoneError": "Sem ligação"})") << ""
            << "A sessão está iniciada. Para receber chamadas, pede ao administrador que ative a tua extensão na app Velmora."
            << "dialRecheck";
        // The markup in the message must arrive in the notice as plain characters, unchanged.
        QTest::newRow("error, not registered") << QByteArray(R"({"phoneError": "Ligação recusada <b>1</b>"})") << ""
                                               << "Ligação recusada <b>1</b>" << "dialReconnect";
        // The error comes from dialling "abc" and not from a field. As the phone is still
        // registered, a reconnect would not help and no button is offered.
        QTest::newRow("error, registered") << QByteArray("{}") << "abc" << "Introduz um número válido." << "";
        QTest::newRow("none") << QByteArray("{}") << "" << "" << "";
    }
    void notices()
    {
        QFETCH(QByteArray, fields);
        QFETCH(QString, dialError);
        QFETCH(QString, notice);
        QFETCH(QString, button);
        AppStoreFixture f(AppStoreFixture::Options(), test::doubleEndpoint());
        prepare(f, parse(fields));
        // Done before the view is loaded, so the notice has to be right from the first state and
        // not only after a change.
        if (!dialError.isEmpty())
            QCoro::waitFor(f.phone().dial(dialError));
        UiRig rig;
        QVERIFY(load(rig, f));
        QCOMPARE(rig.isShown("dialNotice"), !notice.isEmpty());
        if (!notice.isEmpty())
            QCOMPARE(text(rig, "dialNoticeText"), notice);
        QCOMPARE(rig.isShown("dialRecheck"), button == "dialRecheck");
        QCOMPARE(rig.isShown("dialReconnect"), button == "dialReconnect");
        if (!button.isEmpty()) {
            // Proves that loading the view asks for nothing, so the request seen after the click
            // was caused by the button. Both buttons are held to the same effect.
            QVERIFY(service->requests("GET", sipPath).isEmpty());
            QVERIFY(rig.click(button));
            QVERIFY(rig.waitFor([&] { return !service->requests("GET", sipPath).isEmpty(); }));
            // The reconnect ends with the account applied again.
            QVERIFY(rig.waitFor([&] { return f.driver().log.contains("configure") && !f.store().preparing(); }));
        }
        rig.verifyNoWarnings();
    }

    // Recent calls: the empty text, three rows (one with an error), the private row, the icons.
    void recentCalls()
    {
        AppStoreFixture f(AppStoreFixture::Options(), test::doubleEndpoint());
        prepare(f);
        UiRig rig;
        QVERIFY(load(rig, f));
        QVERIFY(rig.isShown("dialRecentsEmpty"));
        QVERIFY(!rig.isShown("dialRecent0"));

        // Five calls for three rows, so the cut is visible. The second has no number, which makes
        // it the private row.
        const QJsonArray history{call("h1", "out", "+351 912 000 111"), call("h2", "missed", "", "missed"),
                                 call("h3", "in", "300"), call("h4", "in", "301"), call("h5", "out", "302")};
        // The names come from two places: the contact names the first call although its number
        // lacks the "+351", and the directory names the third through extension 300.
        f.apply(QJsonObject{{"history", history},
                            {"directory", QJsonArray{QJsonObject{{"id", 9}, {"name", "Rui <i>Sá</i>"},
                                                                 {"extensions", QJsonArray{QJsonObject{{"number", "300"}}}},
                                                                 {"presence", QJsonObject{{"effectiveState", "disponivel"}}}}}},
                            {"contacts", QJsonArray{contact(1, "Marta", "912000111", false)}}});
        QVERIFY(rig.waitFor([&] { return rig.isShown("dialRecent2") && laidOut(rig, "dialRecent1", "dialRecent2"); }));
        // Uses find(), as the fourth row must not exist at all, rather than exist and be hidden.
        QVERIFY(!rig.find("dialRecent3"));
        QVERIFY(!rig.isShown("dialRecentsEmpty"));
        QCOMPARE(text(rig, "dialRecentTitle0"), QStringLiteral("Marta"));
        QCOMPARE(text(rig, "dialRecentTitle1"), QString::fromUtf8("Número privado"));
        QCOMPARE(text(rig, "dialRecentTitle2"), QStringLiteral("Rui <i>Sá</i>"));
        QCOMPARE(text(rig, "dialRecentOutcome1"), QString::fromUtf8("Não atendida"));
        QVERIFY(enabled(rig, "dialRecent0"));
        // A private call has no number to fill in, so its row cannot be clicked.
        QVERIFY(!enabled(rig, "dialRecent1"));
        QCOMPARE(rig.item("dialRecentIcon0")->property("name").toString(), QStringLiteral("arrow.up.right"));
        // A missed call has the same arrow as an answered incoming one; its colour sets it apart.
        QCOMPARE(rig.item("dialRecentIcon1")->property("name").toString(), QStringLiteral("arrow.down.left"));
        QCOMPARE(rig.item("dialRecentIcon2")->property("name").toString(), QStringLiteral("arrow.down.left"));
        const QColor orange = color(rig, "dialRecentIcon1");
        // Ranges and not an exact value, so a small change of shade passes while a change to
        // another colour fails.
        QVERIFY(orange.red() > 200 && orange.green() > 120 && orange.blue() < 40);
        QVERIFY(color(rig, "dialRecentIcon0").rgba() != orange.rgba());

        // A click fills the cleaned number and nothing else.
        QVERIFY(rig.click("dialRecent0"));
        // Only the blanks go; the country code stays, although the row was matched to a contact
        // without it.
        QCOMPARE(digits(rig), QStringLiteral("+351912000111"));
        QCOMPARE(rig.root()->property("tab").toInt(), 0);
        QVERIFY(!rig.item("dialNumber")->hasActiveFocus());
        rig.settle(50);
        // The log has been empty since prepare(), so filling in a number has sent the driver no
        // command of any kind.
        QVERIFY(f.driver().log.isEmpty());

        f.apply(R"({"phoneError": "Sem ligação"})");
        // The notice takes up room, so only the first recent call stays while an error is shown.
        QVERIFY(rig.waitFor([&] { return !rig.find("dialRecent1"); }));
        QVERIFY(rig.isShown("dialRecent0"));

        QVERIFY(rig.click("dialShowHistory"));
        // The root's tab is 0 for the dial, 1 for the recent calls and 2 for the people.
        QCOMPARE(rig.root()->property("tab").toInt(), 1);
        rig.verifyNoWarnings();
    }

    // Favourites: "Encontrar uma pessoa" without one (opens people), the first two otherwise.
    void favorites()
    {
        AppStoreFixture f(AppStoreFixture::Options(), test::doubleEndpoint());
        // A contact that is not a favourite must not count, so the view still offers to find a
        // person.
        prepare(f, QJsonObject{{"contacts", QJsonArray{contact(1, "Marta", "911", false)}}});
        UiRig rig;
        QVERIFY(load(rig, f));
        QVERIFY(rig.isShown("dialFindPerson"));
        QVERIFY(!rig.isShown("dialFavorite0"));
        QVERIFY(rig.click("dialFindPerson"));
        QCOMPARE(rig.root()->property("tab").toInt(), 2);
        rig.root()->setProperty("tab", 0);

        // Marta is skipped and Ana and Rui fill the two rows; Zé is a favourite too, but the
        // third, and gets none.
        f.apply(QJsonObject{{"contacts", QJsonArray{contact(1, "Marta", "911", false), contact(2, "Ana Sá", " 912 000 222 ", true),
                                                    contact(3, "Rui", "913", true), contact(4, "Zé", "914", true)}}});
        QVERIFY(rig.waitFor([&] { return rig.isShown("dialFavorite1") && laidOut(rig, "dialFavorite0", "dialFavorite1"); }));
        QVERIFY(!rig.find("dialFavorite2"));
        QVERIFY(!rig.isShown("dialFindPerson"));
        QCOMPARE(text(rig, "dialFavoriteName0"), QString::fromUtf8("Ana Sá"));
        QCOMPARE(text(rig, "dialFavoriteName1"), QStringLiteral("Rui"));
        QVERIFY(rig.click("dialFavorite0"));
        // The blanks at both ends and inside are removed, as they are for a recent call.
        QCOMPARE(digits(rig), QStringLiteral("912000222"));
        QCOMPARE(rig.root()->property("tab").toInt(), 0);
        rig.settle(50);
        QVERIFY(f.driver().log.isEmpty());

        QVERIFY(rig.click("dialShowPeople"));
        QCOMPARE(rig.root()->property("tab").toInt(), 2);
        rig.verifyNoWarnings();
    }
};

// Written out instead of using a Qt Test main macro, because the network namespace has to be
// entered first. On Linux it applies to the calling thread and is inherited by threads started
// later, so it must come before the application object, which may start some.
int main(int argc, char **argv)
{
    QString reason;
    // Without the private network no test runs, and the exit code of 1 reports a failure instead
    // of a skipped test.
    if (!velmora::test::enterPrivateNetwork(&reason)) {
        std::fprintf(stderr, "FAIL: cannot enter a private network namespace: %s\n", qPrintable(reason));
        return 1;
    }
    QGuiApplication app(argc, argv);
    TstUiMacDialView tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_ui_mac_dial_view.moc"
