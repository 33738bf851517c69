/*
 * Converts call-note drafts to and from their stored JSON, builds the request that submits one and
 * reads the answer. The stored form and the request differ: `id` and `text` are stored under their
 * own names but sent as `clientNoteId` and `note`, and the tenant is added only to the request.
 */
#include "api/models/call_note.h"

#include "api/models/json.h"
#include "platform/uuid.h"

namespace velmora::api {

CallNoteDraft CallNoteDraft::fromJson(const QJsonObject &object)
{
    json::Reader r(object);
    CallNoteDraft d;
    d.id = r.required<QUuid>("id");
    d.callId = r.required<QString>("callId");
    d.number = r.required<QString>("number");
    d.from = r.optional<QString>("from");
    d.to = r.optional<QString>("to");
    d.startedAtIso = r.optional<QString>("startedAtIso");
    d.text = r.required<QString>("text");
    d.submittedText = r.optional<QString>("submittedText");
    return d;
}

QJsonObject CallNoteDraft::toJson() const
{
    return json::Writer()
        .put("id", id)
        .put("callId", callId)
        .put("number", number)
        .put("from", from)
        .put("to", to)
        .put("startedAtIso", startedAtIso)
        .put("text", text)
        .put("submittedText", submittedText)
        .object();
}

QJsonObject CallNoteDraft::requestBody(const QString &tenantId) const
{
    json::Writer body;
    // A present submittedText wins over later edits, so a repeated submission sends the same note
    // under the same clientNoteId. With submittedText "Ligar" and text "Ligar hoje", "Ligar" is
    // sent; without submittedText, " Ligar hoje " goes out trimmed.
    body.put("tenantId", tenantId)
        .put("callId", callId)
        .put("number", number)
        .put("clientNoteId", uuid::upperString(id))
        .put("note", submittedText ? *submittedText : text.trimmed());
    // An absent and an empty party are treated alike: the key is not put into the body.
    if (from && !from->isEmpty())
        body.put("from", *from);
    if (to && !to->isEmpty())
        body.put("to", *to);
    // Handed over as an optional, without the emptiness test used for `from` and `to`.
    body.put("startedAtIso", startedAtIso);
    return body.object();
}

CallNoteResponse CallNoteResponse::fromJson(const QJsonObject &object)
{
    json::Reader r(object);
    CallNoteResponse c;
    c.ok = r.required<bool>("ok");
    c.pending = r.optional<bool>("pending");
    return c;
}

}  // namespace velmora::api
