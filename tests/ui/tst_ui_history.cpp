// The history screen and the call detail over the real store in test mode, its fields written
// through the fixture: the filter, the names, the list's parts in order, the loading and empty
// states, the detail's facts and its call-back.
#include "app_store_fixture.h"
#include "history_harness.h"
#include "store/app_store_probe.h"
#include "ui_rig.h"

#include "ui/call_facts.h"

#include <QAbstractItemModel>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QQuickItem>
#include <QTest>

using velmora::store::AppStore;
using velmora::store::AppStoreProbe;
using velmora::test::AppStoreFixture;
using velmora::test::UiRig;

namespace {

// The fixed fields go in last, so they replace keys of the same name in extra. All calls share one
// whenIso, so the order the tests expect is the order of the array, not one made by time.
QJsonObject call(const QString &id, const QString &number, const QString &direction, QJsonObject extra = {})
{
    extra.insert("id", id);
    extra.insert("number", number);
    extra.insert("direction", direction);
    extra.insert("whenIso", "2026-12-30T10:15:00Z");
    return extra;
}

// Seven calls: a mobile number saved as a contact without its prefix, an extension that also
// has a tag, a private number, a tagged missed call, a local no-answer, and two calls whose
// outcome alone says no answer.
QJsonObject historyFields()
{
    // The missed rule is spread over these entries: h4 counts by its direction and h5 by its
    // localOutcome, while h6 and h7 carry a no_answer outcome and still don't count.
    const QJsonArray history{
        call("h1", "+351 912 345 678", "in", {{"outcome", "answered"}}),
        call("h2", "204", "out", {{"outcome", "answered"}}),
        call("h3", "", "in", {{"outcome", "answered"}}),
        call("h4", "219000111", "missed"),
        call("h5", "800200300", "in", {{"localOutcome", "no_answer"}}),
        call("h6", "800200301", "in", {{"outcome", "no_answer"}, {"localOutcome", "answered"}}),
        call("h7", "800200302", "in", {{"outcome", "no_answer"}}),
    };
    // The contact has 912345678 and h1 has +351 912 345 678, so h1 gets its name only if the match
    // ignores the spaces and the prefix.
    const QJsonArray contacts{QJsonObject{{"id", 1}, {"name", QString::fromUtf8("João Silva")}, {"number", "912345678"}, {"favorite", false}}};
    // 204 stands both here and in the tags, so h2 shows which source wins: it is named Rui Costa,
    // not Fornecedor.
    const QJsonArray directory{QJsonObject{{"id", 10},
                                           {"name", "Rui Costa"},
                                           {"extensions", QJsonArray{QJsonObject{{"number", "204"}}}},
                                           {"presence", QJsonObject{{"effectiveState", "disponivel"}}}}};
    const QJsonArray tags{QJsonObject{{"name", "Fornecedor"}, {"number", "204"}},
                          QJsonObject{{"name", "Loja Centro"}, {"number", "219000111"}}};
    return {{"phase", "signedIn"}, {"history", history}, {"contacts", contacts}, {"directory", directory}, {"tags", tags}};
}

// Gives null both when the list isn't there and when its model is not an item model, so callers
// check one value.
QAbstractItemModel *listModel(UiRig &rig)
{
    QQuickItem *list = rig.item("historyList");
    return list ? qobject_cast<QAbstractItemModel *>(list->property("model").value<QObject *>()) : nullptr;
}

// roleNames() maps role number to name, so this is a lookup by value; -1 means that no role has
// the name.
int roleOf(QAbstractItemModel *model, const QByteArray &name)
{
    return model->roleNames().key(name, -1);
}

// The ids of the listed calls, in order.
QStringList listedIds(UiRig &rig)
{
    // The placeholder keeps a list that isn't there apart from an empty one; otherwise the filter
    // rows that expect no ids would pass with no list at all.
    QAbstractItemModel *model = listModel(rig);
    if (!model)
        return {"no model"};
    QStringList ids;
    // Reads the model and not the row items, so calls outside the visible part of the list are
    // listed too.
    for (int row = 0; row < model->rowCount(); ++row)
        ids << model->index(row, 0).data(roleOf(model, "id")).toString();
    return ids;
}

// The placeholder matters where an empty text is expected: an item that isn't there gives
// "<missing>", which differs from "".
QString textOf(QObject *item)
{
    return item ? item->property("text").toString() : QStringLiteral("<missing>");
}

// The search goes through all levels below the parent. A null parent is passed on as null, so
// textOf(childNamed(...)) ends in "<missing>" and the comparison fails with a readable value.
QQuickItem *childNamed(QQuickItem *parent, const QString &name)
{
    return parent ? parent->findChild<QQuickItem *>(name) : nullptr;
}

// The detail's fact rows as "label=value".
QStringList factRows(UiRig &rig)
{
    QStringList rows;
    // The rows are numbered from 0 and the loop ends at the first number not found, so a gap in
    // the numbering would cut off the rows after it.
    for (int i = 0; QQuickItem *fact = rig.item("callFact" + QString::number(i)); ++i)
        rows << textOf(childNamed(fact, "callFactLabel")) + "=" + textOf(childNamed(fact, "callFactValue"));
    return rows;
}

// Maps the item's top edge into the list's own coordinates, so parts with different parents can be
// compared. The -1 for an item not found is also a possible position, so check that the items
// exist before comparing.
qreal listY(UiRig &rig, const QString &name)
{
    QQuickItem *item = rig.item(name);
    QQuickItem *list = rig.item("historyList");
    return item && list ? item->mapToItem(list, QPointF(0, 0)).y() : -1;
}

}  // namespace

// Each test that shows a screen declares its fixture before its rig. Locals are destroyed in
// reverse order, so the QML goes first, while the store it is bound to still exists. A failed
// check returns from the test at once, so the closing check for warnings is reached only when the
// others passed.
class TstUiHistory : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this once before the first test, when main has already made the application
    // object.
    void initTestCase() { UiRig::prepareProcess(); }

    void filter_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("missedOnly");
        QTest::addColumn<QStringList>("ids");
        const QStringList all{"h1", "h2", "h3", "h4", "h5", "h6", "h7"};
        QTest::newRow("everything") << "" << false << all;
        // h6 and h7 are the counterexamples: their outcome is no_answer, but neither their
        // direction nor their localOutcome makes them missed.
        QTest::newRow("missed direction and local no answer") << "" << true << QStringList{"h4", "h5"};
        QTest::newRow("case and accents") << "JOAO" << false << QStringList{"h1"};
        QTest::newRow("contact name without the prefix") << QString::fromUtf8("joão s") << false << QStringList{"h1"};
        // The number is searched as the text received, spaces included: "+351 912" is the start of
        // h1's number. The next row shows that no prefix is translated, since 00351 finds nothing.
        QTest::newRow("number as received") << "+351 912" << false << QStringList{"h1"};
        QTest::newRow("the prefix written otherwise") << "00351" << false << QStringList{};
        QTest::newRow("directory name") << "rui" << false << QStringList{"h2"};
        // The tag for 204 loses to the directory name, and the search covers the shown name. For
        // h4 no contact or directory entry has the number, so there the tag is the name and "loja"
        // finds it below.
        QTest::newRow("an extension's tag is not its name") << "Fornecedor" << false << QStringList{};
        QTest::newRow("private number is not searched by its title") << QString::fromUtf8("Número") << false << QStringList{};
        // The rows with spaces fit a searched text made of the name, one space and the number. For
        // the private h3 that is just " ", so one space finds it, two spaces find nothing, and "
        // rui" fails because the name comes first.
        QTest::newRow("a space finds the private number too") << " " << false << all;
        QTest::newRow("the query untrimmed") << " rui" << false << QStringList{};
        QTest::newRow("two spaces") << "  " << false << QStringList{};
        // Both conditions must hold: "loja" finds h4, which is missed. In the next row "rui" finds
        // h2, an outgoing call, and the missed choice drops it.
        QTest::newRow("search and missed") << "loja" << true << QStringList{"h4"};
        QTest::newRow("search outside the missed") << "rui" << true << QStringList{};
    }
    void filter()
    {
        QFETCH(QString, query);
        QFETCH(bool, missedOnly);
        QFETCH(QStringList, ids);
        AppStoreFixture f;
        f.apply(historyFields());
        UiRig rig;
        QVERIFY(rig.load("HistoryView", f.properties()));
        QObject *view = rig.find("historyView");
        // The properties are set straight on the view and the list is read with no wait, so the
        // filter has to be applied within the property change itself.
        view->setProperty("query", query);
        view->setProperty("missedOnly", missedOnly);
        QCOMPARE(listedIds(rig), ids);
        rig.verifyNoWarnings();
    }

    // The search field and the choice bar drive the same filter.
    void fieldAndChoicesFilter()
    {
        AppStoreFixture f;
        f.apply(historyFields());
        UiRig rig;
        QVERIFY(rig.load("HistoryView", f.properties()));
        // "8002" is in the numbers of h5, h6 and h7 but not in 219000111. The missed choice then
        // leaves h5, and going back to the first choice gives three again, because the typed text
        // still holds.
        QVERIFY(rig.type("macSearch", "8002"));
        QVERIFY(rig.waitFor([&] { return listedIds(rig) == QStringList({"h5", "h6", "h7"}); }));
        QVERIFY(rig.click("macChoice1"));
        QVERIFY(rig.waitFor([&] { return listedIds(rig) == QStringList({"h5"}); }));
        QVERIFY(rig.click("macChoice0"));
        QVERIFY(rig.waitFor([&] { return listedIds(rig).size() == 3; }));
        rig.verifyNoWarnings();
    }

    // Names and the tag mark as the rows show them.
    void rowNames()
    {
        AppStoreFixture f;
        f.apply(historyFields());
        UiRig rig;
        // The window is tall because a list view makes items only for the rows in or near its
        // visible part, and the loop needs the items of all seven.
        QVERIFY(rig.load("HistoryView", f.properties(), QSize(900, 900)));
        const QStringList names{QString::fromUtf8("João Silva"), "Rui Costa", QString::fromUtf8("Número privado"),
                                "Loja Centro", "800200300", "800200301", "800200302"};
        // h2 has a tag too but takes its name from the directory, so it shows no mark. The mark
        // belongs to h4, whose name is the tag itself.
        const QList<bool> tags{false, false, false, true, false, false, false};
        const QList<bool> missed{false, false, false, true, true, false, false};
        for (int i = 0; i < names.size(); ++i) {
            QQuickItem *row = rig.waitForItem("historyRow" + QString::number(i));
            QVERIFY(row);
            QCOMPARE(textOf(childNamed(row, "historyName")), names[i]);
            QCOMPARE(childNamed(row, "historyTag")->isVisible(), tags[i]);
            QCOMPARE(row->property("isMissed").toBool(), missed[i]);
        }
        QCOMPARE(textOf(childNamed(rig.item("historyRow1"), "historyDirection")), QString("call_made"));
        // The missed call h4 has the same direction mark as a received one; what sets it apart is
        // isMissed.
        QCOMPARE(textOf(childNamed(rig.item("historyRow3"), "historyDirection")), QString("call_received"));
        rig.verifyNoWarnings();
    }

    // A contacts change renames the rows in place (no reset, the same row items), and the
    // search follows the new name.
    void namesFollowContacts()
    {
        AppStoreFixture f;
        f.apply(historyFields());
        UiRig rig;
        QVERIFY(rig.load("HistoryView", f.properties()));
        // A QPointer turns null when its item is destroyed, so the wait below fails in order if
        // the row is rebuilt, instead of reading a deleted item.
        QPointer<QQuickItem> first = rig.waitForItem("historyRow0");
        QVERIFY(first);
        QAbstractItemModel *model = listModel(rig);
        int resets = 0;
        // Connected before the contacts change, so that a reset caused by it is counted.
        connect(model, &QAbstractItemModel::modelReset, this, [&] { ++resets; });
        // Only the contacts are given, and the calls of the first apply stay. The number now has
        // the prefix and no spaces, a third way of writing it that must still match h1.
        f.apply(R"({"contacts": [{"id": 1, "name": "Maria Sousa", "number": "+351912345678", "favorite": false}]})");
        QVERIFY(rig.waitFor([&] { return first && textOf(childNamed(first, "historyName")) == "Maria Sousa"; }));
        // The same pointer means that the row item was kept and only its text changed; an equal
        // name alone would not show that.
        QCOMPARE(rig.item("historyRow0"), first.data());
        QCOMPARE(resets, 0);
        rig.find("historyView")->setProperty("query", "sousa");
        QCOMPARE(listedIds(rig), QStringList{"h1"});
        rig.verifyNoWarnings();
    }

    // Drafts, the notice, the error and the calls, top to bottom; a draft's press selects it.
    void listOrder()
    {
        AppStoreFixture f;
        QJsonObject fields = historyFields();
        // The first draft has an empty text, so its row must show the prompt instead. Both take
        // their titles from the names for their numbers: 204 gives Rui Costa and +351912345678
        // gives João Silva.
        fields.insert("callNoteDrafts",
                      QJsonArray{QJsonObject{{"id", "7b0e4c8a-5f51-4d44-9a2e-1c2d3e4f5a6b"}, {"callId", "c-1"}, {"number", "204"}, {"text", ""}},
                                 QJsonObject{{"id", "8c1f5d9b-6a62-4e55-8b3f-2d3e4f5a6b7c"}, {"callId", "c-2"}, {"number", "+351912345678"},
                                             {"text", "Ligar de volta"}}});
        fields.insert("callNoteNotice", "Nota guardada.");
        fields.insert("sectionErrors", QJsonObject{{"history", QString::fromUtf8("Não foi possível carregar as chamadas.")}});
        f.apply(fields);
        UiRig rig;
        QVERIFY(rig.load("HistoryView", f.properties()));
        QVERIFY(rig.waitForItem("historyRow0"));
        // This comes before the position checks because listY gives -1 for an item it can't find,
        // which could pass as lying above the others.
        QVERIFY(rig.isShown("historyDrafts") && rig.isShown("historyNotice") && rig.isShown("historyError"));
        QVERIFY(!rig.isShown("historyLoading") && !rig.isShown("historyEmpty"));
        QVERIFY(listY(rig, "historyDrafts") < listY(rig, "historyNotice"));
        QVERIFY(listY(rig, "historyNotice") < listY(rig, "historyError"));
        QVERIFY(listY(rig, "historyError") < listY(rig, "historyRow0"));
        QCOMPARE(textOf(rig.item("historyNotice")), QString("Nota guardada."));
        QCOMPARE(textOf(childNamed(rig.item("historyDraft0"), "historyDraftTitle")), QString("Rui Costa"));
        QCOMPARE(textOf(childNamed(rig.item("historyDraft0"), "historyDraftText")), QString::fromUtf8("Adicionar contexto à chamada"));
        QCOMPARE(textOf(childNamed(rig.item("historyDraft1"), "historyDraftTitle")), QString::fromUtf8("João Silva"));
        QCOMPARE(textOf(childNamed(rig.item("historyDraft1"), "historyDraftText")), QString("Ligar de volta"));
        QVERIFY(rig.click("historyDraft1"));
        QVERIFY(rig.waitFor([&] {
            return f.store().selectedCallNoteId() == QUuid::fromString(QStringLiteral("8c1f5d9b-6a62-4e55-8b3f-2d3e4f5a6b7c"));
        }));
        rig.verifyNoWarnings();
    }

    // Calls that came while the screen's tab was not chosen yet, or were there before it was
    // built: once chosen, the first row stands at the list's top, with no gap where the loading
    // row or the empty state were.
    void firstRowAtTheTop_data()
    {
        QTest::addColumn<bool>("later");
        QTest::newRow("calls there from the start") << false;
        QTest::newRow("calls came while hidden") << true;
    }

    void firstRowAtTheTop()
    {
        QFETCH(bool, later);
        // More calls than the list shows at once.
        QJsonObject fields = historyFields();
        QJsonArray calls = fields.value("history").toArray();
        // The index is padded to four digits, so m7 gets 910000007. With the seven fixture calls
        // the list has 37.
        for (int i = 0; i < 30; ++i)
            calls.append(call(QStringLiteral("m%1").arg(i), QStringLiteral("91000%1").arg(i, 4, 10, QLatin1Char('0')), "in",
                              {{"outcome", "answered"}}));
        fields.insert("history", calls);
        AppStoreFixture f;
        // The later case starts with a refresh and no calls, which puts the loading row in the
        // header.
        f.apply(later ? QJsonObject{{"phase", "signedIn"}, {"refreshing", true}} : fields);
        UiRig rig;
        // The view sits in a tab slot that starts unchosen, so store changes come before the
        // screen is first shown. The store is a property of the root and goes to the page through
        // the slot's properties.
        QVERIFY(rig.loadText(R"(
import QtQuick
import Velmora.Ui

Item {
    id: root

    property AppStore store
    property bool chosen: false

    MacTabSlot {
        objectName: "historySlot"
        anchors.fill: parent
        index: 1
        selected: root.chosen
        page: Component {
            HistoryView {}
        }
        properties: ({"store": root.store})
    }
}
)", f.properties()));
        if (later) {
            // The hidden header holds the loading row, then the calls come and it goes.
            const auto headerHeight = [&] {
                // Gives -1 while the list or its header isn't there, so the wait for a height
                // above 0 covers both their creation and their layout.
                QQuickItem *list = rig.item("historyList");
                QQuickItem *header = list ? list->property("headerItem").value<QQuickItem *>() : nullptr;
                return header ? header->height() : -1.0;
            };
            QVERIFY(rig.waitFor([&] { return headerHeight() > 0; }));
            // The calls come before the refresh ends. The other way round there would be a moment
            // with neither calls nor a refresh, which is the empty state.
            f.apply(fields);
            f.apply(R"({"refreshing": false})");
            // The hidden screen settles (a missed change would leave no trace to wait for).
            QTest::qWait(200);
        }
        // The slot's parent is the root item, and its chosen property drives the slot's selected
        // through the binding.
        rig.find("historySlot")->parent()->setProperty("chosen", true);
        QVERIFY(rig.waitForItem("historyRow0"));
        QVERIFY(!rig.isShown("historyEmpty") && !rig.isShown("historyLoading"));
        // Retried because the layout may settle after the row appears. Height left over from the
        // header, or a scroll position kept from it, would give a value other than 0.
        QTRY_COMPARE(listY(rig, "historyRow0"), 0.0);
        rig.verifyNoWarnings();
    }

    // Loading against the empty states, during and after a refresh.
    void loadingAndEmpty()
    {
        AppStoreFixture f;
        // A refresh with no calls yet: the loading row shows, the empty state waits, and the
        // refresh button is disabled until the refresh ends.
        f.apply(R"({"phase": "signedIn", "refreshing": true})");
        UiRig rig;
        QVERIFY(rig.load("HistoryView", f.properties()));
        QVERIFY(rig.waitForItem("historyLoading"));
        QVERIFY(!rig.isShown("historyEmpty"));
        QVERIFY(!rig.item("refreshHistory")->isEnabled());

        f.apply(R"({"refreshing": false})");
        QVERIFY(rig.waitFor([&] { return rig.isShown("historyEmpty"); }));
        QVERIFY(!rig.isShown("historyLoading"));
        QVERIFY(rig.item("refreshHistory")->isEnabled());
        QCOMPARE(textOf(rig.item("emptyStateTitle")), QString("Sem chamadas"));
        QCOMPARE(textOf(rig.item("emptyStateDescription")), QString("As tuas chamadas aparecem aqui."));
        // With no calls at all, the missed filter doesn't change the title. "Sem resultados" is
        // for calls that exist but don't match, as checked further down.
        rig.find("historyView")->setProperty("missedOnly", true);
        QCOMPARE(textOf(rig.item("emptyStateTitle")), QString("Sem chamadas"));

        // Calls, none matching: during a refresh neither row; after it "Sem resultados".
        f.apply(historyFields());
        f.apply(R"({"refreshing": true})");
        // missedOnly is still true from above, so both filters are on here; "zzz" matches no call
        // either way.
        rig.find("historyView")->setProperty("query", "zzz");
        QVERIFY(rig.waitFor([&] { return !rig.isShown("historyEmpty"); }));
        QVERIFY(!rig.isShown("historyLoading"));
        f.apply(R"({"refreshing": false})");
        QVERIFY(rig.waitFor([&] { return rig.isShown("historyEmpty"); }));
        QCOMPARE(textOf(rig.item("emptyStateTitle")), QString("Sem resultados"));
        QCOMPARE(textOf(rig.item("emptyStateDescription")), QString::fromUtf8("Experimenta outro nome ou número."));
        rig.verifyNoWarnings();
    }

    void facts_data()
    {
        QTest::addColumn<QJsonObject>("item");
        QTest::addColumn<QStringList>("rows");
        // billableSec wins when both are given: 65 is 1 minute and 5 seconds, so 1:05, where
        // durationSec would give 2:00.
        QTest::newRow("billable over duration")
            << call("h1", "912345678", "in", {{"billableSec", 65}, {"durationSec", 120}, {"outcome", "answered"}})
            << QStringList{"Resultado global=Atendida", QString::fromUtf8("Duração=1:05")};
        QTest::newRow("an hour, minutes uncapped")
            << call("h1", "912345678", "in", {{"durationSec", 3600}, {"outcome", "answered"}})
            << QStringList{"Resultado global=Atendida", QString::fromUtf8("Duração=60:00")};
        // 59.9 is cut to 59 and not rounded to 60, which would read 1:00.
        QTest::newRow("the fraction dropped")
            << call("h1", "912345678", "in", {{"durationSec", 59.9}, {"outcome", "answered"}})
            << QStringList{"Resultado global=Atendida", QString::fromUtf8("Duração=0:59")};
        // With no seconds given there is no duration row, neither here nor in the rows below.
        QTest::newRow("local no answer")
            << call("h1", "912345678", "in", {{"localOutcome", "no_answer"}, {"outcome", "answered"}})
            << QStringList{"Resultado global=Atendida", QString::fromUtf8("Resultado local=Não atendida")};
        // no_answer gets a Portuguese text in the local row, but answered is shown as it came,
        // although the same value in outcome reads Atendida.
        QTest::newRow("local outcome as received")
            << call("h1", "912345678", "in", {{"localOutcome", "answered"}, {"outcome", "answered"}})
            << QStringList{"Resultado global=Atendida", "Resultado local=answered"};
        // 204 carries no user name, so the directory gives Rui Costa. 912345678 is known only as a
        // contact, and that adds no user row for the destination.
        QTest::newRow("extension fallback, contact-only number without the row")
            << call("h1", "912345678", "in", {{"from", "204"}, {"to", "912345678"}, {"outcome", "answered"}})
            << QStringList{"Resultado global=Atendida", "Origem=204", "Utilizador na origem=Rui Costa", "Destino=912345678"};
        // The name sent with the call, Rui C., wins over the directory's Rui Costa. 205 is not in
        // the directory, so Eva can only come from the call.
        QTest::newRow("the service's user names first")
            << call("h1", "912345678", "in",
                    {{"from", "204"}, {"fromExtensionUserName", "Rui C."}, {"to", "205"}, {"toExtensionUserName", "Eva"}, {"outcome", "answered"}})
            << QStringList{"Resultado global=Atendida", "Origem=204", "Utilizador na origem=Rui C.", "Destino=205",
                           "Utilizador no destino=Eva"};
    }
    void facts()
    {
        QFETCH(QJsonObject, item);
        QFETCH(QStringList, rows);
        AppStoreFixture f;
        QJsonObject fields = historyFields();
        fields.insert("history", QJsonArray{item});
        f.apply(fields);
        UiRig rig;
        // The detail is given the store's own map of the call, not the raw JSON, so these tests
        // also cover what the store makes of the fields.
        const QVariantMap shown = f.store().historyView().value(0).toMap();
        QVERIFY(rig.load("CallDetailView", {{"store", QVariant::fromValue(static_cast<QObject *>(&f.store()))}, {"item", shown}}));
        QVERIFY(rig.waitForItem("callFact0"));
        QStringList shownRows = factRows(rig);
        QVERIFY(!shownRows.isEmpty());
        // The date row is checked by its label alone and taken off, since the expected rows leave
        // it out. The message reads the rows again to show the full list, because takeFirst
        // changes shownRows.
        QVERIFY2(shownRows.takeFirst().startsWith("Data="), qPrintable(factRows(rig).join(" | ")));
        QCOMPARE(shownRows, rows);
        // The same for every data row, because each uses 912345678, the number of the contact João
        // Silva.
        QCOMPARE(textOf(rig.item("callDetailName")), QString::fromUtf8("João Silva"));
        rig.verifyNoWarnings();
    }

    // Calls the formatter directly, with no store or screen, so a failure here is in the text
    // itself and not in the detail's rows.
    void durationText_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << 0.0 << "0:00";
        QTest::newRow("65") << 65.0 << "1:05";
        QTest::newRow("3600") << 3600.0 << "60:00";
        // Cut to 125, which is 2 times 60 plus 5; the seconds are padded to two digits.
        QTest::newRow("fraction") << 125.99 << "2:05";
    }
    void durationText()
    {
        QFETCH(double, seconds);
        QFETCH(QString, text);
        QCOMPARE(velmora::ui::CallFacts::durationText(seconds), text);
    }

    // A row's click pushes the detail; its "Ligar" hands the number as received to the dial
    // function; an empty number shows an empty name.
    void detailFromRowDials()
    {
        AppStoreFixture f;
        f.apply(historyFields());
        UiRig rig;
        // The harness puts navigation around the history screen. Its root has the two properties
        // read below: busy, and dialed, which holds the number handed to the dial function.
        QVERIFY(rig.loadText(velmora::test::historyHarness(), {{"store", QVariant::fromValue(static_cast<QObject *>(&f.store()))}}));
        QVERIFY(rig.waitForItem("historyRow0"));
        QVERIFY(rig.click("historyRow0"));
        QVERIFY(rig.waitForItem("callDetailView"));
        QCOMPARE(textOf(rig.item("callDetailName")), QString::fromUtf8("João Silva"));
        QCOMPARE(textOf(rig.item("callDetailNumber")), QString("+351 912 345 678"));
        QCOMPARE(textOf(rig.item("navigationTitle")), QString("Detalhe"));
        // Waits for the page change to end, so that the click reaches the button where it comes to
        // rest.
        QVERIFY(rig.waitFor([&] { return !rig.root()->property("busy").toBool(); }));
        QVERIFY(rig.click("callBack"));
        QVERIFY(rig.waitFor([&] { return rig.root()->property("dialed").toString() == "+351 912 345 678"; }));
        // Without notes loaded: nothing under the section's heading.
        QVERIFY(!rig.isShown("callNotesEmpty") && !rig.isShown("callNotesLoading") && !rig.isShown("callNotesError"));

        QVERIFY(rig.click("navigationBack"));
        // The old detail must be gone before the next row is clicked; otherwise the wait for
        // callDetailView could find the first call's page and check its name.
        QVERIFY(rig.waitFor([&] { return !rig.item("callDetailView") && !rig.root()->property("busy").toBool(); }));
        QVERIFY(rig.waitForItem("historyRow2"));
        QVERIFY(rig.click("historyRow2"));
        QVERIFY(rig.waitForItem("callDetailView"));
        QVERIFY(rig.waitFor([&] { return !rig.root()->property("busy").toBool(); }));
        // h3 has no number. Its row in the list reads "Número privado", but the detail's name
        // stays empty, and an item not found would give "<missing>" and fail.
        QCOMPARE(textOf(rig.item("callDetailName")), QString());
        rig.verifyNoWarnings();
    }

    // "Adicionar nota à chamada" opens the call's draft, keyed by its canonical id.
    void addCallNoteOpensDraft()
    {
        AppStoreFixture f;
        QJsonObject fields = historyFields();
        // The two ids differ on purpose, h9 and central-9, so the checks show which one the draft
        // is keyed by.
        fields.insert("history", QJsonArray{call("h9", "204", "out", {{"canonicalCallId", "central-9"}})});
        f.apply(fields);
        UiRig rig;
        const QVariantMap shown = f.store().historyView().value(0).toMap();
        QVERIFY(rig.load("CallDetailView", {{"store", QVariant::fromValue(static_cast<QObject *>(&f.store()))}, {"item", shown}}));
        QVERIFY(rig.waitForItem("addCallNote"));
        QVERIFY(rig.click("addCallNote"));
        QVERIFY(rig.waitFor([&] { return f.store().callNoteDrafts().size() == 1; }));
        QCOMPARE(f.store().callNoteDrafts().front().callId, QString("central-9"));
        // A new draft is also selected. The fixture starts with no drafts, so the one in front is
        // the one this click made.
        QCOMPARE(f.store().selectedCallNoteId(), std::optional<QUuid>(f.store().callNoteDrafts().front().id));
        rig.verifyNoWarnings();
    }

    // The saved notes as the store holds them for the call's key: the loading row, the error
    // and its retry, each note, and the empty entry.
    void savedNotesRows()
    {
        AppStoreFixture f;
        QJsonObject fields = historyFields();
        fields.insert("history", QJsonArray{call("h9", "204", "out", {{"canonicalCallId", "central-9"}})});
        f.apply(fields);
        UiRig rig;
        const QVariantMap shown = f.store().historyView().value(0).toMap();
        QVERIFY(rig.load("CallDetailView", {{"store", QVariant::fromValue(static_cast<QObject *>(&f.store()))}, {"item", shown}}));
        QVERIFY(rig.waitForItem("callNotesSection"));
        // A load under the call's plain id must not show the loading row. That something does not
        // appear can't be waited for, so the rig settles first and the check follows.
        AppStoreProbe::setLoadingSavedCallNotes(f.store(), {"h9"});
        rig.settle();
        QVERIFY(!rig.isShown("callNotesLoading"));
        AppStoreProbe::setLoadingSavedCallNotes(f.store(), {"central-9"});
        QVERIFY(rig.waitFor([&] { return rig.isShown("callNotesLoading"); }));
        AppStoreProbe::setLoadingSavedCallNotes(f.store(), {});
        // The loading set is emptied first, so that the error and its retry are judged without a
        // load under way.
        AppStoreProbe::setSavedCallNoteErrors(f.store(), {{"central-9", QString::fromUtf8("Não foi possível carregar as notas desta chamada.")}});
        QVERIFY(rig.waitFor([&] { return rig.isShown("callNotesError") && rig.isShown("callNotesRetry"); }));

        // This note has no author and a date that can't be parsed, so both of those parts of its
        // row must be hidden; the second note has both.
        velmora::api::NumberCallContext::Note plain;
        plain.id = 1;
        plain.note = "<b>Sem</b> autor";
        plain.createdAtIso = "not a date";
        velmora::api::NumberCallContext::Note full;
        full.id = 2;
        full.note = "Cliente pediu orçamento";
        full.createdAtIso = "2026-12-31T10:00:00Z";
        full.author = velmora::api::NumberCallContext::Note::Author{7, "Eva Reis"};
        // The error is still set at this point, so the notes must get their rows in spite of it.
        // Waiting for callNote1, the second row, means the first should be there too.
        AppStoreProbe::setSavedCallNotes(f.store(), {{"central-9", {plain, full}}});
        QVERIFY(rig.waitForItem("callNote1"));
        QCOMPARE(textOf(childNamed(rig.item("callNote0"), "callNoteText")), QString("<b>Sem</b> autor"));
        QVERIFY(!childNamed(rig.item("callNote0"), "callNoteAuthor")->isVisible());
        QVERIFY(!childNamed(rig.item("callNote0"), "callNoteDate")->isVisible());
        QCOMPARE(textOf(childNamed(rig.item("callNote1"), "callNoteAuthor")), QString("Eva Reis"));
        QVERIFY(childNamed(rig.item("callNote1"), "callNoteDate")->isVisible());
        QVERIFY(!rig.isShown("callNotesEmpty"));

        AppStoreProbe::setSavedCallNoteErrors(f.store(), {});
        // A key with an empty list is not the same as no key: here the empty entry shows, while in
        // detailFromRowDials, with nothing loaded, the section stays blank.
        AppStoreProbe::setSavedCallNotes(f.store(), {{"central-9", {}}});
        QVERIFY(rig.waitFor([&] { return rig.isShown("callNotesEmpty"); }));
        QVERIFY(!rig.item("callNote0"));
        rig.verifyNoWarnings();
    }
};

int main(int argc, char **argv)
{
    // Made before the test object, so it exists through all the tests and is destroyed after it.
    // qExec returns the number of failed tests, which makes the exit code nonzero on a failure.
    QGuiApplication app(argc, argv);
    TstUiHistory tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_ui_history.moc"
