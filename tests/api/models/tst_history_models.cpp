/*
 * Tests how call-history JSON turns into items and what those items derive from it. Two tables
 * pair a valid body with the type and need of its fields, and each goes to addRows in a _data slot
 * and to checkRow in the slot of the same name. The other tests get their items mostly through
 * item(), which lays a few fields over a minimal body, then compare the date, label or missed
 * flag. Qt runs a _data slot first and then its test once per row, so column names and types must
 * match the QFETCH lines.
 */
#include "api/models/history.h"
#include "decode_table.h"

#include <QTest>

using namespace velmora;
using namespace velmora::api;
using decodetable::Table;

namespace {

// Shared by three users: the item table, the one element of the history body, and the date test,
// which expects exactly this whenIso. The 62.5 seconds would not fit an integer field.
const char *const kItem =
    R"({"id":"h-1","canonicalCallId":"c-1","whenIso":"2025-03-01T09:15:00.250Z","direction":"in","number":"912345678",
        "globalOutcome":"answered","outcome":"answered","localOutcome":"answered","statusLabel":"Atendida",
        "from":"912345678","to":"201","fromExtensionUserName":"Rui","toExtensionUserName":"Ana",
        "durationSec":62.5,"billableSec":60})";

const Table<CallHistoryItem> &itemTable()
{
    using I = CallHistoryItem;
    // Built on the first call and kept, so the _data slot and the test work from one and the same
    // table.
    static const Table<I> t{
        kItem,
        {DECODE_FIELD(I, id, String, Required), DECODE_FIELD(I, canonicalCallId, String, Optional),
         DECODE_FIELD(I, whenIso, String, Required), DECODE_FIELD(I, direction, String, Required),
         DECODE_FIELD(I, number, String, Required), DECODE_FIELD(I, globalOutcome, String, Optional),
         DECODE_FIELD(I, outcome, String, Optional), DECODE_FIELD(I, localOutcome, String, Optional),
         DECODE_FIELD(I, statusLabel, String, Optional), DECODE_FIELD(I, from, String, Optional),
         DECODE_FIELD(I, to, String, Optional), DECODE_FIELD(I, fromExtensionUserName, String, Optional),
         DECODE_FIELD(I, toExtensionUserName, String, Optional), DECODE_FIELD(I, durationSec, Number, Optional),
         DECODE_FIELD(I, billableSec, Number, Optional)}};
    return t;
}

const Table<HistoryResponse> &historyTable()
{
    // The leading QByteArray makes each + a concatenation; two bare character pointers could not
    // be added.
    static const Table<HistoryResponse> t{QByteArray(R"({"recents":[)") + kItem + "]}",
                                          {DECODE_FIELD(HistoryResponse, recents, ObjectList, Required)}};
    return t;
}

// Decodes from a ready object instead of text, so a row needs to name just the fields it is about.
CallHistoryItem item(const QJsonObject &fields)
{
    // These are the four fields that itemTable() marks Required; without one of them decoding
    // would fail before the value under test is reached.
    QJsonObject body{{"id", "h"}, {"whenIso", "2025-03-01T09:15:00Z"}, {"direction", "in"}, {"number", "1"}};
    // insert() replaces a key that is already there, so {"direction","missed"} overrides "in". A
    // null value is stored as JSON null, which is not the same as leaving the key out.
    for (auto it = fields.begin(); it != fields.end(); ++it)
        body.insert(it.key(), it.value());
    return CallHistoryItem::fromJson(body);
}

}  // namespace

class TstHistoryModels : public QObject {
    Q_OBJECT
private slots:
    void historyItem_data() { decodetable::addRows(itemTable()); }
    void historyItem() { decodetable::checkRow(itemTable()); }
    void historyResponse_data() { decodetable::addRows(historyTable()); }
    void historyResponse() { decodetable::checkRow(historyTable()); }

    void dateDerivedFromWhenIso()
    {
        const auto parsed = json::decode<CallHistoryItem>(kItem);
        QCOMPARE(parsed.date, QDateTime(QDate(2025, 3, 1), QTime(9, 15, 0, 250), Qt::UTC));
        // Text that is no timestamp does not make decoding fail; the item gets the distantPast()
        // stand-by date, which lies before 1900 and so sorts ahead of real calls.
        const auto unparsable = item({{"whenIso", "ontem"}});
        QCOMPARE(unparsable.date, CallHistoryItem::distantPast());
        QVERIFY(unparsable.date < QDateTime(QDate(1900, 1, 1), QTime(0, 0), Qt::UTC));
        // The two items differ in whenIso alone, which is enough to make them unequal.
        QVERIFY(!(unparsable == item({{"whenIso", "2025-03-01T09:15:00Z"}})));
    }

    void durationsAcceptAnyNumber()
    {
        // A JSON integer must fill a floating-point field too, and 0 must count as a present
        // value: an empty optional could not be dereferenced below.
        const auto i = item({{"durationSec", 0}, {"billableSec", 12.75}});
        QCOMPARE(*i.durationSec, 0.0);
        QCOMPARE(*i.billableSec, 12.75);
    }

    void outcomeLabel_data()
    {
        QTest::addColumn<QJsonObject>("fields");
        QTest::addColumn<QString>("label");
        // Matching is by exact key. Several keys share a label, such as the two spellings of
        // cancelled, and each pair gives two rows: "busy" is tried once as globalOutcome and once
        // as outcome.
        const QList<std::pair<const char *, const char *>> table{
            {"answered", "Atendida"},         {"completed_in_ivr", "Concluída no IVR"},
            {"ended_in_ivr", "Terminada no IVR"}, {"missed", "Não atendida"},
            {"no_answer", "Não atendida"},    {"unanswered", "Não atendida"},
            {"busy", "Ocupado"},              {"failed", "Falhou"},
            {"cancelled", "Cancelada"},       {"canceled", "Cancelada"},
            {"rejected", "Rejeitada"},        {"abandoned", "Abandonada"},
            {"other", "Outro resultado"},
        };
        for (const auto &[outcome, label] : table) {
            QTest::addRow("global %s", outcome) << QJsonObject{{"globalOutcome", outcome}} << QString::fromUtf8(label);
            QTest::addRow("outcome %s", outcome) << QJsonObject{{"outcome", outcome}} << QString::fromUtf8(label);
        }
        QTest::newRow("global wins over outcome")
            << QJsonObject{{"globalOutcome", "answered"}, {"outcome", "failed"}} << "Atendida";
        // A globalOutcome that is present settles which key is looked up, even if the table lacks
        // it. "transferred" therefore goes on to statusLabel, and the "answered" in outcome is
        // passed over.
        QTest::newRow("unknown global, outcome not consulted")
            << QJsonObject{{"globalOutcome", "transferred"}, {"outcome", "answered"}, {"statusLabel", "Transferida"}}
            << "Transferida";
        QTest::newRow("unknown global without status label")
            << QJsonObject{{"globalOutcome", "transferred"}, {"outcome", "answered"}} << "Sem resultado disponível";
        // An empty string still counts as present and blocks outcome, whereas the null in the next
        // row counts as absent and lets "busy" through.
        QTest::newRow("empty global used as key")
            << QJsonObject{{"globalOutcome", ""}, {"outcome", "answered"}} << "Sem resultado disponível";
        QTest::newRow("null global falls to outcome")
            << QJsonObject{{"globalOutcome", QJsonValue()}, {"outcome", "busy"}} << "Ocupado";
        QTest::newRow("capitalised value outside table") << QJsonObject{{"outcome", "Answered"}} << "Sem resultado disponível";
        QTest::newRow("local outcome plays no part") << QJsonObject{{"localOutcome", "answered"}} << "Sem resultado disponível";
        QTest::newRow("status label unchanged") << QJsonObject{{"statusLabel", " Em espera "}} << " Em espera ";
        // A present but empty status label is returned as it is; the fallback text is for an
        // absent one.
        QTest::newRow("empty status label") << QJsonObject{{"statusLabel", ""}} << "";
        QTest::newRow("nothing") << QJsonObject() << "Sem resultado disponível";
    }

    void outcomeLabel()
    {
        QFETCH(QJsonObject, fields);
        QFETCH(QString, label);
        QCOMPARE(item(fields).outcomeLabel(), label);
    }

    void isMissed_data()
    {
        QTest::addColumn<QJsonObject>("fields");
        QTest::addColumn<bool>("missed");
        // Direction alone decides here: an answered globalOutcome does not cancel it.
        QTest::newRow("direction missed") << QJsonObject{{"direction", "missed"}, {"globalOutcome", "answered"}} << true;
        // The second way to be missed is localOutcome "no_answer". The same word in outcome, or
        // "missed" in localOutcome, does not count, as the rows below show.
        QTest::newRow("local no_answer") << QJsonObject{{"localOutcome", "no_answer"}} << true;
        QTest::newRow("outcome no_answer alone") << QJsonObject{{"outcome", "no_answer"}} << false;
        QTest::newRow("global missed alone") << QJsonObject{{"globalOutcome", "missed"}} << false;
        QTest::newRow("direction Missed") << QJsonObject{{"direction", "Missed"}} << false;
        QTest::newRow("local missed") << QJsonObject{{"localOutcome", "missed"}} << false;
        QTest::newRow("answered incoming") << QJsonObject{{"localOutcome", "answered"}} << false;
    }

    void isMissed()
    {
        QFETCH(QJsonObject, fields);
        QFETCH(bool, missed);
        QCOMPARE(item(fields).isMissed(), missed);
    }
};

// The guiless main needs no display. The .moc include after it is required because the Q_OBJECT
// class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TstHistoryModels)
#include "tst_history_models.moc"
