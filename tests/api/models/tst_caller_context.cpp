/*
 * Checks how caller-context JSON is decoded, how a call is summed up in text and which notes are
 * picked for a call id. Each decode test has a table with a valid body and its fields; the _data
 * slot makes rows from it and the slot of the same name checks one row, so both must use the same
 * table. The bodies are nested: the note text is part of the entry text, and both are part of the
 * response body, so a change to the note reaches several tables. The later tests read those same
 * bodies or build their values directly.
 */
#include "api/models/caller_context.h"
#include "decode_table.h"

#include <QTest>

using namespace velmora;
using namespace velmora::api;
using decodetable::Table;
using Note = NumberCallContext::Note;

namespace {

// Carries every field that noteTable() lists, the optional ones too. The line breaks fall between
// JSON tokens, where white space has no meaning.
const char *const kNote =
    R"({"id":3,"note":"Pediu orçamento","createdAtIso":"2025-03-01T09:15:00Z","author":{"id":12,"name":"Ana"},
        "call":{"callId":"c-1","startedAtIso":"2025-03-01T09:00:00Z","direction":"in","outcome":"answered",
                "outcomeLabel":"Atendida","originUserName":"Rui"}})";

// The table is a function-local static, built on the first call and then shared by the row maker,
// the checker and nestedValuesDecode(), which reads its validBody.
const Table<NumberCallContext> &contextTable()
{
    // The body starts as a QByteArray because plain character pointers cannot be joined with a
    // plus sign.
    static const Table<NumberCallContext> t{
        QByteArray(R"({"number":"912345678","profile":{"description":"Cliente","status":"ready",
            "generatedAt":"2025-03-01T08:00:00Z"},"recentNotes":[)") + kNote + "]}",
        {DECODE_FIELD(NumberCallContext, number, String, Required),
         DECODE_FIELD(NumberCallContext, profile, Object, Optional),
         DECODE_FIELD(NumberCallContext, recentNotes, ObjectList, Required)}};
    return t;
}

const Table<NumberCallContext::Profile> &profileTable()
{
    using P = NumberCallContext::Profile;
    static const Table<P> t{R"({"description":"Cliente","status":"ready","generatedAt":"2025-03-01T08:00:00Z"})",
                            {DECODE_FIELD(P, description, String, Optional), DECODE_FIELD(P, status, String, Optional),
                             DECODE_FIELD(P, generatedAt, String, Optional)}};
    return t;
}

const Table<Note> &noteTable()
{
    static const Table<Note> t{
        kNote,
        {DECODE_FIELD(Note, id, Integer, Required), DECODE_FIELD(Note, note, String, Required),
         DECODE_FIELD(Note, createdAtIso, String, Optional), DECODE_FIELD(Note, author, Object, Optional),
         DECODE_FIELD(Note, call, Object, Optional)}};
    return t;
}

// An author may be absent from a note, but one that is present needs both id and name.
const Table<Note::Author> &authorTable()
{
    static const Table<Note::Author> t{
        R"({"id":12,"name":"Ana"})",
        {DECODE_FIELD(Note::Author, id, Integer, Required), DECODE_FIELD(Note::Author, name, String, Required)}};
    return t;
}

// Only callId is required, so a call may arrive with nothing to show in its summary.
const Table<Note::Call> &callTable()
{
    using C = Note::Call;
    static const Table<C> t{
        R"({"callId":"c-1","startedAtIso":"2025-03-01T09:00:00Z","direction":"in","outcome":"answered",
            "outcomeLabel":"Atendida","originUserName":"Rui"})",
        {DECODE_FIELD(C, callId, String, Required), DECODE_FIELD(C, startedAtIso, String, Optional),
         DECODE_FIELD(C, direction, String, Optional), DECODE_FIELD(C, outcome, String, Optional),
         DECODE_FIELD(C, outcomeLabel, String, Optional), DECODE_FIELD(C, originUserName, String, Optional)}};
    return t;
}

// Appears in responseTable() both in the calls list and as targetCall, which is why
// nestedValuesDecode() can expect the two to be equal.
const QByteArray kEntry = QByteArray(R"({"callId":"c-1","canonicalCallId":"cc-1","callIds":["c-1","c-1b"],"notes":[)") +
                          kNote + "]}";

// All three kinds of id are optional and only the notes are required, so a lookup has to cope with
// an entry that lacks any of the ids.
const Table<CallSpecificNotesResponse::Entry> &entryTable()
{
    using E = CallSpecificNotesResponse::Entry;
    static const Table<E> t{kEntry,
                            {DECODE_FIELD(E, callId, String, Optional), DECODE_FIELD(E, canonicalCallId, String, Optional),
                             DECODE_FIELD(E, callIds, StringList, Optional), DECODE_FIELD(E, notes, ObjectList, Required)}};
    return t;
}

const Table<CallSpecificNotesResponse> &responseTable()
{
    using R = CallSpecificNotesResponse;
    static const Table<R> t{"{\"calls\":[" + kEntry + "],\"targetCall\":" + kEntry + ",\"pendingNotes\":[" + kNote + "]}",
                            {DECODE_FIELD(R, calls, ObjectList, Required), DECODE_FIELD(R, targetCall, Object, Optional),
                             DECODE_FIELD(R, pendingNotes, ObjectList, Optional)}};
    return t;
}

// Empty text becomes "nota" and the id, for example "nota 4". Giving a different text under the
// same id makes a duplicate that can be told from the first note.
Note makeNote(qint64 id, const QString &text = QString())
{
    Note n;
    n.id = id;
    n.note = text.isEmpty() ? QStringLiteral("nota %1").arg(id) : text;
    return n;
}

// The arguments follow the member order of the struct, since the values are moved into it by
// position.
CallSpecificNotesResponse::Entry entry(std::optional<QString> callId, std::optional<QString> canonical,
                                       std::optional<std::vector<QString>> callIds, std::vector<Note> notes)
{
    return CallSpecificNotesResponse::Entry{std::move(callId), std::move(canonical), std::move(callIds), std::move(notes)};
}

// Repeated ids are kept, so a note that was wrongly returned twice shows up in the comparison.
std::vector<qint64> ids(const std::vector<Note> &notes)
{
    std::vector<qint64> out;
    for (const Note &n : notes)
        out.push_back(n.id);
    return out;
}

}  // namespace

class TstCallerContext : public QObject {
    Q_OBJECT
private slots:
    void numberContext_data() { decodetable::addRows(contextTable()); }
    void numberContext() { decodetable::checkRow(contextTable()); }
    void profile_data() { decodetable::addRows(profileTable()); }
    void profile() { decodetable::checkRow(profileTable()); }
    void note_data() { decodetable::addRows(noteTable()); }
    void note() { decodetable::checkRow(noteTable()); }
    void author_data() { decodetable::addRows(authorTable()); }
    void author() { decodetable::checkRow(authorTable()); }
    void noteCall_data() { decodetable::addRows(callTable()); }
    void noteCall() { decodetable::checkRow(callTable()); }
    void notesEntry_data() { decodetable::addRows(entryTable()); }
    void notesEntry() { decodetable::checkRow(entryTable()); }
    void callNotesResponse_data() { decodetable::addRows(responseTable()); }
    void callNotesResponse() { decodetable::checkRow(responseTable()); }

    void nestedValuesDecode()
    {
        const auto c = json::decode<NumberCallContext>(contextTable().validBody);
        QCOMPARE(c.profile->description, std::optional<QString>("Cliente"));
        // QCOMPARE leaves the slot when it fails, so the indexing below is never reached with an
        // empty list.
        QCOMPARE(c.recentNotes.size(), 1u);
        QCOMPARE(c.recentNotes[0].author->name, QStringLiteral("Ana"));
        QCOMPARE(c.recentNotes[0].call->originUserName, std::optional<QString>("Rui"));
        const auto r = json::decode<CallSpecificNotesResponse>(responseTable().validBody);
        // The outer parentheses stop the comma in the braces from being read as a separator
        // between macro arguments.
        QCOMPARE(*r.targetCall->callIds, (std::vector<QString>{"c-1", "c-1b"}));
        QVERIFY(r.calls[0] == *r.targetCall);
    }

    // The parts come in a fixed order: direction, user name, outcome label. "out" and "outbound"
    // share one word, as do "in" and "inbound".
    void summary_data()
    {
        QTest::addColumn<QJsonObject>("call");
        QTest::addColumn<QString>("summary");
        QTest::newRow("outbound with outcome")
            << QJsonObject{{"direction", "outbound"}, {"outcomeLabel", "Atendida"}} << "Saída · Atendida";
        QTest::newRow("out") << QJsonObject{{"direction", "out"}} << "Saída";
        QTest::newRow("in with both")
            << QJsonObject{{"direction", "in"}, {"originUserName", "Rui"}, {"outcomeLabel", "Atendida"}}
            << "Entrada · Rui · Atendida";
        QTest::newRow("inbound") << QJsonObject{{"direction", "inbound"}} << "Entrada";
        QTest::newRow("internal") << QJsonObject{{"direction", "internal"}, {"originUserName", "Ana"}} << "Interna · Ana";
        // The direction is matched by exact case. One that is not recognised adds no part at all,
        // unlike the activity summary of desk tasks, which falls back to "Entrada".
        QTest::newRow("unrecognised direction only") << QJsonObject{{"direction", "Outbound"}} << "";
        QTest::newRow("no direction") << QJsonObject{{"originUserName", "Rui"}, {"outcomeLabel", "Falhou"}}
                                      << "Rui · Falhou";
        // A part counts when its key is present, even if its text is empty: two empty parts leave
        // just the separator between them.
        QTest::newRow("empty parts count") << QJsonObject{{"originUserName", ""}, {"outcomeLabel", ""}} << " · ";
        QTest::newRow("nothing") << QJsonObject() << "";
    }

    void summary()
    {
        QFETCH(QJsonObject, call);
        QFETCH(QString, summary);
        // callId is required for decoding but has no effect on the expected text, so it is added
        // here and not in each row.
        call.insert("callId", "c-1");
        QCOMPARE(Note::Call::fromJson(call).summary(), summary);
    }

    // Notes come from targetCall if there is one, otherwise from the first entry that matches the
    // call id. Pending notes are added after them, and an id already in the result is skipped.
    void notesForCall_data()
    {
        QTest::addColumn<QString>("callId");
        QTest::addColumn<bool>("withTarget");
        QTest::addColumn<bool>("withPending");
        QTest::addColumn<std::vector<qint64>>("expected");
        QTest::newRow("target regardless of id") << "unrelated" << true << false << std::vector<qint64>{9};
        // Two entries carry "cc-2". Only the first is used, so note 2 is returned and note 5 is
        // not; entries are not merged.
        QTest::newRow("by canonical id, first match") << "cc-2" << false << false << std::vector<qint64>{2};
        // The entry holds notes 3, 4 and again 3, so duplicates are dropped within a single entry
        // as well.
        QTest::newRow("by call id") << "c-3" << false << false << std::vector<qint64>{3, 4};
        // The id is found in the callIds list of the second entry, whose other two ids differ from
        // it.
        QTest::newRow("by call ids") << "leg-b" << false << false << std::vector<qint64>{2};
        QTest::newRow("no match") << "nope" << false << false << std::vector<qint64>{};
        // The entry gives 3 and 4. Of the pending 4, 7, 7, the 4 is already there and 7 is taken
        // once, which leaves 3, 4, 7.
        QTest::newRow("pending appended, repeated ids once") << "c-3" << false << true << std::vector<qint64>{3, 4, 7};
        // Pending notes do not depend on a match: the unknown id still gets 4 and 7.
        QTest::newRow("pending alone") << "nope" << false << true << std::vector<qint64>{4, 7};
        QTest::newRow("target with pending") << "x" << true << true << std::vector<qint64>{9, 4, 7};
    }

    void notesForCall()
    {
        QFETCH(QString, callId);
        QFETCH(bool, withTarget);
        QFETCH(bool, withPending);
        QFETCH(std::vector<qint64>, expected);
        CallSpecificNotesResponse r;
        r.calls = {
            entry("c-1", "cc-1", std::nullopt, {makeNote(1)}),
            entry("c-2", "cc-2", std::vector<QString>{"leg-a", "leg-b"}, {makeNote(2)}),
            entry("c-2b", "cc-2", std::nullopt, {makeNote(5)}),
            entry("c-3", std::nullopt, std::nullopt, {makeNote(3), makeNote(4), makeNote(3, "repetida")}),
        };
        if (withTarget)
            r.targetCall = entry("t-1", "ct-1", std::nullopt, {makeNote(9)});
        if (withPending)
            r.pendingNotes = std::vector<Note>{makeNote(4, "pendente"), makeNote(7), makeNote(7)};
        const auto notes = r.notes(callId);
        QCOMPARE(ids(notes), expected);
        if (callId == QLatin1String("c-3")) {
            // The later copies of 3 and 4 read "repetida" and "pendente", so the generated text
            // proves which copy survived, something the ids alone cannot show.
            for (const Note &n : notes) {
                if (n.id == 3 || n.id == 4)
                    QCOMPARE(n.note, QStringLiteral("nota %1").arg(n.id));  // the first occurrence is kept
            }
        }
    }
};

QTEST_GUILESS_MAIN(TstCallerContext)
#include "tst_caller_context.moc"
