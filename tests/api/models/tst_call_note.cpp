/*
 * Checks the call note draft and the service's reply to it. Tables drive the decoding of both
 * records, as rows from addRows() that checkRow() verifies. The other slots start from the table's
 * valid body or from a small draft with no optional fields, and cover the case of the id, the
 * round trip and the request body built from a draft.
 */
#include "api/models/call_note.h"
#include "decode_table.h"

#include <QTest>

using namespace velmora;
using namespace velmora::api;
using decodetable::Table;

namespace {

const Table<CallNoteDraft> &draftTable()
{
    // The id is in upper case because checkRow() compares the written JSON with this body, and ids
    // are written that way. In the raw literal `\n` is a JSON escape, so `text` decodes with its
    // outer spaces and a newline, which decoding must keep.
    static const Table<CallNoteDraft> t{
        R"({"id":"6F1C2A4E-3B5D-4C7E-8F90-A1B2C3D4E5F6","callId":"call-1","number":"+351912345678",
            "from":"+351912345678","to":"201","startedAtIso":"2025-03-01T09:15:00Z","text":" Ligar amanhã \n",
            "submittedText":"Ligar amanhã"})",
        {DECODE_FIELD(CallNoteDraft, id, Uuid, Required), DECODE_FIELD(CallNoteDraft, callId, String, Required),
         DECODE_FIELD(CallNoteDraft, number, String, Required), DECODE_FIELD(CallNoteDraft, from, String, Optional),
         DECODE_FIELD(CallNoteDraft, to, String, Optional), DECODE_FIELD(CallNoteDraft, startedAtIso, String, Optional),
         DECODE_FIELD(CallNoteDraft, text, String, Required),
         DECODE_FIELD(CallNoteDraft, submittedText, String, Optional)}};
    return t;
}

const Table<CallNoteResponse> &responseTable()
{
    // `pending` is false here, yet it must decode as present; only a missing or null key makes it
    // absent.
    static const Table<CallNoteResponse> t{
        R"({"ok":true,"pending":false})",
        {DECODE_FIELD(CallNoteResponse, ok, Bool, Required), DECODE_FIELD(CallNoteResponse, pending, Bool, Optional)}};
    return t;
}

// Sets the required fields alone, so each test adds the optionals it needs. The text has outer
// whitespace to make the trimming in requestBody() visible.
CallNoteDraft draft()
{
    CallNoteDraft d;
    d.id = QUuid::fromString(QStringLiteral("6f1c2a4e-3b5d-4c7e-8f90-a1b2c3d4e5f6"));
    d.callId = QStringLiteral("call-1");
    d.number = QStringLiteral("912345678");
    d.text = QStringLiteral("  Ligar amanhã às 10h \n");
    return d;
}

}  // namespace

class TstCallNote : public QObject {
    Q_OBJECT
private slots:
    void draftDecoding_data() { decodetable::addRows(draftTable()); }
    void draftDecoding() { decodetable::checkRow(draftTable()); }
    void noteResponse_data() { decodetable::addRows(responseTable()); }
    void noteResponse() { decodetable::checkRow(responseTable()); }

    // QUuid does not remember letter case, so the upper case comes from writing. insert() replaces
    // the id already in the body.
    void draftReadsLowerCaseIdAndWritesUpperCase()
    {
        QJsonObject body = QJsonDocument::fromJson(draftTable().validBody).object();
        body.insert("id", "6f1c2a4e-3b5d-4c7e-8f90-a1b2c3d4e5f6");
        const auto d = CallNoteDraft::fromJson(body);
        QCOMPARE(d.toJson().value("id").toString(), QStringLiteral("6F1C2A4E-3B5D-4C7E-8F90-A1B2C3D4E5F6"));
    }

    void draftRoundTripsWithAbsentOptionals()
    {
        const CallNoteDraft d = draft();
        const QJsonObject written = d.toJson();
        // QJsonObject returns its keys sorted, so this order does not depend on toJson(). Absent
        // optionals must be left out, not written as null. The inner parentheses keep the commas
        // from splitting the macro's arguments.
        QCOMPARE(written.keys(), (QStringList{"callId", "id", "number", "text"}));
        const auto back = json::decode<CallNoteDraft>(json::encode(d));
        QCOMPARE(back, d);
        QVERIFY(!back.from && !back.to && !back.startedAtIso && !back.submittedText);
    }

    void requestBody_data()
    {
        QTest::addColumn<QJsonObject>("changes");  // draft fields to set; null: leave absent
        QTest::addColumn<QJsonObject>("expected");
        // The request renames draft fields: `id` goes out as `clientNoteId` and `text`, trimmed,
        // as `note`. `tenantId` comes from the argument of requestBody().
        const QJsonObject base{{"tenantId", "equipa-norte"},
                               {"callId", "call-1"},
                               {"number", "912345678"},
                               {"clientNoteId", "6F1C2A4E-3B5D-4C7E-8F90-A1B2C3D4E5F6"},
                               {"note", "Ligar amanhã às 10h"}};
        // Takes the object by value, so `base` stays unchanged for the next row. An existing key
        // such as `note` is overwritten and a new one such as `from` is added.
        auto plus = [](QJsonObject o, const QJsonObject &more) {
            for (auto it = more.begin(); it != more.end(); ++it)
                o.insert(it.key(), it.value());
            return o;
        };
        QTest::newRow("text trimmed") << QJsonObject() << base;
        // A submitted text wins over `text` and is sent as it is, with its outer spaces.
        QTest::newRow("submitted text unchanged")
            << QJsonObject{{"submittedText", "  já enviado "}} << plus(base, {{"note", "  já enviado "}});
        // Present but empty still wins: the note is "", with no fall back to `text`.
        QTest::newRow("empty submitted text") << QJsonObject{{"submittedText", ""}} << plus(base, {{"note", ""}});
        QTest::newRow("from and to") << QJsonObject{{"from", "+351912345678"}, {"to", "201"}}
                                     << plus(base, {{"from", "+351912345678"}, {"to", "201"}});
        // Empty `from` and `to` are dropped from the request, while an empty `startedAtIso` in the
        // next row is sent.
        QTest::newRow("empty from and to left out") << QJsonObject{{"from", ""}, {"to", ""}} << base;
        QTest::newRow("empty start sent") << QJsonObject{{"startedAtIso", ""}} << plus(base, {{"startedAtIso", ""}});
        QTest::newRow("start sent") << QJsonObject{{"startedAtIso", "2025-03-01T09:15:00Z"}}
                                    << plus(base, {{"startedAtIso", "2025-03-01T09:15:00Z"}});
    }

    void requestBody()
    {
        QFETCH(QJsonObject, changes);
        QFETCH(QJsonObject, expected);
        CallNoteDraft d = draft();
        // The contains() test keeps absent apart from empty. Without it a missing key would read
        // as "" and set the optional, and the "text trimmed" row would then get an empty note.
        if (changes.contains("submittedText"))
            d.submittedText = changes.value("submittedText").toString();
        if (changes.contains("from"))
            d.from = changes.value("from").toString();
        if (changes.contains("to"))
            d.to = changes.value("to").toString();
        if (changes.contains("startedAtIso"))
            d.startedAtIso = changes.value("startedAtIso").toString();
        // Whole objects are compared, so an unexpected extra key fails as surely as a missing one.
        QCOMPARE(d.requestBody(QStringLiteral("equipa-norte")), expected);
    }
};

QTEST_GUILESS_MAIN(TstCallNote)
#include "tst_call_note.moc"
