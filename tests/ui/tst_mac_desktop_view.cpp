// The signed-in desktop window over a store in test mode and the fixture phone: the sidebar's
// rows, shortcuts, badge and status, the dial callback, the kept-alive pages and the desk's
// rebuild, the banner slot, the window's minimum size and the tray hook.
#include "app_store_fixture.h"
#include "ui_rig.h"

#include "ui/tray_hook.h"

#include <QAccessible>
#include <QColor>
#include <QFont>
#include <QJSValue>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

using velmora::test::AppStoreFixture;
using velmora::test::UiRig;
using velmora::ui::TrayHook;

namespace {

// The window with probe pages in the dial, history, people and desk slots, and the colours the status
// is checked against.
const QByteArray harness = R"(
import QtQuick
import QtQuick.Controls
import Velmora.Ui

MacDesktopView {
    readonly property color registeredColor: Theme.registeredStatus
    readonly property color secondaryColor: Theme.secondaryText

    // Takes no click itself: a click on it reaches whatever enabled item lies below.
    dialPage: Component {
        Item {
            property var store
            property var phone
            property string digits
            property var selectPeople
            property var selectHistory
        }
    }
    historyPage: Component {
        Item {
            property var store
            property var dial

            function dialNumber(number) {
                dial(number);
            }

            Button {
                objectName: "probeButton"
                property int hits: 0
                anchors.fill: parent
                text: "probe"
                Accessible.name: "probeButton"
                onClicked: hits = hits + 1
            }
        }
    }
    peoplePage: Component {
        Item {
            property var store
            property var dial

            TextField {
                objectName: "probeField"
                width: 240
            }
        }
    }
    deskPage: Component {
        Item {
            objectName: "probeDesk"
            property var store
            property var phone
            property int tab
            property int count
            property int marks: 0
        }
    }
}
)";

// A signed-in context ("auth/me" body) of user `userId` on `slug`, device `deviceId`.
QJsonObject context(int userId, const QString &name, const QString &slug, const QString &deviceId)
{
    // The same tenant object serves as the user's tenant and the device's selected one, so a test
    // that changes `slug` moves both together and never builds a context where they disagree.
    const QJsonObject tenant{{"id", 1}, {"name", "Acme"}, {"slug", slug}};
    return QJsonObject{{"user", QJsonObject{{"id", userId}, {"name", name}, {"email", "ana@acme.test"},
                                            {"role", "agent"}, {"tenant", tenant}}},
                       {"device", QJsonObject{{"id", deviceId}, {"selected_tenant", tenant}}}};
}

// Whether an accessible node of that name is in the window's tree and not marked invisible.
bool exposedIn(QAccessibleInterface *node, const QString &name, int depth = 0)
{
    // A missing child or a window without an accessible interface arrives here as null and counts
    // as not exposed. The depth limit ends the recursion should the tree be very deep or loop back
    // on itself.
    if (!node || depth > 64)
        return false;
    // An invisible node with the right name does not end the search: its children and later
    // siblings are still tried, so one visible match anywhere is enough.
    if (node->text(QAccessible::Name) == name && !node->state().invisible)
        return true;
    for (int i = 0; i < node->childCount(); ++i) {
        if (exposedIn(node->child(i), name, depth + 1))
            return true;
    }
    return false;
}

bool exposed(QQuickWindow *window, const QString &name)
{
    return exposedIn(QAccessible::queryAccessibleInterface(window), name);
}

// The page a tab's slot was built over.
QObject *pageOf(UiRig &rig, int tab)
{
    // Slots are found by object name, "macPage0" to "macPage4", by tab number rather than by place
    // in the sidebar. The result is null when the slot is not found or holds no page, so callers
    // check it where a page may be absent.
    QObject *slot = rig.find(QStringLiteral("macPage%1").arg(tab));
    return slot ? slot->property("rootPage").value<QObject *>() : nullptr;
}

// Looks the desk up afresh on each call, which lets deskSlot() compare the current desk with one
// it took earlier.
QObject *deskOf(UiRig &rig)
{
    return pageOf(rig, 4);
}

// Reads the selected state as assistive technology gets it, not from a QML property. An item
// without an accessible interface counts as unselected.
bool accessiblySelected(QQuickItem *item)
{
    QAccessibleInterface *node = QAccessible::queryAccessibleInterface(item);
    return node && node->state().selected;
}

}  // namespace

// Each test builds its own fixture and rig. The fixture is declared first and so destroyed last,
// which keeps the store and phone alive for as long as the rig that was given them.
class TstMacDesktopView : public QObject {
    Q_OBJECT

    // Loads the harness over `fixture`, signed in as user 7 on "acme".
    QObject *loadDesktop(UiRig &rig, AppStoreFixture &fixture)
    {
        // The state is applied before the view is loaded, so the window's first bindings already
        // see a signed-in user. Tests that need another state apply it afterwards and so exercise
        // the live update.
        QJsonObject fields{{"phase", "signedIn"}, {"registration", "registered"},
                           {"context", context(7, "Ana Lima", "acme", "d-1")}};
        fixture.apply(fields);
        return rig.loadText(harness, fixture.properties());
    }

private slots:
    void initTestCase() { UiRig::prepareProcess(); }
    // Qt Test runs this after every test function and data row. The callback set in appearance()
    // captures that test's locals by reference, so it must not stay set when a later test loads a
    // window.
    void cleanup() { TrayHook::setAttach({}); }

    void rows_data()
    {
        // `index` is the zero-based tab number used in the object names and in the view's `tab`;
        // the shortcut digit is one higher.
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("title");
        QTest::newRow("Ligar") << 0 << "Ligar";
        QTest::newRow("Chamadas") << 1 << "Chamadas";
        QTest::newRow("Pessoas") << 2 << "Pessoas";
        QTest::newRow("Perfil") << 3 << "Perfil";
        QTest::newRow("Tarefas") << 4 << "Tarefas";
    }
    void rows()
    {
        QFETCH(int, index);
        QFETCH(QString, title);
        AppStoreFixture fixture;
        UiRig rig;
        QObject *view = loadDesktop(rig, fixture);
        QVERIFY(view);
        const QString name = QStringLiteral("macSection%1").arg(index);
        QQuickItem *row = rig.item(name);
        QVERIFY(row);

        // Row 4, for example, must read "Tarefas · Ctrl+5".
        QCOMPARE(row->property("toolTipText").toString(), title + QString::fromUtf8(" · Ctrl+") + QString::number(index + 1));

        // Starts from a different tab so that the click has to cause the change: for index 4 this
        // is (4 + 1) % 5 = 0.
        view->setProperty("tab", (index + 1) % 5);
        QVERIFY(rig.click(name));
        QCOMPARE(view->property("tab").toInt(), index);
        // Goes through all five rows, so a second row left selected fails as surely as the right
        // one not being selected.
        for (int other = 0; other < 5; ++other)
            QCOMPARE(accessiblySelected(rig.item(QStringLiteral("macSection%1").arg(other))), other == index);

        // Leaves the tab again, or the shortcut check would pass on the result of the click.
        view->setProperty("tab", (index + 1) % 5);
        // Qt's digit key codes are consecutive, so Key_1 + 4 is Key_5.
        rig.key(Qt::Key_1 + index, Qt::ControlModifier);
        QCOMPARE(view->property("tab").toInt(), index);
        QVERIFY(rig.verifyNoWarnings());
    }

    void rowOrder()
    {
        AppStoreFixture fixture;
        UiRig rig;
        QVERIFY(loadDesktop(rig, fixture));
        // Tab numbers from top to bottom. Perfil keeps number 3 but stands last, below Tarefas
        // with number 4, so the visual order must not be derived from the index.
        const QList<int> order{0, 1, 2, 4, 3};
        // Below any valid position, so a first row at y = 0 still passes the strict comparison.
        qreal previous = -1;
        for (int index : order) {
            QQuickItem *row = rig.item(QStringLiteral("macSection%1").arg(index));
            QVERIFY(row);
            // Scene coordinates make the rows comparable even if they have different parents.
            const qreal y = row->mapToScene(QPointF(0, 0)).y();
            QVERIFY2(y > previous, qPrintable(QStringLiteral("row %1 out of order").arg(index)));
            previous = y;
        }
        QVERIFY(rig.verifyNoWarnings());
    }

    void hover()
    {
        AppStoreFixture fixture;
        UiRig rig;
        QObject *view = loadDesktop(rig, fixture);
        QVERIFY(view);
        // -1 stands for no hovered row.
        QCOMPARE(view->property("hoveredTab").toInt(), -1);
        QQuickItem *row = rig.item("macSection4");
        QQuickItem *content = rig.item("macContent");
        // Puts the pointer over the content first, so that the next move enters the row from
        // outside.
        QTest::mouseMove(rig.window(), content->mapToScene(QPointF(content->width() / 2, 20)).toPoint());
        rig.settle();
        QTest::mouseMove(rig.window(), row->mapToScene(QPointF(row->width() / 2, row->height() / 2)).toPoint());
        // Hover is polled because its effect need not be there as soon as the mouse event has been
        // sent.
        QTRY_COMPARE_WITH_TIMEOUT(view->property("hoveredTab").toInt(), 4, 2000);
        QTest::mouseMove(rig.window(), content->mapToScene(QPointF(content->width() / 2, 10)).toPoint());
        QTRY_COMPARE_WITH_TIMEOUT(view->property("hoveredTab").toInt(), -1, 2000);
        QVERIFY(rig.verifyNoWarnings());
    }

    void layout()
    {
        AppStoreFixture fixture;
        UiRig rig;
        QVERIFY(loadDesktop(rig, fixture));
        QQuickItem *sidebar = rig.item("macSidebar");
        QQuickItem *content = rig.item("macContent");
        QVERIFY(sidebar && content);
        QCOMPARE(sidebar->width(), 178.0);
        // The content starts one unit after the 178-wide sidebar and takes the rest of a 900-wide
        // window: 900 - 179 = 721.
        QCOMPARE(content->mapToScene(QPointF(0, 0)).x(), 179.0);
        QCOMPARE(content->width(), 900.0 - 179.0);
        QVERIFY(content->clip());
        // The profile page is the one page the harness does not replace, so this reads the font of
        // the window's own page.
        QCOMPARE(pageOf(rig, 3)->property("font").value<QFont>().pixelSize(), 14);
        for (int index = 0; index < 5; ++index)
            QVERIFY(rig.item(QStringLiteral("macSection%1").arg(index))->height() >= 38.0 + 6.0);
        QVERIFY(rig.verifyNoWarnings());
    }

    // An empty text means that the badge must be hidden. The rows sit on both sides of each limit:
    // 0 hides it and 1 shows it, 99 is written out and 100 becomes "99+".
    void badge_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("text");
        QTest::newRow("-1") << -1 << "";
        QTest::newRow("0") << 0 << "";
        QTest::newRow("1") << 1 << "1";
        QTest::newRow("99") << 99 << "99";
        QTest::newRow("100") << 100 << "99+";
        QTest::newRow("250") << 250 << "99+";
    }
    void badge()
    {
        QFETCH(int, count);
        QFETCH(QString, text);
        AppStoreFixture fixture;
        UiRig rig;
        QObject *view = loadDesktop(rig, fixture);
        QVERIFY(view);
        // Checked with the desk selected and again with the dial page selected, since the badge
        // must not depend on the current tab.
        for (int tab : {4, 0}) {
            view->setProperty("tab", tab);
            view->setProperty("deskCount", count);
            QCOMPARE(rig.isShown("macSectionBadge4"), !text.isEmpty());
            if (!text.isEmpty())
                QCOMPARE(rig.item("macSectionBadge4")->property("text").toString(), text);
            // The count belongs to the desk's row alone, whatever its value.
            for (int other : {0, 1, 2, 3})
                QVERIFY(!rig.isShown(QStringLiteral("macSectionBadge%1").arg(other)));
        }
        QVERIFY(rig.verifyNoWarnings());
    }

    void status_data()
    {
        // The rows fix the precedence: offline wins over a missing extension, and both win over
        // the registration. That is why the first three keep "registered" and still expect another
        // text and the plain look.
        QTest::addColumn<bool>("offline");
        QTest::addColumn<bool>("noExtension");
        QTest::addColumn<QString>("registration");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("registeredLook");
        QTest::newRow("both flags") << true << true << "registered" << "Offline neste Mac" << false;
        QTest::newRow("offline, registered") << true << false << "registered" << "Offline neste Mac" << false;
        QTest::newRow("no extension") << false << true << "registered" << QString::fromUtf8("Sem extensão ativa") << false;
        QTest::newRow("registering") << false << false << "registering" << QString::fromUtf8("A ligar à central…") << false;
        QTest::newRow("registered") << false << false << "registered" << "Telefone ligado" << true;
    }
    void status()
    {
        QFETCH(bool, offline);
        QFETCH(bool, noExtension);
        QFETCH(QString, registration);
        QFETCH(QString, text);
        QFETCH(bool, registeredLook);
        AppStoreFixture fixture;
        UiRig rig;
        QObject *view = loadDesktop(rig, fixture);
        QVERIFY(view);
        // Applied to a window already on screen, so the label has to follow the store. Its text is
        // polled first; the symbol and colours are then compared at once.
        fixture.apply(QJsonObject{{"locallyOffline", offline}, {"desktopExtensionUnavailable", noExtension},
                                  {"registration", registration}});
        QQuickItem *label = rig.item("macStatus");
        QQuickItem *symbol = rig.item("macStatusSymbol");
        QVERIFY(label && symbol);
        QTRY_COMPARE_WITH_TIMEOUT(label->property("text").toString(), text, 2000);
        QCOMPARE(symbol->property("name").toString(),
                 registeredLook ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("phone.badge.waveform"));
        // The expected colour comes from the theme through the harness, so both looks follow the
        // theme. Comparing rgba() checks eight bits per channel and ignores how each QColor stores
        // its value.
        const QColor expected = view->property(registeredLook ? "registeredColor" : "secondaryColor").value<QColor>();
        QCOMPARE(symbol->property("color").value<QColor>().rgba(), expected.rgba());
        QCOMPARE(label->property("color").value<QColor>().rgba(), expected.rgba());
        // The registered colour is also pinned to fixed numbers, since comparing with the theme
        // alone would accept any change made there.
        if (registeredLook)
            QCOMPARE(expected.rgba(), QColor::fromRgbF(40 / 255.0, 240 / 255.0, 199 / 255.0, 0.9).rgba());
        QVERIFY(rig.verifyNoWarnings());
    }

    void profileButton()
    {
        AppStoreFixture fixture;
        UiRig rig;
        QObject *view = loadDesktop(rig, fixture);
        QVERIFY(view);
        QCOMPARE(rig.item("macProfileName")->property("text").toString(), QStringLiteral("Ana Lima"));
        QVERIFY(rig.click("macProfile"));
        QCOMPARE(view->property("tab").toInt(), 3);
        // The name is shown by a separate label, so the button's own text must stay empty.
        QCOMPARE(rig.item("macProfile")->property("text").toString().isEmpty(), true);

        // Without a context the view falls back to neutral values. The identity joins user id,
        // tenant slug and device id with hyphens, so id 0 and two empty strings give "0--".
        fixture.apply(QJsonObject{{"context", QJsonValue::Null}});
        QCOMPARE(rig.item("macProfileName")->property("text").toString(), QStringLiteral("Perfil"));
        QCOMPARE(rig.item("avatarInitials")->property("text").toString(), QStringLiteral("?"));
        QCOMPARE(view->property("deskIdentity").toString(), QStringLiteral("0--"));
        QVERIFY(rig.verifyNoWarnings());
    }

    void dialCallback_data()
    {
        // The first row loses its inner and outer blanks but keeps the plus. The second is cut
        // from 40 digits to 32: three runs of ten and then "12".
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("digits");
        QTest::newRow("blanks and plus") << " + 351 912 345 678 " << "+351912345678";
        QTest::newRow("40 digits") << QString("1234567890").repeated(4) << QString("1234567890").repeated(4).left(32);
    }
    void dialCallback()
    {
        QFETCH(QString, number);
        QFETCH(QString, digits);
        AppStoreFixture fixture;
        UiRig rig;
        QObject *view = loadDesktop(rig, fixture);
        QVERIFY(view);
        // Starts on the history tab so that the switch to the dial tab can be seen.
        view->setProperty("tab", 1);
        QObject *history = pageOf(rig, 1);
        QVERIFY(history);
        // Goes through the page's own `dial` property, so the test covers the callback the window
        // handed to the page. QML functions with untyped parameters take QVariant arguments, hence
        // the Q_ARG type.
        QVERIFY(QMetaObject::invokeMethod(history, "dialNumber", Q_ARG(QVariant, number)));
        QCOMPARE(view->property("digits").toString(), digits);
        QCOMPARE(view->property("tab").toInt(), 0);
        QCOMPARE(pageOf(rig, 0)->property("digits").toString(), digits);
        // Gives a stray request time to reach the driver. The log must then be empty: dialling
        // from a page fills in the number and changes the tab but starts no call.
        rig.settle(50);
        QVERIFY2(fixture.driver().log.isEmpty(), qPrintable(fixture.driver().log.join(", ")));
        QVERIFY(rig.verifyNoWarnings());
    }

    // The dial page's inputs: the digits both ways and its links to the people and history tabs.
    void dialPageWiring()
    {
        AppStoreFixture fixture;
        UiRig rig;
        QObject *view = loadDesktop(rig, fixture);
        QVERIFY(view);
        QObject *dial = pageOf(rig, 0);
        QVERIFY(dial);
        QCOMPARE(dial->property("store").value<QObject *>(), &fixture.store());
        QCOMPARE(dial->property("phone").value<QObject *>(), &fixture.phone());
        // Each direction gets its own value, "201" from window to page and "2015" back, so neither
        // check can pass on what the other left behind.
        view->setProperty("digits", "201");
        QCOMPARE(dial->property("digits").toString(), QStringLiteral("201"));
        dial->setProperty("digits", "2015");
        QCOMPARE(view->property("digits").toString(), QStringLiteral("2015"));
        // The links are JavaScript functions held in `var` properties, which C++ reads as QJSValue
        // and can call directly.
        QJSValue selectPeople = dial->property("selectPeople").value<QJSValue>();
        QVERIFY(selectPeople.isCallable());
        selectPeople.call();
        QCOMPARE(view->property("tab").toInt(), 2);
        dial->property("selectHistory").value<QJSValue>().call();
        QCOMPARE(view->property("tab").toInt(), 1);
        QVERIFY(rig.verifyNoWarnings());
    }

    // The probe button fills the history page and the dial page takes no clicks, so a click in the
    // middle of the content would reach the button if the hidden history page still accepted
    // input.
    void hiddenPages()
    {
        AppStoreFixture fixture;
        UiRig rig;
        QObject *view = loadDesktop(rig, fixture);
        QVERIFY(view);
        QQuickItem *button = rig.item("probeButton");
        QQuickItem *content = rig.item("macContent");
        QVERIFY(button && content);
        // A window position is used instead of an item's name, so that the window itself decides
        // which item gets the click.
        const QPoint centre = content->mapToScene(QPointF(content->width() / 2, content->height() / 2)).toPoint();

        view->setProperty("tab", 0);
        rig.settle();
        QTest::mouseClick(rig.window(), Qt::LeftButton, Qt::NoModifier, centre);
        rig.settle();
        QCOMPARE(button->property("hits").toInt(), 0);
        // A hidden page must also be out of the accessibility tree. The check for "Ligar" that
        // follows shows that the tree can be searched at all, so the absence means something.
        QVERIFY(!exposed(rig.window(), "probeButton"));
        QVERIFY(exposed(rig.window(), "Ligar"));

        view->setProperty("tab", 1);
        rig.settle();
        QTest::mouseClick(rig.window(), Qt::LeftButton, Qt::NoModifier, centre);
        // The same point now hits the button exactly once, which confirms that the earlier click
        // was aimed at it.
        QTRY_COMPARE_WITH_TIMEOUT(button->property("hits").toInt(), 1, 2000);
        QVERIFY(exposed(rig.window(), "probeButton"));
        QVERIFY(rig.verifyNoWarnings());
    }

    void pagesKeepState()
    {
        AppStoreFixture fixture;
        UiRig rig;
        QObject *view = loadDesktop(rig, fixture);
        QVERIFY(view);
        view->setProperty("tab", 2);
        QVERIFY(rig.type("probeField", "ana"));
        // QPointer becomes null if the field is destroyed, so a rebuilt page is noticed without
        // touching a dead object.
        QPointer<QQuickItem> field = rig.item("probeField");
        // Visits every other tab and ends on the people page again.
        for (int tab : {0, 4, 3, 1, 2})
            view->setProperty("tab", tab);
        QVERIFY(field);
        // The same object, not merely one with the same name: the page was kept, not built again
        // with its text restored.
        QCOMPARE(field.data(), rig.item("probeField"));
        QCOMPARE(field->property("text").toString(), QStringLiteral("ana"));
        QVERIFY(rig.verifyNoWarnings());
    }

    void deskSlot()
    {
        AppStoreFixture fixture;
        UiRig rig;
        QObject *view = loadDesktop(rig, fixture);
        QVERIFY(view);
        // User id 7, slug "acme" and device id "d-1"; the last hyphen is part of the device id.
        QCOMPARE(view->property("deskIdentity").toString(), QStringLiteral("7-acme-d-1"));
        QPointer<QObject> desk = deskOf(rig);
        QVERIFY(desk);
        QCOMPARE(desk->objectName(), QStringLiteral("probeDesk"));

        // The desk's count is the badge; its tab is the window's, both ways.
        desk->setProperty("count", 7);
        QCOMPARE(view->property("deskCount").toInt(), 7);
        QCOMPARE(rig.item("macSectionBadge4")->property("text").toString(), QStringLiteral("7"));
        desk->setProperty("tab", 1);
        QCOMPARE(view->property("tab").toInt(), 1);
        view->setProperty("tab", 4);
        QCOMPARE(desk->property("tab").toInt(), 4);

        // Another name, the same user, tenant and device: the same desk.
        desk->setProperty("marks", 5);
        fixture.apply(QJsonObject{{"context", context(7, "Ana M. Lima", "acme", "d-1")}});
        rig.settle();
        // The display name is not part of the identity, so changing it must not cost the user the
        // desk's state; `marks` stands in for that state.
        QCOMPARE(deskOf(rig), desk.data());
        QCOMPARE(desk->property("marks").toInt(), 5);

        // Another tenant: a new desk, its state and count from the start.
        fixture.apply(QJsonObject{{"context", context(7, "Ana M. Lima", "beta", "d-1")}});
        // Only the slug differs, which is enough to change the identity and replace the desk.
        QCOMPARE(view->property("deskIdentity").toString(), QStringLiteral("7-beta-d-1"));
        QObject *fresh = deskOf(rig);
        QVERIFY(fresh && fresh != desk.data());
        QCOMPARE(fresh->objectName(), QStringLiteral("probeDesk"));
        QCOMPARE(fresh->property("marks").toInt(), 0);
        // The old desk is gone, not left running behind the new one.
        QTRY_VERIFY_WITH_TIMEOUT(desk.isNull(), 2000);
        // The count of 7 from the old desk must not linger: the new desk starts at 0, which also
        // hides the badge. The tab, owned by the window, is handed on to it as 4.
        QCOMPARE(view->property("deskCount").toInt(), 0);
        QCOMPARE(fresh->property("tab").toInt(), 4);
        QVERIFY(!rig.isShown("macSectionBadge4"));
        QVERIFY(rig.verifyNoWarnings());
    }

    void bannerSlot()
    {
        AppStoreFixture fixture;
        UiRig rig;
        QVERIFY(loadDesktop(rig, fixture));
        // The slot itself stays while its `item` comes and goes, so the test holds the slot and
        // reads the item anew each time.
        QObject *slot = rig.find("macUpdateBannerSlot");
        QVERIFY(slot);
        QVERIFY(slot->property("item").value<QObject *>());
        // One call in progress must empty the slot, and ending it must fill the slot again.
        fixture.setCalls(QJsonArray{QJsonObject{{"callId", "c1"}, {"state", "talking"}, {"direction", "outgoing"},
                                                {"from", "201"}, {"to", "300"}}});
        QTRY_VERIFY_WITH_TIMEOUT(!slot->property("item").value<QObject *>(), 2000);
        fixture.setCalls(QJsonArray());
        QTRY_VERIFY_WITH_TIMEOUT(slot->property("item").value<QObject *>(), 2000);
        QVERIFY(rig.verifyNoWarnings());
    }

    // The root view owns `tab` and `digits`; the window follows it and writes it back.
    void rootOwnsTabAndDigits()
    {
        AppStoreFixture fixture;
        fixture.apply(QJsonObject{{"phase", "signedIn"}, {"context", context(7, "Ana Lima", "acme", "d-1")}});
        UiRig rig;
        // Loads the real root view instead of the harness, so none of the probe pages are present
        // here.
        QObject *root = rig.load(QStringLiteral("RootView"), fixture.properties());
        QVERIFY(root);
        QQuickItem *view = rig.waitForItem(QStringLiteral("macDesktopView"));
        QVERIFY(view);
        QVERIFY(rig.click(QStringLiteral("macSection2")));
        QCOMPARE(root->property("tab").toInt(), 2);
        root->setProperty("tab", 4);
        QCOMPARE(view->property("tab").toInt(), 4);
        // The number is cleaned as in dialCallback(), "91 234" to "91234", and both results must
        // arrive in the root's properties, not just in the window's.
        QVERIFY(QMetaObject::invokeMethod(view, "dial", Q_ARG(QVariant, QStringLiteral("91 234"))));
        QCOMPARE(root->property("digits").toString(), QStringLiteral("91234"));
        QCOMPARE(root->property("tab").toInt(), 0);
        QVERIFY(rig.verifyNoWarnings());
    }

    void appearance()
    {
        AppStoreFixture fixture;
        int attaches = 0;
        QSize sizeAtAttach;
        velmora::store::AppStore *attached = nullptr;
        UiRig rig;
        // Set before loading, because the first attach happens while the window is being loaded.
        // The minimum size is recorded inside the callback to show that it is already in place
        // when the hook runs.
        TrayHook::setAttach([&](velmora::store::AppStore &store) {
            ++attaches;
            attached = &store;
            sizeAtAttach = rig.window() ? rig.window()->minimumSize() : QSize();
        });
        QObject *view = loadDesktop(rig, fixture);
        QVERIFY(view);
        QCOMPARE(attaches, 1);
        QCOMPARE(attached, &fixture.store());
        QCOMPARE(sizeAtAttach, QSize(900, 680));
        QCOMPARE(rig.window()->minimumSize(), QSize(900, 680));

        // Hiding and showing the view adds exactly one more attach, so a callback must expect to
        // be called repeatedly with the same store.
        view->setProperty("visible", false);
        view->setProperty("visible", true);
        QCOMPARE(attaches, 2);
        QVERIFY(rig.verifyNoWarnings());
    }
};

// Supplies main(), which runs the private slots as tests. The moc include after it is needed
// because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(TstMacDesktopView)
#include "tst_mac_desktop_view.moc"
