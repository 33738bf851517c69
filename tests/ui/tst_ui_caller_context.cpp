// The caller context card over the store's own form of a number's context (AppStore.callContexts).
#include "app_store_fixture.h"
#include "ui_rig.h"

#include "store/app_store_probe.h"

#include "api/models/caller_context.h"

#include <QJsonArray>
#include <QFont>
#include <QJsonDocument>
#include <QQuickItem>
#include <QTest>

using velmora::store::AppStoreProbe;
using velmora::test::AppStoreFixture;
using velmora::test::UiRig;

namespace {

// Renders CallerContextCard from a number's context and checks which named items show, what they
// say and how they are laid out. A test builds service-shaped JSON with contextJson, and storeForm
// passes it through NumberCallContext and the store, so the card gets the map that QML code would
// read from AppStore.callContexts. UiRig then loads the card in this window and finds its items by
// name. Each run builds its own fixture and rig, so no card state carries over between data rows.
// The warning check comes last, so that it covers everything the card did during the test.
const QSize cardWindow(420, 900);

// A text of `count` user-perceived characters of one to eleven UTF-16 units each: letters,
// combining marks, emoji with a modifier and a flag.
QString graphemes(int count)
{
    static const QStringList kinds{QStringLiteral("a"),
                                   QString::fromUtf8("e\u0301"),
                                   QString::fromUtf8("o\u0308\u0323"),
                                   QString::fromUtf8("\U0001F600"),
                                   QString::fromUtf8("\U0001F44D\U0001F3FD"),
                                   QString::fromUtf8("\U0001F1F5\U0001F1F9"),
                                   QString::fromUtf8("\u00E7"),
                                   QStringLiteral(" ")};
    QString out;
    // The eight kinds add up to 18 UTF-16 units, so 150 graphemes are 18 full rounds plus six
    // kinds: 18 * 18 + 16 = 340 units. A threshold that counted units instead of graphemes would
    // fail the 150 rows. Texts of 150 and 151 end in the flag and in "ç", not in the space, so
    // trimming would not change their count.
    for (int i = 0; i < count; ++i)
        out += kinds[i % kinds.size()];
    return out;
}

// A note with neither author nor call, so the groups rows depend on the note's text alone.
QJsonObject noteJson(const QString &text)
{
    return {{"id", 1}, {"note", text}, {"createdAtIso", "2026-12-31T10:00:00.123Z"}};
}

// The number's context as the service sends it: the note (none when `note` is null) and the
// profile's description (no profile when `description` is null).
QJsonObject contextJson(const QJsonValue &note, const QJsonValue &description)
{
    QJsonObject context{{"number", "912345678"}, {"recentNotes", note.isNull() ? QJsonArray() : QJsonArray{note}}};
    // An empty description still gets a profile; only null leaves the profile out. The rows "no
    // profile" and "empty description" therefore send different JSON although both expect no
    // relationship group.
    if (!description.isNull())
        context.insert("profile", QJsonObject{{"description", description}, {"status", "ok"}});
    return context;
}

// The context in the form AppStore.callContexts hands to QML.
QVariantMap storeForm(AppStoreFixture &fixture, const QJsonObject &context)
{
    // The key "c1" written here must match the one read on the next line: a missing key would
    // silently turn into an empty map.
    AppStoreProbe::setCallContexts(fixture.store(), {{QStringLiteral("c1"), velmora::api::NumberCallContext::fromJson(context)}});
    return fixture.store().property("callContexts").toMap().value(QStringLiteral("c1")).toMap();
}

// A missing item and an item with empty text both give an empty string, so callers pair this with
// isShown or with a non-empty expectation.
QString textOf(UiRig &rig, const QString &name)
{
    QQuickItem *item = rig.item(name);
    return item ? item->property("text").toString() : QString();
}

}  // namespace

// Qt Test runs each private slot as a test, and a slot named with _data supplies the rows for the
// test of the same name.
class TstUiCallerContext : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { UiRig::prepareProcess(); }

    // Which groups show, the divider between them and the expand button's threshold.
    void groups_data()
    {
        QTest::addColumn<QJsonValue>("note");
        QTest::addColumn<QJsonValue>("description");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<bool>("divider");
        QTest::addColumn<bool>("toggle");
        // Null stands for "not sent" in both columns, which keeps it apart from QJsonValue(""), a
        // description that is sent but empty.
        const QJsonValue none = QJsonValue::Null;
        QTest::newRow("no notes, no profile") << none << none << false << false << false;
        QTest::newRow("no notes, empty description") << none << QJsonValue("") << false << false << false;
        QTest::newRow("description only") << none << QJsonValue("Cliente desde 2019.") << true << false << false;
        QTest::newRow("note only") << QJsonValue(noteJson("Ligou a pedir fatura.")) << none << true << false << false;
        QTest::newRow("note, empty description") << QJsonValue(noteJson("Ligou.")) << QJsonValue("") << true << false << false;
        QTest::newRow("note and description") << QJsonValue(noteJson("Ligou.")) << QJsonValue("Cliente.") << true << true << false;
        // The 150 and 151 rows pin the limit from both sides: 150 graphemes need no button, 151
        // do. The other text is short or absent, so one long text alone must be enough to bring
        // the button up.
        QTest::newRow("150-grapheme note") << QJsonValue(noteJson(graphemes(150))) << QJsonValue("Curta.") << true << true << false;
        QTest::newRow("151-grapheme note") << QJsonValue(noteJson(graphemes(151))) << QJsonValue("Curta.") << true << true << true;
        QTest::newRow("150-grapheme description") << none << QJsonValue(graphemes(150)) << true << false << false;
        QTest::newRow("151-grapheme description") << none << QJsonValue(graphemes(151)) << true << false << true;
    }
    void groups()
    {
        QFETCH(QJsonValue, note);
        QFETCH(QJsonValue, description);
        QFETCH(bool, shown);
        QFETCH(bool, divider);
        QFETCH(bool, toggle);
        AppStoreFixture fixture;
        UiRig rig;
        QVERIFY(rig.load(QStringLiteral("CallerContextCard"), {{"context", storeForm(fixture, contextJson(note, description))}},
                         cardWindow));
        rig.settle();
        QCOMPARE(rig.find(QStringLiteral("callerContext")) != nullptr, shown);
        // Reads as "a visible root implies shown": it can fail only in the rows that expect no
        // card.
        QVERIFY(!rig.root()->property("visible").toBool() || shown);
        if (!shown) {
            // A card with nothing to show must also ask for no height, or a layout around it would
            // keep an empty gap.
            QCOMPARE(rig.root()->property("implicitHeight").toDouble(), 0.0);
            QVERIFY(rig.verifyNoWarnings());
            return;
        }
        const bool hasNote = !note.isNull();
        // toString gives an empty string for null and for "" alike, so both mean that no
        // relationship group is expected.
        const bool hasDescription = !description.toString().isEmpty();
        QCOMPARE(rig.isShown(QStringLiteral("callerContextNoteTitle")), hasNote);
        QCOMPARE(rig.isShown(QStringLiteral("callerContextNote")), hasNote);
        QCOMPARE(rig.isShown(QStringLiteral("callerContextRelationshipTitle")), hasDescription);
        QCOMPARE(rig.isShown(QStringLiteral("callerContextDescription")), hasDescription);
        QCOMPARE(rig.isShown(QStringLiteral("callerContextDivider")), divider);
        QCOMPARE(rig.isShown(QStringLiteral("callerContextToggle")), toggle);
        // The text property must hold the whole note even while the card is collapsed. The
        // 151-grapheme row would fail here if the card shortened the string itself instead of
        // limiting the lines drawn.
        if (hasNote)
            QCOMPARE(textOf(rig, QStringLiteral("callerContextNote")), note.toObject().value("note").toString());
        if (toggle)
            QCOMPARE(textOf(rig, QStringLiteral("callerContextToggle")), QStringLiteral("Ver contexto completo"));
        QVERIFY(rig.verifyNoWarnings());
    }

    // The meta row's time: the call's start, else the note's creation; nothing when the chosen
    // text does not parse. The author's line stands on its own.
    void meta_data()
    {
        // An empty author or time in a row means that the item must be hidden, not merely blank.
        QTest::addColumn<QJsonObject>("note");
        QTest::addColumn<QString>("author");
        QTest::addColumn<QString>("time");
        QTest::addColumn<bool>("summary");
        const QJsonObject ana{{"id", 7}, {"name", "Ana"}};
        // The call's start wins over the creation time. 09:05 UTC in July is expected as 10:05,
        // while the winter rows keep their UTC hour, so the expectations need a local zone at
        // UTC+0 in winter and UTC+1 in summer, as in Lisbon.
        QTest::newRow("call start")
            << QJsonObject{{"id", 1}, {"note", "n"}, {"createdAtIso", "2026-12-31T10:00:00Z"}, {"author", ana},
                           {"call", QJsonObject{{"callId", "k1"}, {"startedAtIso", "2026-07-15T09:05:00Z"}, {"direction", "out"}}}}
            << "Nota de Ana" << "15/07, 10:05" << true;
        QTest::newRow("call without start: creation")
            << QJsonObject{{"id", 1}, {"note", "n"}, {"createdAtIso", "2026-12-31T10:00:00.123Z"}, {"author", ana},
                           {"call", QJsonObject{{"callId", "k1"}, {"outcomeLabel", "Atendida"}}}}
            << "Nota de Ana" << "31/12, 10:00" << true;
        // "ontem" is present but is no date. The creation time parses, yet must not step in,
        // because the fallback is for a missing start only.
        QTest::newRow("unparseable call start: no time")
            << QJsonObject{{"id", 1}, {"note", "n"}, {"createdAtIso", "2026-12-31T10:00:00Z"}, {"author", ana},
                           {"call", QJsonObject{{"callId", "k1"}, {"startedAtIso", "ontem"}}}}
            << "Nota de Ana" << "" << true;
        // Half an hour before midnight, a zone one hour ahead would already show "03/01, 00:30",
        // so this row also catches a wrong offset in the date.
        QTest::newRow("no call, creation") << QJsonObject{{"id", 1}, {"note", "n"}, {"createdAtIso", "2026-01-02T23:30:00Z"}}
                                           << "" << "02/01, 23:30" << false;
        QTest::newRow("no author, no time") << QJsonObject{{"id", 1}, {"note", "n"}} << "" << "" << false;
    }
    void meta()
    {
        QFETCH(QJsonObject, note);
        QFETCH(QString, author);
        QFETCH(QString, time);
        QFETCH(bool, summary);
        AppStoreFixture fixture;
        UiRig rig;
        QVERIFY(rig.load(QStringLiteral("CallerContextCard"), {{"context", storeForm(fixture, contextJson(note, QJsonValue::Null))}},
                         cardWindow));
        rig.settle();
        // Visibility and text are checked separately because textOf cannot tell a hidden or
        // missing label from an empty one.
        QCOMPARE(rig.isShown(QStringLiteral("callerContextAuthor")), !author.isEmpty());
        QCOMPARE(textOf(rig, QStringLiteral("callerContextAuthor")), author);
        QCOMPARE(rig.isShown(QStringLiteral("callerContextTime")), !time.isEmpty());
        QCOMPARE(textOf(rig, QStringLiteral("callerContextTime")), time);
        QCOMPARE(rig.isShown(QStringLiteral("callerContextSummary")), summary);
        QVERIFY(rig.verifyNoWarnings());
    }

    // Collapsed, long texts stop after three lines; expanded, they show whole, and back.
    void expandingShowsTheWholeTexts()
    {
        // "palavra0" to "palavra79" joined by spaces make 789 characters: far over the 150 that
        // bring up the button, and too long for three lines at this window's width.
        QStringList words;
        for (int i = 0; i < 80; ++i)
            words << QStringLiteral("palavra%1").arg(i);
        const QString longText = words.join(' ');
        AppStoreFixture fixture;
        UiRig rig;
        QVERIFY(rig.load(QStringLiteral("CallerContextCard"),
                         {{"context", storeForm(fixture, contextJson(noteJson(longText), longText))}}, cardWindow));
        // Both pointers are used again after the two clicks, so the card has to expand and
        // collapse these same items and not replace them.
        QQuickItem *note = rig.waitForItem(QStringLiteral("callerContextNote"));
        QQuickItem *description = rig.item(QStringLiteral("callerContextDescription"));
        QVERIFY(note && description);
        for (QQuickItem *text : {note, description}) {
            QCOMPARE(text->property("lineCount").toInt(), 3);
            QVERIFY(text->property("truncated").toBool());
            // Never cut vertically: the item is as tall as its three lines.
            QVERIFY(text->height() >= text->property("contentHeight").toDouble());
        }
        const double collapsedHeight = rig.root()->property("implicitHeight").toDouble();

        QVERIFY(rig.click(QStringLiteral("callerContextToggle")));
        // The new layout may arrive after the click returns, so the test waits for both texts to
        // grow before it reads anything else.
        QVERIFY(rig.waitFor([&] {
            return note->property("lineCount").toInt() > 3 && description->property("lineCount").toInt() > 3;
        }));
        QCOMPARE(textOf(rig, QStringLiteral("callerContextToggle")), QStringLiteral("Resumir contexto"));
        for (QQuickItem *text : {note, description}) {
            QVERIFY(!text->property("truncated").toBool());
            QVERIFY(text->height() >= text->property("contentHeight").toDouble());
        }
        QVERIFY(rig.root()->property("implicitHeight").toDouble() > collapsedHeight);

        QVERIFY(rig.click(QStringLiteral("callerContextToggle")));
        QVERIFY(rig.waitFor([&] { return note->property("lineCount").toInt() == 3; }));
        QCOMPARE(textOf(rig, QStringLiteral("callerContextToggle")), QStringLiteral("Ver contexto completo"));
        QVERIFY(rig.verifyNoWarnings());
    }

    // Markup from the service shows as the characters it is made of.
    void serviceTextIsPlain()
    {
        const QString markup = QStringLiteral("<b>x</b>");
        // The same markup goes into each service field that the card prints: note, author's name,
        // call outcome and, through contextJson below, the description.
        const QJsonObject note{{"id", 1},
                               {"note", markup},
                               {"author", QJsonObject{{"id", 2}, {"name", markup}}},
                               {"call", QJsonObject{{"callId", "k"}, {"outcomeLabel", markup}}}};
        AppStoreFixture fixture;
        UiRig rig;
        QVERIFY(rig.load(QStringLiteral("CallerContextCard"), {{"context", storeForm(fixture, contextJson(note, markup))}},
                         cardWindow));
        rig.settle();
        const QList<QPair<QString, QString>> expected{{QStringLiteral("callerContextNote"), markup},
                                                      {QStringLiteral("callerContextSummary"), markup},
                                                      {QStringLiteral("callerContextAuthor"), QStringLiteral("Nota de ") + markup},
                                                      {QStringLiteral("callerContextDescription"), markup}};
        for (const auto &[name, text] : expected) {
            QQuickItem *item = rig.item(name);
            QVERIFY2(item, qPrintable(name));
            // The text property returns its source string in rich text too, so this comparison
            // alone would not show that the tags are drawn. The format and width checks below do
            // that.
            QCOMPARE(item->property("text").toString(), text);
            QCOMPARE(item->property("textFormat").toInt(), 0);  // Text.PlainText
            // Shown literally: wider than the bold "x" alone would be.
            QVERIFY2(item->property("contentWidth").toDouble() > item->property("font").value<QFont>().pixelSize(),
                     qPrintable(name));
        }
        QVERIFY(rig.verifyNoWarnings());
    }
};

// Supplies main with the application object. The moc file is included after it because the
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TstUiCallerContext)
#include "tst_ui_caller_context.moc"
