// The call-note editor: in the root view's sheet for each state of its draft, and on its own
// over a draft that is gone.
#include "screen_registry.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

using velmora::screens::Screen;
using velmora::screens::ScreenRegistration;
using velmora::test::AppStoreFixture;

// One id in three places: the draft itself, selectedCallNoteId, and the draftId property of the
// editor shown alone. The sheet states need the first two to agree, or the selection would point
// at no draft.
const QString draftId = QStringLiteral("5f0c2a4e-8b1d-4c3a-9e7f-1a2b3c4d5e6f");
const QString noteText = QString::fromUtf8("Cliente pediu proposta para 12 extensões.\nLigar na segunda-feira às 10h.");

// Signed in with one selected draft of `text` (frozen when `submitted`), the caller a contact.
void selectedDraft(AppStoreFixture &fixture, const QString &text, bool submitted, const QJsonObject &more = {})
{
    // The draft's number is the same 912345678 as the contact's below, which is what ties it to
    // João Alves.
    QJsonObject draft{{"id", draftId}, {"callId", "c0"}, {"number", "912345678"}, {"from", "912345678"},
                      {"to", "201"}, {"startedAtIso", "2026-12-31T09:15:00Z"}, {"text", text}};
    // A submitted draft is marked by having submittedText at all, not by a flag; an unsubmitted
    // one lacks the key.
    if (submitted)
        draft.insert("submittedText", text.trimmed());
    QJsonObject fields{{"phase", "signedIn"},
                       {"contacts", QJsonArray{QJsonObject{{"id", 9}, {"name", QString::fromUtf8("João Alves")},
                                                           {"number", "912345678"}, {"favorite", false}}}},
                       {"callNoteDrafts", QJsonArray{draft}},
                       {"selectedCallNoteId", draftId}};
    // These go in last, and insert() replaces a value under an existing key, so `more` wins over
    // the fields above. With {"savingCallNote", true} it adds one field and changes none.
    for (auto it = more.begin(); it != more.end(); ++it)
        fields.insert(it.key(), it.value());
    fixture.apply(fields);
}

// Used with a submitted draft, while unsavedText goes with one that is still open. Both travel in
// callNoteError, so submittedText is what separates the two cases in the store.
const QString failedText = QString::fromUtf8(
    "O servidor não respondeu. A nota ficou guardada no Mac; podes tentar novamente.");
const QString unsavedText = QString::fromUtf8(
    "Não foi possível guardar o rascunho no Mac. Mantém a app aberta e tenta novamente.");

// The view is RootView, so the editor is reached through selectedCallNoteId and gets no draft id
// directly.
const ScreenRegistration inSheet(
    Screen(QStringLiteral("CallNoteEditor"))
        .view(QStringLiteral("RootView"))
        .state(QStringLiteral("emptyDraft"), [](AppStoreFixture &f) { selectedDraft(f, QString(), false); })
        .state(QStringLiteral("typedDraft"), [](AppStoreFixture &f) { selectedDraft(f, noteText, false); })
        .state(QStringLiteral("saving"),
               [](AppStoreFixture &f) { selectedDraft(f, noteText, true, {{"savingCallNote", true}}); })
        .state(QStringLiteral("failedSave"),
               [](AppStoreFixture &f) { selectedDraft(f, noteText, true, {{"callNoteError", failedText}}); })
        .state(QStringLiteral("errorBanner"),
               [](AppStoreFixture &f) { selectedDraft(f, noteText, false, {{"callNoteError", unsavedText}}); }));

const ScreenRegistration alone(
    Screen(QStringLiteral("CallNoteEditorForm"))
        .size(QSize(560, 540))
        .properties([](AppStoreFixture &f) {
            // fromValue() records the static type, so the cast makes the variant hold a plain
            // QObject pointer. The store lists no drafts in this state, so draftId names one that
            // cannot be found.
            return QVariantMap{{"store", QVariant::fromValue(static_cast<QObject *>(&f.store()))}, {"draftId", draftId}};
        })
        .view(QStringLiteral("CallNoteEditor"))
        .state(QStringLiteral("noDraft"), R"({"phase": "signedIn"})"));

}  // namespace
