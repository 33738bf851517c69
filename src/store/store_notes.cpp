// AppStore: call-note drafts (made when a call ends or for a past call, edited, kept in the
// draft vault of the session), saving a note to the service and loading the notes it keeps.
#include "store/app_store.h"

#include "api/client/mobile_api.h"
#include "api/models/api_error.h"
#include "api/models/device_identity.h"
#include "phone/native_phone.h"
#include "platform/uuid.h"
#include "storage/call_note_draft_vault.h"
#include "store/failure_text.h"

#include <QPointer>
#include <QRegularExpression>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace velmora::store {

namespace {

// Creates call-note drafts, edits them and sends them to the service one save at a time. Drafts
// enter through handleCallEnded or openCallNote, and addOrSelectCallNoteDraft keeps one per call
// id. New, edited and removed drafts change a copy of the list, which is published by its setter
// and then written by persistCallNoteDrafts, so a failed write leaves memory ahead of the vault.
// savingCallNote_ holds back edits, discards and a second save during a request. A coroutine
// copies generation_ before it waits and drops its result if the number has moved since.
const QString deviceWord = QString::fromUtf8(api::device::word);

// Whether a draft's note is blank (white space and line ends only).
bool isBlank(const QString &text)
{
    return text.trimmed().isEmpty();
}

// Takes the list by value, so passing callNoteDrafts_ leaves the member untouched until a setter
// gets the result. An id no draft has gives the list back unchanged.
std::vector<api::CallNoteDraft> without(std::vector<api::CallNoteDraft> drafts, const QUuid &id)
{
    drafts.erase(std::remove_if(drafts.begin(), drafts.end(), [&](const api::CallNoteDraft &d) { return d.id == id; }),
                 drafts.end());
    return drafts;
}

}  // namespace

// ---- Texts and small helpers

QString AppStore::callNoteUnscopedText()
{
    return QStringLiteral("O rascunho está nesta sessão, mas ainda não foi possível guardá-lo no ") + deviceWord +
           QStringLiteral(".");
}

QString AppStore::callNoteUnsavedText()
{
    return QStringLiteral("Não foi possível guardar o rascunho no ") + deviceWord +
           QStringLiteral(". Mantém a app aberta e tenta novamente.");
}

QString AppStore::callNoteKeptSuffix()
{
    return QStringLiteral(" A nota ficou guardada no ") + deviceWord + QStringLiteral("; podes tentar novamente.");
}

// Cuts at a grapheme boundary so that a letter and its combining mark, or a joined emoji, are not
// split. For "e", a combining accent and "x" with count 1, the size 3 is over the count, the first
// boundary is 2, and both units of the accented letter are returned.
QString AppStore::leadingGraphemes(const QString &text, int count)
{
    // A grapheme takes at least one UTF-16 unit, so a text with no more units than the count
    // cannot hold too many graphemes.
    if (text.size() <= count)
        return text;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = 0;
    for (int taken = 0; taken < count; ++taken) {
        const qsizetype next = finder.toNextBoundary();
        // The finder gives -1 past the last boundary: the text has fewer graphemes than allowed
        // and is returned whole.
        if (next < 0)
            return text;
        end = next;
    }
    return text.left(end);
}

// The whole string must match: an optional leading plus, then 1 to 31 digits, stars or hashes.
// "+351*1#" passes; a lone "+", a number with spaces or 32 digits do not.
bool AppStore::isCallNumber(const QString &number)
{
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("\\+?[0-9*#]{1,31}")));
    return pattern.match(number).hasMatch();
}

// Picks the other party's number. Any direction other than "incoming" counts as outgoing.
QString AppStore::callNumber(const phone::NativeCall &call)
{
    return call.direction == QLatin1String("incoming") ? call.from : call.to;
}

// The canonical id wins because handleCallEnded files its drafts under the canonical id too; the
// same call opened from the history then finds its existing draft. The item's own id is the
// fallback.
QString AppStore::callKey(const api::CallHistoryItem &item)
{
    return item.canonicalCallId ? *item.canonicalCallId : item.id;
}

// A call that names a tenant must match the current one. A missing or empty tenant is accepted
// only under UI testing.
bool AppStore::acceptsCallTenant(const phone::NativeCall &call, const QString &tenant) const
{
    if (call.tenantId && !call.tenantId->isEmpty())
        return *call.tenantId == tenant;
    return isUITesting_;
}

// ---- Making drafts

void AppStore::handleCallEnded(const phone::NativeCall &call)
{
    const std::optional<QString> tenant = tenantSlug();
    if (phase_ != Phase::signedIn || !tenant || !acceptsCallTenant(call, *tenant))
        return;
    const QString key = call.canonicalCallId();
    const QString number = callNumber(call);
    if (key.isEmpty() || !isCallNumber(number))
        return;

    api::CallNoteDraft draft;
    draft.id = uuid::generate();
    draft.callId = key;
    draft.number = number;
    draft.from = call.from;
    draft.to = call.to;
    draft.startedAtIso = call.startedAtIso;
    addOrSelectCallNoteDraft(std::move(draft));

    // Call contexts and their errors are keyed by the native call id, not by the canonical id the
    // draft uses. The setters run only when there is an entry to drop.
    if (callContexts_.count(call.id)) {
        std::map<QString, api::NumberCallContext> contexts = callContexts_;
        contexts.erase(call.id);
        setCallContexts(std::move(contexts));
    }
    if (callContextErrors_.contains(call.id)) {
        QMap<QString, QString> errors = callContextErrors_;
        errors.remove(call.id);
        setCallContextErrors(std::move(errors));
    }
}

// The new id and empty text are used only if the call has no draft yet; otherwise the existing
// draft is selected with what was already written.
void AppStore::openCallNote(const api::CallHistoryItem &item)
{
    api::CallNoteDraft draft;
    draft.id = uuid::generate();
    draft.callId = callKey(item);
    draft.number = item.number;
    draft.from = item.from;
    draft.to = item.to;
    draft.startedAtIso = item.whenIso;
    addOrSelectCallNoteDraft(std::move(draft));
}

void AppStore::addOrSelectCallNoteDraft(api::CallNoteDraft draft)
{
    if (phase_ != Phase::signedIn)
        return;
    const auto existing = std::find_if(callNoteDrafts_.begin(), callNoteDrafts_.end(),
                                       [&](const api::CallNoteDraft &d) { return d.callId == draft.callId; });
    if (existing != callNoteDrafts_.end()) {
        setSelectedCallNoteId(existing->id);
    } else {
        // Copied first, because the draft is moved into the list before the id is needed for the
        // selection.
        const QUuid id = draft.id;
        std::vector<api::CallNoteDraft> drafts = callNoteDrafts_;
        drafts.push_back(std::move(draft));
        setCallNoteDrafts(std::move(drafts));
        // A new draft does not take the editor from one already selected: if a call ends while
        // another note is open, its draft waits in the list.
        if (!selectedCallNoteId_)
            setSelectedCallNoteId(id);
        persistCallNoteDrafts();
    }
    setCallNoteNotice(std::nullopt);
}

// ---- The editor

std::optional<api::CallNoteDraft> AppStore::selectedCallNote() const
{
    if (!selectedCallNoteId_)
        return std::nullopt;
    for (const api::CallNoteDraft &draft : callNoteDrafts_) {
        if (draft.id == *selectedCallNoteId_)
            return draft;
    }
    // A selected id whose draft has left the list counts as no selection.
    return std::nullopt;
}

void AppStore::selectCallNote(const QUuid &id)
{
    setSelectedCallNoteId(id);
    setCallNoteError(std::nullopt);
}

void AppStore::updateCallNote(const QUuid &id, const QString &text)
{
    std::vector<api::CallNoteDraft> drafts = callNoteDrafts_;
    const auto it = std::find_if(drafts.begin(), drafts.end(), [&](const api::CallNoteDraft &d) { return d.id == id; });
    // Once submittedText is set the draft stays closed to edits, even after a failed save, so what
    // the editor holds cannot drift from what a retry sends.
    if (it == drafts.end() || it->submittedText || savingCallNote_)
        return;
    // Text over the limit is shortened, not refused.
    it->text = leadingGraphemes(text, callNoteLimit);
    setCallNoteDrafts(std::move(drafts));
    persistCallNoteDrafts();
}

void AppStore::closeCallNote()
{
    // Closing an untouched draft removes it, while one with text, or with a submitted text, stays
    // in the list for later.
    if (const std::optional<api::CallNoteDraft> selected = selectedCallNote();
        selected && isBlank(selected->text) && !selected->submittedText)
        discardCallNote(selected->id);
    setSelectedCallNoteId(std::nullopt);
}

void AppStore::discardCallNote(const QUuid &id)
{
    if (savingCallNote_)
        return;
    setCallNoteDrafts(without(callNoteDrafts_, id));
    if (selectedCallNoteId_ == id)
        setSelectedCallNoteId(std::nullopt);
    persistCallNoteDrafts();
}

// Writes the whole list, not one draft. On false the error text is already set and the list in
// memory is kept; saveCallNote depends on the result, the other callers go on without it.
bool AppStore::persistCallNoteDrafts()
{
    if (!callNoteScope_) {
        setCallNoteError(callNoteUnscopedText());
        return false;
    }
    try {
        callNoteVault_->save(callNoteDrafts_, *callNoteScope_);
    } catch (...) {
        setCallNoteError(callNoteUnsavedText());
        return false;
    }
    return true;
}

// ---- Saving and loading notes

QCoro::Task<void> AppStore::saveCallNote(QUuid id)
{
    const std::optional<QString> tenant = tenantSlug();
    if (phase_ != Phase::signedIn || !tenant || savingCallNote_)
        co_return;
    std::vector<api::CallNoteDraft> drafts = callNoteDrafts_;
    const auto it = std::find_if(drafts.begin(), drafts.end(), [&](const api::CallNoteDraft &d) { return d.id == id; });
    if (it == drafts.end() || isBlank(it->text))
        co_return;

    // Frozen from here on: a retry sends this text again under the same client note id.
    const std::optional<QString> previous = it->submittedText;
    // The first attempt freezes the trimmed text, so " Ligar " is sent as "Ligar"; later attempts
    // reuse that value.
    it->submittedText = previous ? *previous : it->text.trimmed();
    // Copied before the list is moved away, as the iterator must not be used after that.
    const api::CallNoteDraft draft = *it;
    setCallNoteDrafts(std::move(drafts));
    setCallNoteError(std::nullopt);
    // The frozen text has to be in the vault before the request leaves. If the write fails nothing
    // is sent, and submittedText gets its former value back, which opens a first-time draft for
    // editing again.
    if (!persistCallNoteDrafts()) {
        std::vector<api::CallNoteDraft> undone = callNoteDrafts_;
        for (api::CallNoteDraft &d : undone) {
            if (d.id == id)
                d.submittedText = previous;
        }
        setCallNoteDrafts(std::move(undone));
        co_return;
    }

    // The store may be destroyed during the wait, so no member may be touched afterwards until
    // this pointer has been checked.
    const QPointer<AppStore> guard(this);
    const qint64 generation = generation_;
    setSavingCallNote(true);
    std::exception_ptr failure;
    try {
        QJsonObject body = draft.requestBody(*tenant);
        api::CallNoteResponse response = co_await api_.request<api::CallNoteResponse>(
            QStringLiteral("/api/telephony/calls/notes"), QStringLiteral("POST"), std::move(body));
        if (!guard)
            co_return;
        // The reply belongs to an earlier generation: neither drafts nor messages are changed,
        // only the saving flag is released.
        if (generation_ != generation) {
            setSavingCallNote(false);
            co_return;
        }
        if (response.ok) {
            setCallNoteDrafts(without(callNoteDrafts_, id));
            persistCallNoteDrafts();
            if (selectedCallNoteId_ == id)
                setSelectedCallNoteId(std::nullopt);
            setCallNoteRevision(callNoteRevision_ + 1);
            // A reply without the pending field is treated as final.
            setCallNoteNotice(response.pending.value_or(false)
                                  ? QStringLiteral("Nota guardada. A aguardar o registo final da chamada.")
                                  : QStringLiteral("Nota guardada e partilhada com a equipa."));
            setSavingCallNote(false);
            co_return;
        }
        // A reply that is not ok joins the path of thrown errors, so the draft stays in the list,
        // frozen and ready for a retry.
        failure = std::make_exception_ptr(api::APIError::invalidResponse());
    } catch (...) {
        failure = std::current_exception();
    }
    if (!guard)
        co_return;
    // The error is shown only in the generation that started the save, but the flag is cleared in
    // either case, or later saves would be blocked.
    if (generation_ == generation)
        setCallNoteError(failureText(failure) + callNoteKeptSuffix());
    setSavingCallNote(false);
}

QCoro::Task<void> AppStore::loadSavedCallNotes(api::CallHistoryItem item, CancellationToken cancel)
{
    const std::optional<QString> tenant = tenantSlug();
    if (phase_ != Phase::signedIn || !tenant)
        co_return;
    const QString key = callKey(item);
    const qint64 generation = generation_;
    const QPointer<AppStore> guard(this);
    QSet<QString> loading = loadingSavedCallNotes_;
    loading.insert(key);
    setLoadingSavedCallNotes(std::move(loading));

    const QString path = api::MobileAPI::path(QStringLiteral("/api/telephony/calls/contact-history"),
                                              {{QStringLiteral("tenantId"), *tenant},
                                               {QStringLiteral("number"), item.number},
                                               {QStringLiteral("targetCallId"), key},
                                               {QStringLiteral("limit"), QStringLiteral("1")}});
    // Stays empty when the request throws, which is how the code below tells failure from a reply
    // with no notes.
    std::optional<api::CallSpecificNotesResponse> response;
    try {
        response = co_await api_.request<api::CallSpecificNotesResponse>(path, QStringLiteral("GET"));
    } catch (...) {
    }
    if (!guard || generation_ != generation)
        co_return;
    // A cancelled load stores neither notes nor an error, yet still takes its loading mark away
    // below.
    if (!cancel.isCancelled()) {
        if (response) {
            std::map<QString, std::vector<api::NumberCallContext::Note>> saved = savedCallNotes_;
            saved[key] = response->notes(key);
            setSavedCallNotes(std::move(saved));
            if (savedCallNoteErrors_.contains(key)) {
                QMap<QString, QString> errors = savedCallNoteErrors_;
                errors.remove(key);
                setSavedCallNoteErrors(std::move(errors));
            }
        } else {
            QMap<QString, QString> errors = savedCallNoteErrors_;
            errors.insert(key, QStringLiteral("Não foi possível carregar as notas desta chamada."));
            setSavedCallNoteErrors(std::move(errors));
        }
    }
    // Read again from the member instead of reusing the set from before the wait, so marks of
    // other calls that began loading meanwhile survive.
    QSet<QString> done = loadingSavedCallNotes_;
    done.remove(key);
    setLoadingSavedCallNotes(std::move(done));
}

}  // namespace velmora::store
