// The shared small views, Theme, Symbols and Texts, driven through the QML rig.
#include "app_store_fixture.h"
#include "ui_rig.h"

#include "ui/appearance.h"
#include "ui/symbols.h"
#include "ui/texts.h"
#include "ui/ui_engine.h"

#include <QDir>
#include <QDirIterator>
#include <QFont>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QMetaProperty>
#include <QPalette>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRawFont>
#include <QRegularExpression>
#include <QTest>
#include <QTextLayout>

using velmora::test::AppStoreFixture;
using velmora::test::UiRig;
using velmora::ui::Symbols;
using velmora::ui::Texts;

namespace {

// The glyphs a text shapes to in the symbol font, and whether any came from another font.
int glyphCount(const QString &ligature, bool *fallback)
{
    // The symbol font turns a whole word into one glyph by ligature. "help_outline" has 12
    // characters and should shape to 1 glyph; an unknown word would give about one glyph per
    // letter, which is what the count reveals.
    QFont font(Symbols::fontFamily());
    font.setPixelSize(24);
    QTextLayout layout(ligature, font);
    // Glyph runs exist only for lines that have been laid out, so one line is created even though
    // nothing is drawn.
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    int count = 0;
    *fallback = false;
    for (const QGlyphRun &run : layout.glyphRuns()) {
        // Qt quietly takes glyphs from another font when the requested one lacks them, and each
        // font gets a run of its own, so the family has to be checked run by run.
        if (run.rawFont().familyName() != Symbols::fontFamily())
            *fallback = true;
        for (quint32 index : run.glyphIndexes()) {
            // Index 0 is a font's missing-glyph box. It counts as a glyph, so the number alone
            // would not give it away.
            if (index == 0)
                *fallback = true;
            ++count;
        }
    }
    return count;
}

}  // namespace

// Loads small views one at a time, by type name or from QML written in the test, and calls the
// text and symbol helpers directly. Appearance and the colour scheme are shared by the whole
// process, so the tests that change them end by setting motion back on and the scheme back to
// dark.
class TstUiSharedViews : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { UiRig::prepareProcess(); }

    // The font size is 0.34 of the avatar's size: 40 gives 13.6 and 50 gives 17. It does not
    // depend on the name, so the empty row expects it too.
    void avatarInitials_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<double>("size");
        QTest::addColumn<QString>("initials");
        QTest::addColumn<double>("fontSize");
        // Only the first two words count, so the third one leaves no letter.
        QTest::newRow("three words") << "ana maria silva" << 40.0 << "AM" << 13.6;
        // Leading and trailing spaces must not count as empty words, and a single word gives a
        // single letter.
        QTest::newRow("one word in spaces") << QString::fromUtf8("  joão  ") << 40.0 << "J" << 13.6;
        QTest::newRow("empty") << "" << 40.0 << "" << 13.6;
        // The e and its combining accent are two code points but one visible character. Taking the
        // first code point would lose the accent.
        QTest::newRow("combining mark") << QString::fromUtf8("e\u0301 zola") << 50.0 << QString::fromUtf8("ÉZ") << 17.0;
        // This emoji is three code points joined into one character, five UTF-16 units long. It
        // has to be kept whole, and upper-casing must leave it alone.
        QTest::newRow("emoji") << QString::fromUtf8("👩‍💻 dev") << 40.0 << QString::fromUtf8("👩‍💻D") << 13.6;
    }
    void avatarInitials()
    {
        QFETCH(QString, name);
        QFETCH(double, size);
        QFETCH(QString, initials);
        QFETCH(double, fontSize);
        UiRig rig;
        QObject *avatar = rig.load(QStringLiteral("Avatar"), {{"name", name}, {"size", size}}, QSize());
        QVERIFY(avatar);
        QQuickItem *text = rig.item(QStringLiteral("avatarInitials"));
        QVERIFY(text);
        QCOMPARE(text->property("text").toString(), initials);
        // The view is compared exactly, the helper only up to canonical equality, so the helper
        // may return É composed or as a letter and an accent.
        QVERIFY(Texts::canonicallyEqual(Texts::initials(name), initials));
        QCOMPARE(avatar->property("fontSize").toDouble(), fontSize);
        QCOMPARE(avatar->property("width").toDouble(), size);
        rig.verifyNoWarnings();
    }

    void containment_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("found");
        // Case and accents are both folded, so "joão" and "JOAO" meet in the same form.
        QTest::newRow("accents ignored") << QString::fromUtf8("joão") << "JOAO" << true;
        // The query is folded as well: "ção" becomes "cao", which ends the text.
        QTest::newRow("query with accents") << "CONCEICAO" << QString::fromUtf8("ção") << true;
        // The search knows nothing of phone numbers: +351 and 00351 mean the same prefix to a
        // dialler but are different text here.
        QTest::newRow("prefix forms differ") << "+351912" << "00351" << false;
        // The text starts with the single character "ﬁ", which only compatibility decomposition
        // splits into f and i.
        QTest::newRow("compatibility form") << QString::fromUtf8("ﬁlipa") << "fi" << true;
        // An empty query finds nothing. QString::contains would say true here, so a caller that
        // wants the whole list for an empty search must handle that itself.
        QTest::newRow("empty query") << "abc" << "" << false;
    }
    void containment()
    {
        QFETCH(QString, text);
        QFETCH(QString, query);
        QFETCH(bool, found);
        QCOMPARE(Texts::contains(text, query), found);
    }

    void textHelpers()
    {
        // Eight UTF-16 units make three visible characters: the accented e takes two, the emoji
        // five and the a one.
        QCOMPARE(Texts::graphemeCount(QString::fromUtf8("e\u0301👩‍💻a")), 3);
        QVERIFY(Texts::canonicallyEqual(QString::fromUtf8("e\u0301"), QString::fromUtf8("é")));
        // Unlike the search, canonical equality does not ignore accents; it only treats two
        // encodings of the same character as equal.
        QVERIFY(!Texts::canonicallyEqual(QStringLiteral("e"), QString::fromUtf8("é")));
        // Spaces go from the middle as well as from the ends, and the leading plus stays.
        QCOMPARE(Texts::sanitizedDialString(QStringLiteral(" +351 912 ")), QStringLiteral("+351912"));
        QVERIFY(Texts::isDialable(QStringLiteral("+351 912")));
        QVERIFY(!Texts::isDialable(QStringLiteral("abc")));
        // QDateTime compares moments in time, so this pins the instant read from the Z suffix and
        // not the zone the result is held in.
        QCOMPARE(Texts::parseServerDate(QStringLiteral("2025-03-01T09:15:00Z")),
                 QDateTime(QDate(2025, 3, 1), QTime(9, 15), Qt::UTC));
        QVERIFY(!Texts::parseServerDate(QStringLiteral("ontem")).isValid());
        // Only a non-empty result is required for a good date; the wording is left open. Text that
        // is no date gives an empty string from detailDate.
        QVERIFY(!Texts::historyRowDate(QStringLiteral("2025-03-01T09:15:00Z")).isEmpty());
        QVERIFY(Texts::detailDate(QStringLiteral("nada")).isEmpty());
    }

    // Every mapped name and the fallback shape to one glyph of the symbol font.
    void symbolsShapeToOneGlyph()
    {
        // The fallback is put in by hand so that it is checked even if no mapped name leads to it.
        QStringList ligatures{Symbols::fallback()};
        for (const QString &name : Symbols::names())
            ligatures.append(Symbols::instance().ligature(name));
        for (const QString &ligature : ligatures) {
            bool fallback = false;
            QCOMPARE(glyphCount(ligature, &fallback), 1);
            // Needed next to the count, since one glyph from a substitute font or a missing-glyph
            // box would also count as 1.
            QVERIFY2(!fallback, qPrintable(ligature));
        }
    }

    // Every symbol name written in the module's QML files is in the table.
    void symbolsUsedAreMapped()
    {
        // Finds only quoted literals directly after one of the four keys, in lower case and with
        // at least one dot: icon: "phone.fill" is checked, while icon: "phone" or a name picked by
        // an expression is passed over. The raw string needs its own delimiter because the pattern
        // contains a bracket followed by a quote.
        static const QRegularExpression pattern(QStringLiteral(
            R"re((?:name|symbol|systemImage|icon)\s*:\s*"([a-z0-9]+(?:\.[a-z0-9]+)+)")re"));
        // Reads the QML from the source directory set at build time, so that directory must be
        // present when the test runs.
        QDirIterator files(QStringLiteral(VELMORA_UI_SOURCE_DIR), {QStringLiteral("*.qml")}, QDir::Files,
                           QDirIterator::Subdirectories);
        int seen = 0;
        while (files.hasNext()) {
            QFile file(files.next());
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QString source = QString::fromUtf8(file.readAll());
            for (const QRegularExpressionMatch &match : pattern.globalMatch(source)) {
                ++seen;
                // The first capture is the bare name without key or quotes; the message adds the
                // file, so a missing entry is easy to trace.
                QVERIFY2(Symbols::isMapped(match.captured(1)), qPrintable(file.fileName() + ": " + match.captured(1)));
            }
        }
        // Without this, a wrong directory or a pattern that matches nothing would pass, since the
        // loop would have checked nothing.
        QVERIFY(seen > 0);
    }

    void unmappedSymbolFallsBackAndWarnsOnce()
    {
        UiRig rig;
        // The name must not be looked up earlier in this process, because the warning is given
        // only once for it.
        QObject *icon = rig.load(QStringLiteral("SymbolIcon"), {{"name", "no.such.symbol"}});
        QVERIFY(icon);
        QCOMPARE(icon->property("text").toString(), QStringLiteral("help_outline"));
        QCOMPARE(rig.warnings().size(), 1);
        QVERIFY(rig.warnings().first().contains(QStringLiteral("no.such.symbol")));
        rig.clearWarnings();
        // Asks the shared table directly, without the icon. It stays silent, so the memory of
        // having warned belongs to the table and not to each icon.
        QCOMPARE(Symbols::instance().ligature(QStringLiteral("no.such.symbol")), QStringLiteral("help_outline"));
        QVERIFY(rig.warnings().isEmpty());
    }

    void primaryButton()
    {
        UiRig rig;
        // The two buttons differ only in their enabled flag, so any difference in colour comes
        // from that.
        QObject *button = rig.loadText(R"(
import QtQuick
import Velmora.Ui
Item {
    property alias enabledButton: on
    property alias disabledButton: off
    Column {
        width: 300
        PrimaryButton { id: on; objectName: "on"; width: 300; text: "Entrar" }
        PrimaryButton { id: off; objectName: "off"; width: 300; text: "Entrar"; enabled: false }
    }
})");
        QVERIFY(button);
        QQuickItem *on = rig.item(QStringLiteral("on"));
        QQuickItem *off = rig.item(QStringLiteral("off"));
        QVERIFY(on && off);
        // The label and the fill are separate items inside the control, reached as object
        // properties and then asked for their colour.
        const auto contentColor = [](QQuickItem *b) {
            return b->property("contentItem").value<QQuickItem *>()->property("color").value<QColor>();
        };
        const auto fillColor = [](QQuickItem *b) {
            return b->property("background").value<QQuickItem *>()->property("color").value<QColor>();
        };
        QCOMPARE(contentColor(on), QColor(Qt::black));
        QCOMPARE(fillColor(on), QColor(40, 240, 199));
        QCOMPARE(fillColor(on).alphaF(), 1.0);
        // rgb() leaves the alpha out, so the hue and the transparency are checked apart: white
        // here, at half strength on the next line.
        QCOMPARE(contentColor(off).rgb(), QColor(Qt::white).rgb());
        // A small tolerance is used because QColor stores alpha as an integer, and 0.5 or 0.12 may
        // come back slightly off.
        QVERIFY(qAbs(contentColor(off).alphaF() - 0.5) < 0.01);
        QVERIFY(qAbs(fillColor(off).alphaF() - 0.12) < 0.01);
        QCOMPARE(on->property("background").value<QQuickItem *>()->property("radius").toDouble(), 19.0);
        QCOMPARE(on->property("topPadding").toDouble(), 17.0);
        QCOMPARE(on->property("leftPadding").toDouble(), 20.0);
        QCOMPARE(on->property("font").value<QFont>().pixelSize(), 16);
        QCOMPARE(on->property("font").value<QFont>().weight(), QFont::DemiBold);
        QCOMPARE(on->opacity(), 1.0);
        // The simulated mouse works in window coordinates, so the button's centre has to be mapped
        // from its own.
        const QPointF centre = on->mapToScene(QPointF(on->width() / 2, on->height() / 2));
        QTest::mousePress(rig.window(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
        // Polled rather than read once, so it holds whether the opacity jumps or is animated. Both
        // 0.75 and 1.0 are exact in binary, so comparing with == works.
        QVERIFY(rig.waitFor([&] { return on->opacity() == 0.75; }));
        QTest::mouseRelease(rig.window(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
        QVERIFY(rig.waitFor([&] { return on->opacity() == 1.0; }));
        rig.verifyNoWarnings();
    }

    void errorBanner()
    {
        UiRig rig;
        QObject *banner = rig.load(QStringLiteral("ErrorBanner"), {{"message", "Falhou <b>x</b>"}}, QSize(400, 100));
        QVERIFY(banner);
        QQuickItem *text = rig.item(QStringLiteral("errorBannerText"));
        QVERIFY(text);
        QCOMPARE(text->property("text").toString(), QStringLiteral("Falhou <b>x</b>"));
        // The text property returns the raw message in any format, so the check above would pass
        // even with the markup applied. Only the plain format makes the tags show as typed.
        QCOMPARE(text->property("textFormat").toInt(), int(Qt::PlainText));
        QCOMPARE(banner->property("radius").toDouble(), 14.0);
        rig.verifyNoWarnings();
    }

    void launchViewTurnsUnlessReduceMotion()
    {
        for (bool reduce : {false, true}) {
            // Set before the view is loaded, and with a new rig on each pass, so every view starts
            // out with the setting in place.
            velmora::ui::Appearance::instance().setReduceMotion(reduce);
            UiRig rig;
            QVERIFY(rig.load(QStringLiteral("LaunchView")));
            QObject *turn = rig.find(QStringLiteral("launchTurn"));
            QVERIFY(turn);
            QCOMPARE(turn->property("running").toBool(), !reduce);
            QCOMPARE(turn->property("duration").toInt(), 1500);
            QQuickItem *brand = rig.item(QStringLiteral("launchBrand"));
            QVERIFY(brand);
            QCOMPARE(brand->width(), 72.0);
            QQuickItem *progress = rig.item(QStringLiteral("launchProgress"));
            QVERIFY(progress);
            // Expected on both passes: reduced motion stops the turning mark but not the progress
            // indicator, which still shows that something is going on.
            QVERIFY(progress->property("running").toBool());
            rig.verifyNoWarnings();
        }
        // The loop ends with reduced motion on, and the setting is shared, so it is turned off for
        // the tests that follow.
        velmora::ui::Appearance::instance().setReduceMotion(false);
    }

    // A sheet that is dismissible closes on Escape and on a click outside; one that is not stays.
    void sheetDismissal()
    {
        for (bool dismissible : {true, false}) {
            UiRig rig;
            // The flag is pasted into the QML as a literal, so it is already set when the sheet is
            // created. The QByteArray is there because plain string literals cannot be joined with
            // +.
            QObject *root = rig.loadText(QByteArray(R"(
import QtQuick
import Velmora.Ui
Item {
    property alias sheet: frame
    SheetFrame {
        id: frame
        objectName: "sheet"
        title: "Nota"
        dismissible: )") + (dismissible ? "true" : "false") + R"(
        Rectangle { objectName: "sheetBody"; width: 100; height: 50; color: Theme.accent }
    }
})");
            QVERIFY(root);
            QObject *sheet = rig.find(QStringLiteral("sheet"));
            QVERIFY(sheet);
            QMetaObject::invokeMethod(sheet, "open");
            QVERIFY(rig.waitForItem(QStringLiteral("sheetBody")));
            QCOMPARE(rig.item(QStringLiteral("sheetTitle"))->property("text").toString(), QStringLiteral("Nota"));
            // The body is only 100 by 50, so these sizes come from the sheet's own minimum.
            QVERIFY(sheet->property("width").toDouble() >= 420);
            QVERIFY(sheet->property("height").toDouble() >= 300);
            rig.key(Qt::Key_Escape);
            rig.settle(50);
            // One check for both passes: after Escape the dismissible sheet is gone and the other
            // is still visible.
            QCOMPARE(sheet->property("visible").toBool(), !dismissible);
            if (!dismissible) {
                // The point lies near the window's corner, outside the sheet. The wait after it
                // gives a wrong close time to show.
                QTest::mouseClick(rig.window(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
                rig.settle(50);
                QVERIFY(sheet->property("visible").toBool());
            } else {
                // Escape has already closed this sheet, so it has to be opened again before the
                // outside click can be tried.
                QMetaObject::invokeMethod(sheet, "open");
                QVERIFY(rig.waitForItem(QStringLiteral("sheetBody")));
                QTest::mouseClick(rig.window(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
                QVERIFY(rig.waitFor([&] { return !sheet->property("visible").toBool(); }));
            }
            rig.verifyNoWarnings();
        }
    }

    // A navigation page after the first shows a back button that pops its stack.
    void navigationPagePops()
    {
        UiRig rig;
        // The second page is declared inside the stack and pushed once the stack is complete. It
        // starts invisible so that it does not show before the push.
        QObject *root = rig.loadText(R"(
import QtQuick
import QtQuick.Controls
import Velmora.Ui
StackView {
    id: stack
    initialItem: NavigationPage { objectName: "first"; title: "Pessoas" }
    Component.onCompleted: stack.push(second)
    NavigationPage { id: second; objectName: "second"; title: "Contacto"; visible: false }
})");
        QVERIFY(root);
        QVERIFY(rig.waitFor([&] { return root->property("depth").toInt() == 2; }));
        // The depth changes as soon as the push starts, while the pages may still be moving.
        // Waiting for busy to clear lets the click land on a button at rest.
        QVERIFY(rig.waitFor([&] { return root->property("busy").toBool() == false; }));
        QQuickItem *back = nullptr;
        // More than one page may hold a button of this name, so the visible one is taken.
        // isVisible also covers hidden parents, which rules out the page underneath.
        QVERIFY(rig.waitFor([&] {
            const QList<QQuickItem *> buttons = root->findChildren<QQuickItem *>(QStringLiteral("navigationBack"));
            for (QQuickItem *button : buttons) {
                if (button->isVisible())
                    back = button;
            }
            return back != nullptr;
        }));
        QVERIFY(rig.click(back));
        QVERIFY(rig.waitFor([&] { return root->property("depth").toInt() == 1; }));
        rig.verifyNoWarnings();
    }

    // An operation started from QML resolves on a later turn of the event loop.
    void operationsResolveInQml()
    {
        AppStoreFixture fixture;
        UiRig rig;
        // The store is a required property, so it has to be handed over when the object is
        // created; setting it afterwards would be too late.
        QObject *root = rig.loadText(R"(
import QtQuick
import Velmora.Ui
Item {
    required property AppStore store
    property bool started: false
    property bool resolved: false
    Component.onCompleted: {
        store.startRefresh().then(function (result) { resolved = true; });
        started = true;
    }
})", {{"store", fixture.properties().value("store")}});
        QVERIFY(root);
        // Set on the line after the call, so it shows that startRefresh returned something with a
        // then() and that no script error cut the handler short.
        QVERIFY(root->property("started").toBool());
        QVERIFY(rig.waitFor([&] { return root->property("resolved").toBool(); }));
        rig.verifyNoWarnings();
    }

    // The scheme's palette reaches the controls: dark fields in the dark scheme, light in light.
    void schemePaletteReachesControls()
    {
        for (bool dark : {true, false}) {
            // Applied before the scene is loaded, so the controls are created under the scheme
            // being tested.
            velmora::ui::applyColorScheme(dark);
            UiRig rig;
            QObject *root = rig.loadText(R"(
import QtQuick
import QtQuick.Controls
import Velmora.Ui
Item {
    property color fieldBase: field.palette.base
    property bool themeDark: Theme.dark
    TextField { id: field }
})");
            QVERIFY(root);
            QCOMPARE(root->property("themeDark").toBool(), dark);
            // Theme and the text field are checked separately because a control takes its colours
            // from its palette, not from Theme; one could change without the other. Lightness
            // below one half counts as dark.
            QCOMPARE(root->property("fieldBase").value<QColor>().lightnessF() < 0.5, dark);
            rig.verifyNoWarnings();
        }
        velmora::ui::applyColorScheme(true);
    }

    // The dark roles and palette are the dark scheme's own: in the dark scheme every colour role
    // of Theme.roles equals Theme.darkRoles' and Theme.darkPalette is the application's palette;
    // in the light scheme they stay dark while the scheme's roles turn light.
    void darkRolesAreTheDarkScheme()
    {
        for (bool dark : {true, false}) {
            velmora::ui::applyColorScheme(dark);
            UiRig rig;
            // Exposes the theme's objects as properties of the root, which is how the C++ side
            // gets hold of them.
            QObject *root = rig.loadText(R"(
import QtQuick
import Velmora.Ui
Item {
    readonly property ThemeRoles roles: Theme.roles
    readonly property ThemeRoles darkRoles: Theme.darkRoles
    readonly property Palette darkPalette: Theme.darkPalette
}
)");
            QVERIFY(root);
            auto *roles = root->property("roles").value<QObject *>();
            auto *darkRoles = root->property("darkRoles").value<QObject *>();
            auto *palette = root->property("darkPalette").value<QObject *>();
            QVERIFY(roles && darkRoles && palette);
            const QMetaObject *meta = darkRoles->metaObject();
            int colours = 0;
            // Goes through the properties by reflection, so a colour role added later is covered
            // without touching the test. Starting at the offset skips the inherited ones. The same
            // descriptor reads both objects, which works because both are ThemeRoles.
            for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
                const QMetaProperty property = meta->property(i);
                if (property.metaType() != QMetaType::fromType<QColor>())
                    continue;
                ++colours;
                const QColor darkColour = property.read(darkRoles).value<QColor>();
                QVERIFY2(darkColour.isValid(), property.name());
                // Equality is asked for only in the dark scheme; in the light one the two sets are
                // meant to differ.
                if (dark)
                    QVERIFY2(darkColour == property.read(roles).value<QColor>(), property.name());
            }
            // Keeps the loop honest: if the roles were no longer found as QColor properties, it
            // would compare nothing and still pass.
            QVERIFY(colours > 10);
            QVERIFY(darkRoles->property("cardBackground").value<QColor>().lightnessF() < 0.2);
            // The scheme's card background is dark only in the dark pass, while the line above
            // demands a dark one from darkRoles in both.
            QCOMPARE(roles->property("cardBackground").value<QColor>().lightnessF() < 0.2, dark);
            const QPalette expected = velmora::ui::Appearance::darkPalette();
            // Pairs each C++ palette role with its property name in QML, because the two sides
            // have no common key. The name also serves as the failure message.
            for (auto [role, key] : {std::pair{QPalette::Window, "window"}, std::pair{QPalette::Base, "base"},
                                     std::pair{QPalette::Text, "text"}, std::pair{QPalette::Button, "button"},
                                     std::pair{QPalette::Mid, "mid"}, std::pair{QPalette::Highlight, "highlight"},
                                     std::pair{QPalette::PlaceholderText, "placeholderText"}}) {
                QVERIFY2(palette->property(key).value<QColor>() == expected.color(role), key);
                if (dark)
                    QVERIFY2(QGuiApplication::palette().color(role) == expected.color(role), key);
            }
            // The QML palette keeps its disabled colours in a nested object; its top-level
            // properties are the active ones, as the two checks in the loop below assume.
            auto *disabled = palette->property("disabled").value<QObject *>();
            QVERIFY(disabled);
            for (auto [role, key] : {std::pair{QPalette::Text, "text"}, std::pair{QPalette::WindowText, "windowText"},
                                     std::pair{QPalette::ButtonText, "buttonText"}}) {
                QVERIFY2(disabled->property(key).value<QColor>() == expected.color(QPalette::Disabled, role), key);
                QVERIFY2(palette->property(key).value<QColor>() == expected.color(QPalette::Active, role), key);
            }
            rig.verifyNoWarnings();
        }
        // The last pass leaves the light scheme on, so the dark one is restored for the tests that
        // follow.
        velmora::ui::applyColorScheme(true);
    }

    // The root view shows the view of the store's phase.
    void rootViewFollowsThePhase()
    {
        AppStoreFixture fixture;
        UiRig rig;
        QVERIFY(rig.load(QStringLiteral("RootView"), fixture.properties()));
        QVERIFY(rig.waitForItem(QStringLiteral("launchView")));
        fixture.apply(R"({"phase": "signedOut"})");
        QVERIFY(rig.waitForItem(QStringLiteral("loginView")));
        // Asks for no such item at all, not just a hidden one: the view of the old phase has to be
        // gone.
        QVERIFY(!rig.item(QStringLiteral("launchView")));
        fixture.apply(R"({"phase": "signedIn"})");
        QVERIFY(rig.waitForItem(QStringLiteral("macDesktopView")));
        rig.verifyNoWarnings();
    }
};

// The generated main creates the application object before the first test runs; the fonts and
// palettes used above depend on it.
QTEST_MAIN(TstUiSharedViews)
#include "tst_ui_shared_views.moc"
