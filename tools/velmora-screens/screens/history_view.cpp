// The history screen (drafts, notice and error; loading; empty; no results; missed only) and
// the call detail (loading, with notes, empty, error, every fact).
#include "screen_registry.h"

#include "store/app_store_probe.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQuickItem>

namespace {

using velmora::screens::Screen;
using velmora::screens::ScreenRegistration;
using velmora::screens::Stage;
using velmora::store::AppStoreProbe;
using velmora::test::AppStoreFixture;

// A signed-in store with a directory user, a contact, a tag and six calls.
QJsonObject calls()
{
    // Takes `extra` by value, so the four common fields are added to a copy that is then returned.
    // A key given in both would end up with the common value.
    const auto call = [](const char *id, const char *number, const char *direction, const char *when, QJsonObject extra) {
        extra.insert("id", id);
        extra.insert("number", number);
        extra.insert("direction", direction);
        extra.insert("whenIso", when);
        return extra;
    };
    // Newest first, and each call has its own case. h1 matches the contact, in another form of the
    // number; h2 is the directory user at 204; h3 is the tag's number, missed; h5 was answered,
    // but not locally; h6 is a busy outgoing call that matches no name.
    const QJsonArray history{
        call("h1", "+351 912 345 678", "in", "2026-12-31T09:40:00Z",
             {{"canonicalCallId", "central-1"}, {"outcome", "answered"}, {"from", "+351912345678"}, {"to", "201"},
              {"toExtensionUserName", "Ana Lima"}, {"billableSec", 65}, {"durationSec", 80}, {"localOutcome", "answered"}}),
        call("h2", "204", "out", "2026-12-31T08:15:00Z", {{"outcome", "answered"}, {"from", "201"}, {"to", "204"}, {"durationSec", 3600}}),
        call("h3", "219000111", "missed", "2026-12-30T18:02:00Z", {{"outcome", "no_answer"}}),
        call("h4", "", "in", "2026-12-30T11:30:00Z", {{"outcome", "answered"}}),
        call("h5", "800200300", "in", "2026-12-29T16:45:00Z", {{"outcome", "answered"}, {"localOutcome", "no_answer"}}),
        call("h6", "+351 933 000 111", "out", "2026-12-28T10:05:00Z", {{"outcome", "busy"}}),
    };
    // The three name sources do not overlap: 912345678 is a contact, 204 a directory extension and
    // 219000111 a tag, so the name on a row tells which source gave it.
    return {{"phase", "signedIn"},
            {"history", history},
            {"contacts", QJsonArray{QJsonObject{{"id", 1}, {"name", QString::fromUtf8("João Silva")}, {"number", "912345678"}, {"favorite", true}}}},
            {"directory", QJsonArray{QJsonObject{{"id", 10},
                                                 {"name", "Rui Costa"},
                                                 {"extensions", QJsonArray{QJsonObject{{"number", "204"}}}},
                                                 {"presence", QJsonObject{{"effectiveState", "disponivel"}}}}}},
            {"tags", QJsonArray{QJsonObject{{"name", "Loja Centro"}, {"number", "219000111"}}}}};
}

QByteArray withCalls(QJsonObject extra = {})
{
    // Starts from a fresh copy of the full set, and `extra` is laid over it: a key such as
    // "history" would replace the six calls, while "callNoteDrafts" is simply added.
    QJsonObject fields = calls();
    for (auto it = extra.begin(); it != extra.end(); ++it)
        fields.insert(it.key(), it.value());
    return QJsonDocument(fields).toJson(QJsonDocument::Compact);
}

std::function<void(AppStoreFixture &)> apply(QByteArray json, std::function<void(AppStoreFixture &)> more = {})
{
    // The lambda owns the bytes and the extra step, as it runs after the arguments of apply() are
    // gone. The JSON goes in first, so `more` works on a store that already has the calls. It is
    // tested because calling an empty std::function throws.
    return [json = std::move(json), more = std::move(more)](AppStoreFixture &f) {
        f.apply(json.constData());
        if (more)
            more(f);
    };
}

std::function<void(Stage &)> setView(const char *name, QVariant value)
{
    // `name` is kept as a bare pointer, so it must outlive the lambda, as a string literal does.
    // The view is looked up when the step runs, since it does not exist at registration.
    return [name, value](Stage &stage) { stage.rig.find(QStringLiteral("historyView"))->setProperty(name, value); };
}

// The detail of the first call.
QVariantMap firstCall(AppStoreFixture &f)
{
    // Needs the calls to be in the store already: on an empty list value(0) gives an invalid
    // variant, and the item would be an empty map. The index is a position in historyView(), so h1
    // must stay first there.
    return {{"store", QVariant::fromValue(static_cast<QObject *>(&f.store()))},
            {"item", f.store().historyView().value(0).toMap()}};
}

velmora::api::NumberCallContext::Note note(qint64 id, const char *text, const char *author)
{
    velmora::api::NumberCallContext::Note n;
    n.id = id;
    n.note = QString::fromUtf8(text);
    n.createdAtIso = QStringLiteral("2026-12-31T10:00:00Z");
    // With a null author the field is left unset, which gives the second note in "notes" no
    // author. Otherwise the note's id serves as the author's id too.
    if (author)
        n.author = velmora::api::NumberCallContext::Note::Author{id, QString::fromUtf8(author)};
    return n;
}

// Must stand above `history`, whose initialiser reads it at once: constants in one source file are
// initialised in the order they are written. The first draft belongs to h1 through central-1; the
// second has a number and no text yet.
const QJsonArray drafts{
    QJsonObject{{"id", "7b0e4c8a-5f51-4d44-9a2e-1c2d3e4f5a6b"}, {"callId", "central-1"}, {"number", "+351912345678"},
                {"text", "Cliente pediu orçamento para a loja nova; ligar de volta amanhã de manhã."}},
    QJsonObject{{"id", "8c1f5d9b-6a62-4e55-8b3f-2d3e4f5a6b7c"}, {"callId", "c-2"}, {"number", "204"}, {"text", ""}}};

// "loading" and "empty" both lack history, and `refreshing` alone separates them. "noResults" and
// "missedOnly" keep all six calls in the store and narrow them in the view, by a query that fits
// none of them and by the missed filter.
const ScreenRegistration history(
    Screen(QStringLiteral("HistoryView"))
        .state(QStringLiteral("list"), withCalls().constData())
        .state(QStringLiteral("draftsNoticeError"),
               withCalls({{"callNoteDrafts", drafts},
                          {"callNoteNotice", "Nota guardada."},
                          {"sectionErrors", QJsonObject{{"history", QString::fromUtf8("Não foi possível carregar as chamadas.")}}}})
                   .constData())
        .state(QStringLiteral("loading"), R"({"phase": "signedIn", "refreshing": true})")
        .state(QStringLiteral("empty"), R"({"phase": "signedIn"})")
        .state(QStringLiteral("noResults"), withCalls().constData(), setView("query", QStringLiteral("zzz")))
        .state(QStringLiteral("missedOnly"), withCalls().constData(), setView("missedOnly", true)));

// The note data in these states is filed under central-1, the canonicalCallId of h1, and not under
// "h1". A change to that id in calls() would leave the detail without its notes, error or loading
// mark.
const ScreenRegistration detail(
    Screen(QStringLiteral("CallDetailView"))
        .properties(firstCall)
        .state(QStringLiteral("loading"), apply(withCalls(), [](AppStoreFixture &f) {
                   AppStoreProbe::setLoadingSavedCallNotes(f.store(), {QStringLiteral("central-1")});
               }))
        .state(QStringLiteral("notes"), apply(withCalls(), [](AppStoreFixture &f) {
                   // Two notes, one with an author and one without, so both forms of a note are
                   // seen.
                   AppStoreProbe::setSavedCallNotes(
                       f.store(), {{QStringLiteral("central-1"),
                                    {note(1, "Cliente pediu orçamento; enviar proposta até sexta.", "Eva Reis"),
                                     note(2, "Confirmou a morada de entrega.", nullptr)}}});
               }))
        .state(QStringLiteral("empty"), apply(withCalls(), [](AppStoreFixture &f) {
                   // An empty list under the key is not the same as no entry: it says that the
                   // notes of this call are known and that there are none.
                   AppStoreProbe::setSavedCallNotes(f.store(), {{QStringLiteral("central-1"), {}}});
               }))
        .state(QStringLiteral("error"), apply(withCalls(), [](AppStoreFixture &f) {
                   AppStoreProbe::setSavedCallNoteErrors(
                       f.store(), {{QStringLiteral("central-1"), QString::fromUtf8("Não foi possível carregar as notas desta chamada.")}});
               }))
        .state(QStringLiteral("everyFact"), apply(withCalls(), [](AppStoreFixture &f) {
                   // The same store data as in "empty"; the facts come from h1, such as 65
                   // billable seconds out of 80 and an outcome given both centrally and locally.
                   AppStoreProbe::setSavedCallNotes(f.store(), {{QStringLiteral("central-1"), {}}});
               }))
        .size(QSize(900, 900)));

}  // namespace
