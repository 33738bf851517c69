/*
 * Reads what the service knows about a phone number and the notes on its calls, and chooses the
 * notes to show for one call. Both responses use the same Note type, so a change to how a note is
 * read affects both. Reading keeps the data as it arrives; matching a call, merging pending notes
 * and removing duplicates happen later, in CallSpecificNotesResponse::notes().
 */
#include "api/models/caller_context.h"

#include "api/models/json.h"

#include <QSet>
#include <QStringList>

#include <algorithm>

namespace velmora::api {

namespace {

// Accepts the short and long spellings of a direction. An unknown one gives nothing, so summary()
// leaves the part out instead of showing the raw code.
std::optional<QString> directionLabel(const std::optional<QString> &direction)
{
    if (!direction)
        return std::nullopt;
    if (*direction == QLatin1String("out") || *direction == QLatin1String("outbound"))
        return QStringLiteral("Saída");
    if (*direction == QLatin1String("in") || *direction == QLatin1String("inbound"))
        return QStringLiteral("Entrada");
    if (*direction == QLatin1String("internal"))
        return QStringLiteral("Interna");
    return std::nullopt;
}

bool matches(const CallSpecificNotesResponse::Entry &entry, const QString &callId)
{
    // An absent optional never equals a string, so an entry lacking these ids cannot match here,
    // not even for an empty callId.
    if (entry.canonicalCallId == callId || entry.callId == callId)
        return true;
    // The list is tested for presence before it is dereferenced; any one of its ids is enough.
    return entry.callIds && std::find(entry.callIds->begin(), entry.callIds->end(), callId) != entry.callIds->end();
}

}  // namespace

NumberCallContext::Profile NumberCallContext::Profile::fromJson(const QJsonObject &object)
{
    json::Reader r(object);
    Profile p;
    p.description = r.optional<QString>("description");
    p.status = r.optional<QString>("status");
    p.generatedAt = r.optional<QString>("generatedAt");
    return p;
}

NumberCallContext::Note::Author NumberCallContext::Note::Author::fromJson(const QJsonObject &object)
{
    json::Reader r(object);
    Author a;
    a.id = r.required<qint64>("id");
    a.name = r.required<QString>("name");
    return a;
}

NumberCallContext::Note::Call NumberCallContext::Note::Call::fromJson(const QJsonObject &object)
{
    json::Reader r(object);
    Call c;
    c.callId = r.required<QString>("callId");
    c.startedAtIso = r.optional<QString>("startedAtIso");
    c.direction = r.optional<QString>("direction");
    c.outcome = r.optional<QString>("outcome");
    c.outcomeLabel = r.optional<QString>("outcomeLabel");
    c.originUserName = r.optional<QString>("originUserName");
    return c;
}

QString NumberCallContext::Note::Call::summary() const
{
    QStringList parts;
    // The order of this list is the order shown. The raw `outcome` is not used when outcomeLabel
    // is absent. Direction "in" with no user and the label "Atendida" gives "Entrada · Atendida".
    for (const std::optional<QString> &part : {directionLabel(direction), originUserName, outcomeLabel}) {
        if (part)
            parts.append(*part);
    }
    return parts.join(QStringLiteral(" · "));
}

NumberCallContext::Note NumberCallContext::Note::fromJson(const QJsonObject &object)
{
    json::Reader r(object);
    Note n;
    n.id = r.required<qint64>("id");
    n.note = r.required<QString>("note");
    n.createdAtIso = r.optional<QString>("createdAtIso");
    // An author may be missing, but one that is present is read with both its id and its name as
    // required.
    n.author = r.optional<Author>("author");
    n.call = r.optional<Call>("call");
    return n;
}

NumberCallContext NumberCallContext::fromJson(const QJsonObject &object)
{
    json::Reader r(object);
    NumberCallContext c;
    c.number = r.required<QString>("number");
    c.profile = r.optional<Profile>("profile");
    // Required, so a number without notes is expected to come with an empty list.
    c.recentNotes = r.required<std::vector<Note>>("recentNotes");
    return c;
}

CallSpecificNotesResponse::Entry CallSpecificNotesResponse::Entry::fromJson(const QJsonObject &object)
{
    json::Reader r(object);
    Entry e;
    // All three forms of identity are optional. An entry with none of them matches no callId, and
    // notes() can reach its notes only when it is the target call.
    e.callId = r.optional<QString>("callId");
    e.canonicalCallId = r.optional<QString>("canonicalCallId");
    e.callIds = r.optional<std::vector<QString>>("callIds");
    e.notes = r.required<std::vector<NumberCallContext::Note>>("notes");
    return e;
}

CallSpecificNotesResponse CallSpecificNotesResponse::fromJson(const QJsonObject &object)
{
    json::Reader r(object);
    CallSpecificNotesResponse c;
    c.calls = r.required<std::vector<Entry>>("calls");
    c.targetCall = r.optional<Entry>("targetCall");
    c.pendingNotes = r.optional<std::vector<NumberCallContext::Note>>("pendingNotes");
    return c;
}

std::vector<NumberCallContext::Note> CallSpecificNotesResponse::notes(const QString &callId) const
{
    // Points into this object's own members to avoid copying a list; it stays null when no call is
    // found.
    const std::vector<NumberCallContext::Note> *base = nullptr;
    if (targetCall) {
        // The target is taken without comparing its ids with callId, and a target with no notes
        // does not fall back to `calls`.
        base = &targetCall->notes;
    } else {
        // Only the first matching entry is used; notes of later matches are not merged in.
        const auto it = std::find_if(calls.begin(), calls.end(), [&](const Entry &e) { return matches(e, callId); });
        if (it != calls.end())
            base = &it->notes;
    }

    std::vector<NumberCallContext::Note> out;
    // Shared by both uses of take(), so an id is kept once across the two lists as well as within
    // each.
    QSet<qint64> seen;
    auto take = [&](const std::vector<NumberCallContext::Note> &list) {
        for (const NumberCallContext::Note &note : list) {
            if (!seen.contains(note.id)) {
                seen.insert(note.id);
                out.push_back(note);
            }
        }
    };
    // The call's notes go first because the first copy of an id wins. With ids 5 and 8 here and 8
    // and 9 pending, the result is 5, 8, 9, with 8 taken from the call.
    if (base)
        take(*base);
    // Pending notes are added even when no call matched, so the result can consist of them alone.
    if (pendingNotes)
        take(*pendingNotes);
    return out;
}

}  // namespace velmora::api
