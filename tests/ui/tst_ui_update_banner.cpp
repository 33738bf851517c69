// The update banner over a checker of its own: nothing and no height without an offer, the text
// and the trailing buttons for 2.1.0, "Mais tarde" postponing and removing the strip, the
// download link opened through the system's handler for "https"; and the window's slot showing
// the process's checker.
#include "app_store_fixture.h"
#include "ui_rig.h"

#include "desktop/mac_updates.h"
#include "platform/notification_center.h"
#include "platform/user_defaults.h"
#include "support/temp_env.h"

#include <QDesktopServices>
#include <QJsonArray>
#include <QJsonObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <memory>

using velmora::NotificationCenter;
using velmora::UserDefaults;
using velmora::desktop::MacRelease;
using velmora::desktop::MacUpdates;
using velmora::test::AppStoreFixture;
using velmora::test::UiRig;

namespace {

// The banner at the top of a column, with a strip below it to show the space it takes.
const QByteArray harness = R"(
import QtQuick
import QtQuick.Layouts
import Velmora.Ui

Item {
    id: harness

    required property MacUpdates updates

    ColumnLayout {
        width: harness.width
        spacing: 0

        UpdateBanner {
            Layout.fillWidth: true
            updates: harness.updates
        }
        Rectangle {
            objectName: "below"
            Layout.fillWidth: true
            implicitHeight: 10
        }
    }
}
)";

// Used both as the offer's address and as the expected one, so the comparison covers the whole
// path with its version and file name.
const QString download = QStringLiteral("https://api.velmora.test/storage/downloads/velmora/linux/2.1.0/velmora_2.1.0_amd64.deb");

// The addresses the system would have opened.
class UrlRecorder final : public QObject {
    Q_OBJECT

public:
    QList<QUrl> opened;

public slots:
    // QDesktopServices calls the handler by its name through the meta-object system. It therefore
    // has to stay a slot named open with a single QUrl argument.
    void open(const QUrl &url) { opened.append(url); }
};

// A checker that never starts, with defaults of its own.
struct Checker {
    // The updates member takes references to defaults and center. center is missing from this list
    // but is still built before updates, because the declaration order counts; moving updates
    // above the two would hand it unbuilt objects.
    Checker()
        : defaults(velmora::test::makeTempDir(QStringLiteral("velmora-banner")) + "/Velmora.conf"),
          updates(MacUpdates::Seam{}, defaults, center)
    {
    }
    UserDefaults defaults;
    NotificationCenter center;
    MacUpdates updates;
};

QRectF inBanner(QQuickItem *item, QQuickItem *banner)
{
    // The title and the buttons may sit in different parents, so their own x and y cannot be
    // compared. Mapping the item's rectangle into the banner gives them one common origin.
    return item->mapRectToItem(banner, QRectF(0, 0, item->width(), item->height()));
}

}  // namespace

// The tests with a harness declare the Checker before the UiRig, so the QML that points at the
// checker is destroyed first. An offer is set before the QML is loaded, and the banner's bindings
// see it from the start.
class TstUiUpdateBanner : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The window's banner postpones in the process's own defaults.
        velmora::test::isolateUserDefaults();
        UiRig::prepareProcess();
    }

    void noOfferTakesNoSpace()
    {
        Checker checker;
        UiRig rig;
        QVERIFY(rig.loadText(harness, {{"updates", QVariant::fromValue<QObject *>(&checker.updates)}}));
        // The banner exists even without an offer and is only hidden, so it can be looked up and
        // measured.
        QQuickItem *banner = rig.item("updateBanner");
        QVERIFY(banner);
        QVERIFY(!banner->isVisible());
        QCOMPARE(banner->height(), 0.0);
        // The strip below starts at the very top, which shows that the layout reserves nothing for
        // the hidden banner.
        QCOMPARE(rig.item("below")->y(), 0.0);
        QVERIFY(rig.verifyNoWarnings());
    }

    void offerShowsTextAndTrailingButtons()
    {
        Checker checker;
        checker.updates.setInvitation(MacRelease{"2.1.0", QUrl(download)});
        UiRig rig;
        QVERIFY(rig.loadText(harness, {{"updates", QVariant::fromValue<QObject *>(&checker.updates)}}));
        QQuickItem *banner = rig.waitForItem("updateBanner");
        QVERIFY(banner);
        QQuickItem *title = rig.item("updateTitle");
        QQuickItem *get = rig.item("updateDownload");
        QQuickItem *later = rig.item("updateLater");
        QVERIFY(title && get && later);
        QCOMPARE(title->property("text").toString(), QString::fromUtf8("Velmora 2.1.0 disponível"));
        QCOMPARE(title->property("font").value<QFont>().pixelSize(), 14);
        QCOMPARE(get->property("text").toString(), QString::fromUtf8("Descarregar atualização"));
        QCOMPARE(later->property("text").toString(), QStringLiteral("Mais tarde"));
        QVERIFY(get->property("highlighted").toBool());
        QVERIFY(!later->property("highlighted").toBool());

        // The layout checks start here: the banner spans the window and the strip below begins
        // exactly where it ends.
        QCOMPARE(banner->width(), rig.window()->width());
        QVERIFY(banner->height() > 0);
        QCOMPARE(rig.item("below")->y(), banner->height());
        const QRectF titleBox = inBanner(title, banner);
        const QRectF getBox = inBanner(get, banner);
        const QRectF laterBox = inBanner(later, banner);
        // The margins are 18 at both ends and the gap between the buttons is 12. The gap after the
        // title only has to exceed 12, because the free width collects there and pushes the
        // buttons to the trailing edge.
        QCOMPARE(titleBox.left(), 18.0);
        QCOMPARE(laterBox.right(), banner->width() - 18);
        QCOMPARE(laterBox.left() - getBox.right(), 12.0);
        QVERIFY(getBox.left() > titleBox.right() + 12);
        // The buttons decide the height, with 14 added in total: a button 32 high gives a banner
        // of 46. The centres may be off by half a pixel, which allows for rounding when the
        // heights are odd.
        QCOMPARE(banner->height(), laterBox.height() + 14);
        for (const QRectF &box : {titleBox, getBox, laterBox})
            QVERIFY(qAbs(box.center().y() - banner->height() / 2) <= 0.5);
        QVERIFY(rig.verifyNoWarnings());
    }

    void laterRemovesTheStrip()
    {
        Checker checker;
        checker.updates.setInvitation(MacRelease{"2.1.0", QUrl(download)});
        UiRig rig;
        QVERIFY(rig.loadText(harness, {{"updates", QVariant::fromValue<QObject *>(&checker.updates)}}));
        QVERIFY(rig.waitForItem("updateBanner"));
        QVERIFY(rig.click("updateLater"));
        // Postponing withdraws the offer at once and stores the version together with a second
        // entry. For "updateAfter" only its presence is checked, not its value.
        QCOMPARE(checker.updates.invitation(), std::nullopt);
        QCOMPARE(checker.defaults.stringValue("updateVersion"), std::optional<QString>("2.1.0"));
        QVERIFY(checker.defaults.contains("updateAfter"));
        QVERIFY(rig.waitFor([&] { return !rig.item("updateBanner")->isVisible(); }));
        // A layout passes over hidden items and need not resize them, so the height the banner
        // asks for is checked here and not the one it last had.
        QCOMPARE(rig.item("updateBanner")->implicitHeight(), 0.0);
        // The layout moves what lies below on its next polish.
        QVERIFY(rig.waitFor([&] { return rig.item("below")->y() == 0.0; }));
        QVERIFY(rig.verifyNoWarnings());
    }

    void downloadOpensTheAddress()
    {
        Checker checker;
        checker.updates.setInvitation(MacRelease{"2.1.0", QUrl(download)});
        UrlRecorder recorder;
        // This handler replaces the system's for the whole process, so the click reaches the
        // recorder and no browser is started.
        QDesktopServices::setUrlHandler("https", &recorder, "open");
        UiRig rig;
        QVERIFY(rig.loadText(harness, {{"updates", QVariant::fromValue<QObject *>(&checker.updates)}}));
        QVERIFY(rig.waitForItem("updateBanner"));
        QVERIFY(rig.click("updateDownload"));
        // Removed right after the click and before the comparison, which leaves the function on a
        // mismatch. The recorder is a local object, and the handler must not outlive it.
        QDesktopServices::unsetUrlHandler("https");
        // Comparing the whole list also proves that the address was opened exactly once.
        QCOMPARE(recorder.opened, QList<QUrl>{QUrl(download)});
        // Opening the link leaves the offer in place.
        QVERIFY(checker.updates.invitation().has_value());
        QVERIFY(rig.verifyNoWarnings());
    }

    // The window's slot holds the banner over the process's checker while no call exists.
    void windowShowsTheSharedChecker()
    {
        // shared() is one object for the whole process, so the offer set here outlasts the fixture
        // and the window. The click on "updateLater" further down takes it back.
        MacUpdates::shared().setInvitation(MacRelease{"2.1.0", QUrl(download)});
        AppStoreFixture fixture;
        fixture.apply(QJsonObject{{"phase", "signedIn"}, {"registration", "registered"}});
        UiRig rig;
        QVERIFY(rig.load("MacDesktopView", fixture.properties()));
        QQuickItem *banner = rig.waitForItem("updateBanner");
        QVERIFY(banner);
        QCOMPARE(rig.item("updateTitle")->property("text").toString(), QString::fromUtf8("Velmora 2.1.0 disponível"));
        QQuickItem *sidebar = rig.item("macSidebar");
        // The sidebar lies elsewhere in the item tree, so its place is taken in scene coordinates.
        // It has to start exactly below the banner.
        QCOMPARE(sidebar->mapToScene(QPointF(0, 0)).y(), banner->height());
        QQuickItem *slot = rig.item("macUpdateBannerSlot");
        QCOMPARE(slot->height(), banner->height());
        QVERIFY(rig.click("updateLater"));
        // After the postponement the content moves up to the top edge and the slot shrinks to
        // nothing, so the window keeps no gap.
        QVERIFY(rig.waitFor([&] { return sidebar->mapToScene(QPointF(0, 0)).y() == 0; }));
        QCOMPARE(slot->height(), 0.0);
        QVERIFY(rig.verifyNoWarnings());
    }
};

// Creates the application object and runs the private slots in the order of their declaration. The
// include below brings in the meta-object code for UrlRecorder and the test class, which is needed
// here because both are defined in this source and not in a header.
QTEST_MAIN(TstUiUpdateBanner)
#include "tst_ui_update_banner.moc"
