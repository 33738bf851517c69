// The people screen over the real QML: a real state store (its API client against the service
// double, in a private network namespace). The segments and their header and error, the
// contact filters and empty states, the directory search and presence, the favourite swipe and
// menu, the member page's dial buttons and the new-contact sheet.
#include "../api/client/client_rig.h"
#include "support/private_network.h"
#include "support/service_double.h"
#include "app_store_fixture.h"
#include "people_harness.h"
#include "qml_probe.h"
#include "ui_rig.h"

#include <QColor>
#include <QGuiApplication>
#include <QJsonArray>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

using namespace velmora;
using test::AppStoreFixture;
using test::ServiceDouble;
using test::UiRig;

namespace {

// Used both for the seeded store state and for the service double's PATCH answer, so the two sides
// describe a contact with the same keys. The number goes in exactly as written, spaces included.
QJsonObject contactJson(qint64 id, const QString &name, const QString &number, bool favorite)
{
    return {{"id", id}, {"name", name}, {"number", number}, {"favorite", favorite}};
}

// An empty displayName leaves the key out instead of sending "". Extension 202 takes that path,
// and memberPage then expects an empty name beside it, while 203 carries "Vendas".
QJsonObject extensionJson(const QString &number, const QString &displayName = QString())
{
    QJsonObject e{{"number", number}};
    if (!displayName.isEmpty())
        e.insert("display_name", displayName);
    return e;
}

// The presence is nested as an object with "effectiveState", the value the directory dot and the
// member page are checked against. Left out, it is "offline", as for Carla.
QJsonObject userJson(qint64 id, const QString &name, const QJsonArray &extensions, const QString &presence = "offline")
{
    return {{"id", id}, {"name", name}, {"extensions", extensions}, {"presence", QJsonObject{{"effectiveState", presence}}}};
}

// The ids end up in the row names (contactRow-1), so tests find rows by them. Contact 1 is the one
// favourite, and it has an accent and a spaced number so that the folded and the stored-number
// searches have something to find.
const QJsonArray someContacts{contactJson(1, "Ána Costa", "912 345 678", true), contactJson(2, "Bruno", "300", false),
                              contactJson(3, "Zé", "301", false)};
// The users have one, two and no extensions. Bruno Dias has an unnamed 202 and a named 203, which
// the joined-number search, the member page and the dial tests depend on. "Bruno" also starts a
// contact's name, so the query "Bru" finds a row in either list.
const QJsonArray someUsers{userJson(10, "Ána Lopes", QJsonArray{extensionJson("201", "Receção")}, "disponivel"),
                           userJson(11, "Bruno Dias", QJsonArray{extensionJson("202"), extensionJson("203", "Vendas")}, "em_chamada"),
                           userJson(12, "Carla", QJsonArray{})};

// Signed in as user 42 of tenant "acme", with `extra` fields.
QJsonObject signedIn(QJsonObject extra = {})
{
    const QJsonObject user{{"id", 42}, {"name", "Ana Lima"}, {"email", "ana@acme.pt"}, {"role", "agent"},
                           {"tenant", QJsonObject{{"id", 7}, {"name", "Equipa acme"}, {"slug", "acme"}}}, {"extensions", QJsonArray()}};
    const QJsonObject device{{"id", "dev-1"}, {"installation_id", test::installationId()}};
    // insert replaces an existing key, so the phase and context written here win over the same
    // keys in `extra`. Callers can add lists, errors or flags but cannot change the signed-in
    // identity through it.
    extra.insert("phase", "signedIn");
    extra.insert("context", QJsonObject{{"user", user}, {"device", device}});
    return extra;
}

// Gives null while no people view exists. Most tests dereference the result directly, which is why
// show() waits for the item before they go on.
QObject *view(UiRig &ui) { return ui.find(QStringLiteral("peopleView")); }

// A missing item counts as not shown, and isVisible() also takes hidden ancestors into account. A
// false result therefore covers hidden, inside something hidden, and not created at all.
bool shown(UiRig &ui, const QString &name)
{
    QQuickItem *item = ui.item(name);
    return item && item->isVisible();
}

// A missing item yields a marker with its name instead of "". The failed comparison then says
// which object was absent, and the marker cannot be confused with a text that is rightly empty.
QString text(UiRig &ui, const QString &name)
{
    QQuickItem *item = ui.item(name);
    return item ? item->property("text").toString() : QStringLiteral("<missing %1>").arg(name);
}

// The names of the rows a list shows, in order.
QStringList rowNames(UiRig &ui, const QString &list)
{
    QQuickItem *listView = ui.item(list);
    if (!listView)
        return {QStringLiteral("<missing list>")};
    // A ListView parents its delegates to its contentItem, so the rows are read there and show
    // what is really laid out, not what the model holds.
    auto *content = listView->property("contentItem").value<QQuickItem *>();
    QList<QQuickItem *> rows;
    for (QQuickItem *child : content->childItems()) {
        // Row delegates carry a hyphen in their object name, as in contactRow-1 or
        // directoryRow-Carla. The test on it drops the list's other children, and the visibility
        // test drops delegates that exist but are not displayed.
        if (child->objectName().contains(QLatin1Char('-')) && child->isVisible())
            rows.append(child);
    }
    // childItems() follows the stacking order, which need not be the order on screen once
    // delegates have been created and removed by a search. Sorting by y gives the top-to-bottom
    // order that the expected lists are written in.
    std::sort(rows.begin(), rows.end(), [](QQuickItem *a, QQuickItem *b) { return a->y() < b->y(); });
    QStringList names;
    for (QQuickItem *row : rows)
        names.append(row->property("name").toString());
    return names;
}

// The empty state's title, or "" when it is not shown.
QString emptyTitle(UiRig &ui)
{
    // The data tables use "" for "no empty state expected", so one comparison checks both whether
    // it appears and which title it has.
    return shown(ui, "peopleEmpty") ? ui.item("peopleEmpty")->property("title").toString() : QString();
}

// Segment 0 is the contacts and 1 the directory. The click's result is not passed on, so callers
// wait for the view's `segment` or for a row of the new list before they check anything.
void chooseSegment(UiRig &ui, int segment)
{
    ui.click(QStringLiteral("macChoice%1").arg(segment));
}

// A drag of the row from its leading edge: pressed, moved across `fraction` of its width, and
// released by finishSwipe (or at once with swipe).
void startSwipe(UiRig &ui, QQuickItem *row, qreal fraction)
{
    QQuickWindow *window = ui.window();
    // The press lands 8 px inside the leading edge, half way down the row, leaving nearly the
    // whole width for the drag. On a row 400 wide, a fraction of 0.95 ends at x = 8 + 380 = 388,
    // still inside it.
    const QPointF start = row->mapToScene(QPointF(8, row->height() / 2));
    QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, start.toPoint());
    const int steps = 12;
    // Twelve moves 16 ms apart give the drag a path and a duration of about 192 ms instead of a
    // single jump. The button is still down on return, so a call has to be followed by
    // finishSwipe.
    for (int i = 1; i <= steps; ++i)
        QTest::mouseMove(window, (start + QPointF(row->width() * fraction * i / steps, 0)).toPoint(), 16);
}

// Moves the held drag on to `fraction` of the row's width (from `from`) and releases it there.
void finishSwipe(UiRig &ui, QQuickItem *row, qreal from, qreal fraction)
{
    QQuickWindow *window = ui.window();
    // Must be the same starting point as in startSwipe, since both fractions are measured from it.
    // A different offset here would make the pointer jump at the hand-over between the two.
    const QPointF start = row->mapToScene(QPointF(8, row->height() / 2));
    const int steps = 12;
    // The position runs linearly from `from` to `fraction`: with 0.3 and 0.95, step 6 is at 0.3 +
    // 0.65 * 6 / 12 = 0.625 of the width. When both are equal the pointer stays put for the twelve
    // steps and is then released.
    for (int i = 1; i <= steps; ++i)
        QTest::mouseMove(window, (start + QPointF(row->width() * (from + (fraction - from) * i / steps), 0)).toPoint(), 16);
    QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, (start + QPointF(row->width() * fraction, 0)).toPoint(), 16);
}

// Passing `fraction` twice makes the second half a short hold at the end point, so the release
// comes from a pointer at rest and not in the middle of a movement.
void swipe(UiRig &ui, QQuickItem *row, qreal fraction)
{
    startSwipe(ui, row, fraction);
    finishSwipe(ui, row, fraction, fraction);
}

}  // namespace

// Each test declares its store fixture before its UiRig, so the UI is destroyed first and its
// bindings do not outlive the store they read. The service double belongs to the object because
// init() and cleanup() must wrap the whole test function, locals included.
class TstUiPeopleView : public QObject {
    Q_OBJECT

    std::unique_ptr<ServiceDouble> service;

    // The endpoint points the store's API client at the service double. Without it the requests
    // would not turn up in service->requests(), on which the counts in the tests rest.
    AppStoreFixture::Options options()
    {
        AppStoreFixture::Options o;
        o.endpoint = test::doubleEndpoint();
        return o;
    }

    // The session and the state go in before the QML is loaded, so the first evaluation of the
    // bindings already sees a signed-in store with its lists. It returns a bool because QVERIFY
    // can only be used in a function returning void; callers wrap the call in QVERIFY.
    bool show(UiRig &ui, AppStoreFixture &f, const QJsonObject &state)
    {
        f.signIn(test::makeSession("s-1", "access-1", "refresh-1"));
        f.apply(signedIn(state));
        if (!ui.loadText(test::peopleHarness(), f.properties(), QSize(900, 760)))
            return false;
        return ui.waitForItem(QStringLiteral("peopleView")) != nullptr;
    }

private slots:
    void initTestCase() { UiRig::prepareProcess(); }
    void init()
    {
        // A new double for each test starts with no scripted replies and no recorded requests.
        // Checks such as "exactly one PATCH" or "no requests" depend on that.
        service = std::make_unique<ServiceDouble>();
        QVERIFY(service->listen());
    }
    void cleanup() { service.reset(); }

    // The header actions are on the contacts segment only; the banner shows that segment's
    // error; the search text survives a switch.
    void segments_data()
    {
        QTest::addColumn<int>("segment");
        QTest::addColumn<bool>("actions");
        QTest::addColumn<QString>("error");
        QTest::newRow("contacts") << 0 << true << "Falhou a lista de contactos.";
        QTest::newRow("directory") << 1 << false << "Falhou a equipa.";
    }
    void segments()
    {
        QFETCH(int, segment);
        QFETCH(bool, actions);
        QFETCH(QString, error);
        AppStoreFixture f(options());
        UiRig ui;
        // Both section errors are set at once with different texts, so a banner that showed the
        // other segment's error would fail the comparison.
        QVERIFY(show(ui, f, {{"contacts", someContacts}, {"directory", someUsers},
                             {"sectionErrors", QJsonObject{{"contacts", "Falhou a lista de contactos."}, {"directory", "Falhou a equipa."}}}}));
        // The query is typed before the segment is chosen, while the screen is still on the
        // contacts. In the directory row it therefore has to survive the switch before it can
        // filter the second list.
        QVERIFY(ui.type("macSearch", "Bru"));
        chooseSegment(ui, segment);
        QVERIFY(ui.waitFor([&] { return view(ui)->property("segment").toInt() == segment; }));
        QCOMPARE(shown(ui, "favoritesToggle"), actions);
        QCOMPARE(shown(ui, "newContact"), actions);
        QVERIFY(shown(ui, "peopleError"));
        QCOMPARE(text(ui, "errorBannerText"), error);
        QCOMPARE(view(ui)->property("query").toString(), QStringLiteral("Bru"));
        QCOMPARE(text(ui, "macSearch"), QStringLiteral("Bru"));
        const QStringList found = segment == 0 ? QStringList{"Bruno"} : QStringList{"Bruno Dias"};
        // The list lays the search out on its next frame.
        QVERIFY(ui.waitFor([&] { return rowNames(ui, segment == 0 ? "contactList" : "directoryList") == found; }));
        // 1 - segment turns 0 into 1 and 1 into 0, so each data row also covers the way back, and
        // the header action must then be the opposite of `actions`.
        chooseSegment(ui, 1 - segment);
        QVERIFY(ui.waitFor([&] { return view(ui)->property("segment").toInt() == 1 - segment; }));
        QCOMPARE(view(ui)->property("query").toString(), QStringLiteral("Bru"));
        QCOMPARE(shown(ui, "newContact"), !actions);
        QVERIFY(ui.verifyNoWarnings());
    }

    // The contact filters and the empty state: favourites only, the search on name and number,
    // no empty state while refreshing.
    void contactFilters_data()
    {
        QTest::addColumn<QJsonArray>("contacts");
        QTest::addColumn<bool>("favoritesOnly");
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("refreshing");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QString>("empty");
        // A list with a contact but no favourite: the filter alone empties the screen although the
        // store does hold a contact.
        const QJsonArray noFavourite{contactJson(2, "Bruno", "300", false)};
        QTest::newRow("all") << someContacts << false << "" << false << QStringList{"Ána Costa", "Bruno", "Zé"} << "";
        QTest::newRow("favourites") << someContacts << true << "" << false << QStringList{"Ána Costa"} << "";
        QTest::newRow("no favourite") << noFavourite << true << "" << false << QStringList{} << "Os teus contactos";
        // Same list and filter as the row above, but with a query. The title then speaks of
        // results, so it follows the presence of a query and not the reason why the list is empty.
        QTest::newRow("no favourite, query") << noFavourite << true << "Bru" << false << QStringList{} << "Sem resultados";
        QTest::newRow("none") << QJsonArray{} << false << "" << false << QStringList{} << "Os teus contactos";
        // "345 6" occurs in "912 345 678" with the space where it is stored, so the number is
        // matched with its own spacing.
        QTest::newRow("by number as stored") << someContacts << false << "345 6" << false << QStringList{"Ána Costa"} << "";
        QTest::newRow("folded") << someContacts << false << "ANA" << false << QStringList{"Ána Costa"} << "";
        // "Bruno " with its trailing space is not part of "Bruno". The row can match only if the
        // query is trimmed first.
        QTest::newRow("untrimmed") << someContacts << false << "Bruno " << false << QStringList{"Bruno"} << "";
        QTest::newRow("no match") << someContacts << false << "xyz" << false << QStringList{} << "Sem resultados";
        // The query is that of "no match", so the list is just as empty; `refreshing` alone
        // accounts for the missing title.
        QTest::newRow("refreshing") << someContacts << false << "xyz" << true << QStringList{} << "";
    }
    void contactFilters()
    {
        QFETCH(QJsonArray, contacts);
        QFETCH(bool, favoritesOnly);
        QFETCH(QString, query);
        QFETCH(bool, refreshing);
        QFETCH(QStringList, rows);
        QFETCH(QString, empty);
        AppStoreFixture f(options());
        UiRig ui;
        QVERIFY(show(ui, f, {{"contacts", contacts}, {"refreshing", refreshing}}));
        if (favoritesOnly) {
            QVERIFY(ui.click("favoritesToggle"));
            QVERIFY(ui.waitFor([&] { return view(ui)->property("favoritesOnly").toBool(); }));
        }
        QCOMPARE(ui.item("favoritesToggle")->property("icon").toString(), favoritesOnly ? QStringLiteral("star.fill") : QStringLiteral("star"));
        if (!query.isEmpty())
            QVERIFY(ui.type("macSearch", query));
        // The rows are waited for because the list is laid out on a later frame than the typing.
        // The empty state is compared afterwards, once the filter has taken effect.
        QVERIFY(ui.waitFor([&] { return rowNames(ui, "contactList") == rows; }));
        QCOMPARE(emptyTitle(ui), empty);
        if (!empty.isEmpty())
            QCOMPARE(ui.item("peopleEmpty")->property("description").toString(),
                     QStringLiteral("Guarda os números que usas e encontra-os pelo nome."));
        QVERIFY(ui.verifyNoWarnings());
    }

    // The directory search: name and extension numbers, not display names or presence.
    void directorySearch_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("rows");
        QTest::newRow("all") << "" << QStringList{"Ána Lopes", "Bruno Dias", "Carla"};
        QTest::newRow("extension") << "203" << QStringList{"Bruno Dias"};
        // "202 203" runs across two extensions of the same user, so it matches only when the
        // numbers are joined with a space into one searched text.
        QTest::newRow("numbers joined") << "202 203" << QStringList{"Bruno Dias"};
        QTest::newRow("folded name") << "ANA" << QStringList{"Ána Lopes"};
        // "Vendas" and, in the next row, "disponivel" both occur in the seeded users. The empty
        // results thus show that these fields are not searched, not that the data lacks them.
        QTest::newRow("display name") << "Vendas" << QStringList{};
        QTest::newRow("presence") << "disponivel" << QStringList{};
    }
    void directorySearch()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, rows);
        AppStoreFixture f(options());
        UiRig ui;
        QVERIFY(show(ui, f, {{"directory", someUsers}}));
        chooseSegment(ui, 1);
        if (!query.isEmpty())
            QVERIFY(ui.type("macSearch", query));
        QVERIFY(ui.waitFor([&] { return rowNames(ui, "directoryList") == rows; }));
        QCOMPARE(emptyTitle(ui), rows.isEmpty() ? QStringLiteral("Sem pessoas") : QString());
        if (rows == QStringList{"Bruno Dias"})
            QCOMPARE(test::findBelow(ui.item("directoryRow-Bruno Dias"), "directoryRowExtensions")->property("text").toString(),
                     QStringLiteral("202 · 203"));
        QVERIFY(ui.verifyNoWarnings());
    }

    // The presence dot: accent only for "disponivel"; its accessible name is the label.
    void presence_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("accent");
        QTest::addColumn<QString>("label");
        QTest::newRow("disponivel") << "disponivel" << true << "Disponível";
        QTest::newRow("em_chamada") << "em_chamada" << false << "Em chamada";
        QTest::newRow("ocupado") << "ocupado" << false << "Ocupado";
        QTest::newRow("ausente") << "ausente" << false << "Ausente";
        QTest::newRow("nao_incomodar") << "nao_incomodar" << false << "Não incomodar";
        QTest::newRow("offline") << "offline" << false << "Offline";
        // An unlisted state falls back to the grey dot and "Offline". The next row does the same
        // for "Disponivel", so the match is exact and a capital letter is enough to miss it.
        QTest::newRow("unknown") << "xyz" << false << "Offline";
        QTest::newRow("case") << "Disponivel" << false << "Offline";
    }
    void presence()
    {
        QFETCH(QString, state);
        QFETCH(bool, accent);
        QFETCH(QString, label);
        AppStoreFixture f(options());
        UiRig ui;
        QVERIFY(show(ui, f, {{"directory", QJsonArray{userJson(10, "Ana", QJsonArray{extensionJson("201")}, state)}}}));
        chooseSegment(ui, 1);
        QVERIFY(ui.waitForItem("presenceDot"));
        QQuickItem *dot = ui.item("presenceDot");
        // The colours are read through the dot's own QML context, so the check compares roles of
        // the theme and holds when the theme's colour values change.
        const QColor accentColor = test::qmlValue(dot, "Theme.accent").value<QColor>();
        const QColor grey = test::qmlValue(dot, "Theme.gray").value<QColor>();
        QCOMPARE(dot->property("color").value<QColor>(), accent ? accentColor : grey);
        QCOMPARE(test::qmlValue(dot, "Accessible.name").toString(), label);
        QCOMPARE(dot->width(), 8.0);
        QVERIFY(ui.verifyNoWarnings());
    }

    // The favourite action on a favourite, by a full swipe or the context menu: "Favorito" with
    // "star.slash", one PATCH with the contact as stored and "favorite": false; the star goes
    // when the list updates.
    void favoriteAction_data()
    {
        QTest::addColumn<bool>("menu");
        QTest::newRow("swipe") << false;
        QTest::newRow("menu") << true;
    }
    void favoriteAction()
    {
        QFETCH(bool, menu);
        // The answer carries the contact with the favourite cleared. It has to be scripted before
        // the gesture, since the request follows directly from it.
        service->on("PATCH", "/api/personal-contacts/1",
                    ServiceDouble::Reply::json(200, QJsonObject{{"contact", contactJson(1, "Ána Costa", "912345678", false)}}));
        AppStoreFixture f(options());
        UiRig ui;
        QVERIFY(show(ui, f, {{"contacts", someContacts}}));
        QQuickItem *row = ui.waitForItem("contactRow-1");
        QVERIFY(row);
        // The star must be there at the start; otherwise its absence at the end would prove
        // nothing.
        QVERIFY(test::findBelow(row, "contactRowStar")->isVisible());
        if (menu) {
            const QPointF centre = row->mapToScene(QPointF(row->width() / 2, row->height() / 2));
            QTest::mouseClick(ui.window(), Qt::RightButton, Qt::NoModifier, centre.toPoint());
            QVERIFY(ui.waitFor([&] { return shown(ui, "favoriteMenuItem"); }));
            QCOMPARE(text(ui, "favoriteMenuItem"), QStringLiteral("Favorito"));
            QCOMPARE(ui.item("favoriteMenuSymbol")->property("name").toString(), QStringLiteral("star.slash"));
            QVERIFY(ui.click("favoriteMenuItem"));
        } else {
            // The drag pauses at 0.3 of the width with the button held, so that the uncovered
            // title and symbol can be read. It then goes on to 0.95, and the release there
            // completes the full swipe.
            startSwipe(ui, row, 0.3);
            QVERIFY(ui.waitFor([&] { return shown(ui, "favoriteSwipeTitle"); }));
            QCOMPARE(text(ui, "favoriteSwipeTitle"), QStringLiteral("Favorito"));
            QCOMPARE(ui.item("favoriteSwipeSymbol")->property("name").toString(), QStringLiteral("star.slash"));
            finishSwipe(ui, row, 0.3, 0.95);
        }
        QVERIFY(ui.waitFor([&] { return service->requests("PATCH", "/api/personal-contacts/1").size() == 1; }));
        // The stored "912 345 678" is expected in the request as "912345678", without its spaces.
        // The tenant is the slug from signedIn().
        QCOMPARE(service->requests("PATCH", "/api/personal-contacts/1").first().json(),
                 (QJsonObject{{"tenant", "acme"}, {"name", "Ána Costa"}, {"number", "912345678"}, {"favorite", false}}));
        // The row is looked up again on each poll, because the list update may replace the
        // delegate and leave the earlier `row` pointer dangling.
        QVERIFY(ui.waitFor([&] {
            QQuickItem *updated = ui.item("contactRow-1");
            return updated && !test::findBelow(updated, "contactRowStar")->isVisible();
        }));
        QVERIFY(ui.waitFor([&] { return !f.store().working(); }));
        // Counted again after `working` has cleared. The earlier wait ended as soon as one request
        // was there and would have missed a second one sent later.
        QCOMPARE(service->requests("PATCH", "/api/personal-contacts/1").size(), 1);
        QVERIFY(ui.verifyNoWarnings());
    }

    // A failed favourite change leaves the contact as it was and puts the text in the store's
    // error.
    void favoriteFailure()
    {
        service->on("PATCH", "/api/personal-contacts/1",
                    ServiceDouble::Reply::json(422, QJsonObject{{"message", "Não foi possível guardar o contacto."}}));
        AppStoreFixture f(options());
        UiRig ui;
        QVERIFY(show(ui, f, {{"contacts", someContacts}}));
        QQuickItem *row = ui.waitForItem("contactRow-1");
        QVERIFY(row);
        swipe(ui, row, 0.95);
        // Waits until the error has a value, since the next line dereferences the optional and
        // that is undefined while it is empty.
        QVERIFY(ui.waitFor([&] { return f.store().error().has_value(); }));
        QCOMPARE(*f.store().error(), QStringLiteral("Não foi possível guardar o contacto."));
        QVERIFY(ui.waitFor([&] { return !f.store().working(); }));
        QCOMPARE(service->requests("PATCH", "/api/personal-contacts/1").size(), 1);
        // Checked on the screen and, in the next line, in the store, so a star that merely kept
        // its old look would not hide a changed contact.
        QVERIFY(test::findBelow(ui.item("contactRow-1"), "contactRowStar")->isVisible());
        QVERIFY(f.store().contacts().front().favorite);
        QVERIFY(ui.verifyNoWarnings());
    }

    // While another action holds `working` the favourite action sends nothing.
    void favoriteWhileWorking()
    {
        AppStoreFixture f(options());
        UiRig ui;
        // `working` is seeded as state, so no real request has to be kept running in the
        // background, and the double must stay without any request at all.
        QVERIFY(show(ui, f, {{"contacts", someContacts}, {"working", true}}));
        QQuickItem *row = ui.waitForItem("contactRow-2");
        QVERIFY(row);
        swipe(ui, row, 0.95);
        const QPointF centre = row->mapToScene(QPointF(row->width() / 2, row->height() / 2));
        QTest::mouseClick(ui.window(), Qt::RightButton, Qt::NoModifier, centre.toPoint());
        QVERIFY(ui.waitFor([&] { return shown(ui, "favoriteMenuItem"); }));
        QVERIFY(ui.click("favoriteMenuItem"));
        // The absence of a request cannot be waited for, so the test gives one 300 ms to appear
        // before it checks.
        ui.settle(300);
        QVERIFY(service->requests().isEmpty());
        QVERIFY(ui.verifyNoWarnings());
    }

    // A directory row opens the member page; an extension button dials its number.
    void memberPage()
    {
        AppStoreFixture f(options());
        UiRig ui;
        QVERIFY(show(ui, f, {{"directory", someUsers}}));
        chooseSegment(ui, 1);
        QVERIFY(ui.waitForItem("directoryRow-Bruno Dias"));
        QVERIFY(ui.click("directoryRow-Bruno Dias"));
        // Depth 2 is the list with the member page on top of it. Waiting for `busy` to clear lets
        // the push transition finish, so that the later click meets a button at its final place.
        QVERIFY(ui.waitFor([&] { return ui.root()->property("depth").toInt() == 2 && !ui.root()->property("busy").toBool(); }));
        QCOMPARE(text(ui, "navigationTitle"), QStringLiteral("Equipa"));
        QCOMPARE(text(ui, "memberName"), QStringLiteral("Bruno Dias"));
        QCOMPARE(text(ui, "memberPresence"), QStringLiteral("Em chamada"));
        QCOMPARE(test::findBelow(ui.item("memberExtension-202"), "memberExtensionName")->property("text").toString(), QString());
        QCOMPARE(test::findBelow(ui.item("memberExtension-203"), "memberExtensionName")->property("text").toString(),
                 QStringLiteral("Vendas"));
        QVERIFY(ui.click("memberExtension-203"));
        // The harness records the dialled numbers in `dialed`. Comparing the whole list also
        // catches a number dialled twice.
        QVERIFY(ui.waitFor([&] { return ui.root()->property("dialed").toStringList() == QStringList{"203"}; }));
        QVERIFY(service->requests().isEmpty());
        QVERIFY(ui.verifyNoWarnings());
    }

    // A contact row opens the contact's detail with the screen's dial.
    void contactDetail()
    {
        AppStoreFixture f(options());
        UiRig ui;
        QVERIFY(show(ui, f, {{"contacts", someContacts}}));
        QVERIFY(ui.waitForItem("contactRow-2"));
        QVERIFY(ui.click("contactRow-2"));
        QVERIFY(ui.waitFor([&] { return ui.root()->property("depth").toInt() == 2 && !ui.root()->property("busy").toBool(); }));
        QCOMPARE(text(ui, "contactNameText"), QStringLiteral("Bruno"));
        QVERIFY(ui.verifyNoWarnings());
    }

    // The new-contact sheet opens empty; closing it clears `create`, and it opens again.
    void newContactSheet()
    {
        AppStoreFixture f(options());
        UiRig ui;
        QVERIFY(show(ui, f, {{"contacts", someContacts}}));
        // The second round shows that closing really reset `create`: if it were still true, the
        // click could not change it and the sheet would not open again.
        for (int round = 0; round < 2; ++round) {
            QVERIFY(ui.click("newContact"));
            QVERIFY(ui.waitFor([&] {
                QObject *editor = ui.find("contactEditor");
                return editor && editor->property("opened").toBool();
            }));
            QVERIFY(view(ui)->property("create").toBool());
            QCOMPARE(text(ui, "sheetTitle"), QStringLiteral("Novo contacto"));
            QVERIFY(ui.click("contactCancel"));
            QVERIFY(ui.waitFor([&] { return !view(ui)->property("create").toBool(); }));
        }
        QVERIFY(service->requests().isEmpty());
        QVERIFY(ui.verifyNoWarnings());
    }

    // In the desktop window the people tab holds the screen; a member's extension fills the
    // dial field and shows the dial tab.
    void desktopPeopleTab()
    {
        AppStoreFixture f(options());
        f.signIn(test::makeSession("s-1", "access-1", "refresh-1"));
        f.apply(signedIn({{"directory", someUsers}}));
        UiRig ui;
        QObject *desktop = ui.load("MacDesktopView", f.properties(), QSize(1100, 760));
        QVERIFY(desktop);
        desktop->setProperty("tab", 2);
        QObject *slot = ui.find("macPage2");
        QVERIFY(slot);
        // The trailing view(ui) rules out a false match: before the page exists both sides of the
        // comparison may be null and so equal.
        QVERIFY(ui.waitFor([&] { return slot->property("rootPage").value<QObject *>() == view(ui) && view(ui); }));
        QCOMPARE(view(ui)->property("store").value<QObject *>(), &f.store());
        view(ui)->setProperty("segment", 1);
        QVERIFY(ui.waitForItem("directoryRow-Bruno Dias"));
        QVERIFY(ui.click("directoryRow-Bruno Dias"));
        QVERIFY(ui.waitForItem("memberExtension-203"));
        QVERIFY(ui.waitFor([&] {
            // StackView's attached properties are evaluated in the member page's own context. The
            // page must be the active one and the transition over before its button is clicked.
            return test::qmlValue(ui.find("memberPage"), "StackView.status === StackView.Active && !StackView.view.busy").toBool();
        }));
        QVERIFY(ui.click("memberExtension-203"));
        // The number is put into the dial field of tab 0, and the tab changes from 2 to 0 by
        // itself; the test does not set it back.
        QVERIFY(ui.waitFor([&] { return desktop->property("tab").toInt() == 0; }));
        QCOMPARE(desktop->property("digits").toString(), QStringLiteral("203"));
        QVERIFY(ui.verifyNoWarnings());
    }

    // The screen starts no work when shown; pulling the list past its top runs one refresh.
    void pullToRefresh()
    {
        AppStoreFixture f(options());
        UiRig ui;
        QVERIFY(show(ui, f, {{"contacts", someContacts}}));
        QQuickItem *row = ui.waitForItem("contactRow-1");
        QVERIFY(row);
        // Leaves time for a request that merely showing the screen might cause, so the empty check
        // below means something and the later request can be put down to the pull.
        ui.settle(200);
        QVERIFY(service->requests().isEmpty());
        QQuickWindow *window = ui.window();
        const QPointF start = row->mapToScene(QPointF(row->width() / 2, row->height() / 2));
        QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, start.toPoint());
        // Twenty moves of 12 px make a downward pull of 240 px, and the release is at that same
        // offset. The steps let the list follow the pointer and stretch past its top.
        for (int i = 1; i <= 20; ++i)
            QTest::mouseMove(window, (start + QPointF(0, 12 * i)).toPoint(), 16);
        QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, (start + QPointF(0, 240)).toPoint(), 16);
        QVERIFY(ui.waitFor([&] { return !service->requests().isEmpty(); }, 8000));
        QVERIFY(ui.waitFor([&] { return !f.store().refreshing(); }, 15000));
        QVERIFY(ui.verifyNoWarnings());
    }
};

int main(int argc, char **argv)
{
    QString reason;
    // Comes before the application object and the service double, so the sockets they open belong
    // to the private namespace. On failure the program stops with 1 rather than run the tests on
    // the host's network.
    if (!velmora::test::enterPrivateNetwork(&reason)) {
        std::fprintf(stderr, "FAIL: cannot enter a private network namespace: %s\n", qPrintable(reason));
        return 1;
    }
    QGuiApplication app(argc, argv);
    TstUiPeopleView tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_ui_people_view.moc"
