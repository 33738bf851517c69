// AppStore: the published fields as QML reads them. Records become maps keyed by their field
// names; an absent optional is left out of its map; none is an empty map or a null text.
#include "store/app_store.h"

#include <QJsonObject>

namespace velmora::store {

namespace {

// QML reads a key that was left out as undefined. The key must be Latin-1, which the literals used
// here are.
void put(QVariantMap &map, const char *key, const std::optional<QString> &value)
{
    if (value)
        map.insert(QString::fromLatin1(key), *value);
}

// In QML a null text reads as an empty string, so a text that is present but empty looks the same
// as none.
QString textOrNull(const std::optional<QString> &value)
{
    return value ? *value : QString();
}

// Shared by the user's tenant and the device's selected tenant, which therefore have the same
// shape in QML.
QVariantMap tenantView(const api::Tenant &tenant)
{
    return {{QStringLiteral("id"), tenant.id}, {QStringLiteral("name"), tenant.name}, {QStringLiteral("slug"), tenant.slug}};
}

// The canonical number is the one key that can be missing.
QVariantMap contactView(const api::PersonalContact &contact)
{
    QVariantMap map{{QStringLiteral("id"), contact.id},
                    {QStringLiteral("name"), contact.name},
                    {QStringLiteral("number"), contact.number},
                    {QStringLiteral("favorite"), contact.favorite}};
    put(map, "canonicalNumber", contact.canonicalNumber);
    return map;
}

// The extensions and presence keys are there for every user; a user without extensions gets an
// empty list, so QML can go through it without a check.
QVariantMap directoryUserView(const api::DirectoryUser &user)
{
    QVariantList extensions;
    for (const api::DirectoryUser::ExtensionNumber &extension : user.extensions) {
        // A new map for each extension, so a display name cannot carry over to the next one that
        // lacks it.
        QVariantMap map{{QStringLiteral("number"), extension.number}};
        put(map, "display_name", extension.display_name);
        extensions.append(map);
    }
    return {{QStringLiteral("id"), user.id},
            {QStringLiteral("name"), user.name},
            {QStringLiteral("extensions"), extensions},
            {QStringLiteral("presence"), QVariantMap{{QStringLiteral("effectiveState"), user.presence.effectiveState}}}};
}

// Joins stored fields with two results worked out by the item, its outcome label and whether it
// was missed, so QML does not repeat those rules.
QVariantMap historyItemView(const api::CallHistoryItem &item)
{
    QVariantMap map{{QStringLiteral("id"), item.id},
                    {QStringLiteral("whenIso"), item.whenIso},
                    {QStringLiteral("direction"), item.direction},
                    {QStringLiteral("number"), item.number},
                    {QStringLiteral("date"), item.date},
                    {QStringLiteral("outcomeLabel"), item.outcomeLabel()},
                    {QStringLiteral("isMissed"), item.isMissed()}};
    put(map, "canonicalCallId", item.canonicalCallId);
    put(map, "globalOutcome", item.globalOutcome);
    put(map, "outcome", item.outcome);
    put(map, "localOutcome", item.localOutcome);
    put(map, "statusLabel", item.statusLabel);
    put(map, "from", item.from);
    put(map, "to", item.to);
    put(map, "fromExtensionUserName", item.fromExtensionUserName);
    put(map, "toExtensionUserName", item.toExtensionUserName);
    // Handled by hand since put takes texts only. The test is for presence, not for value: a
    // duration of 0 is inserted as 0, an unset one leaves the key out.
    if (item.durationSec)
        map.insert(QStringLiteral("durationSec"), *item.durationSec);
    if (item.billableSec)
        map.insert(QStringLiteral("billableSec"), *item.billableSec);
    return map;
}

QVariantMap tagView(const api::ContactTag &tag)
{
    QVariantMap map{{QStringLiteral("name"), tag.name}, {QStringLiteral("number"), tag.number}};
    put(map, "canonicalNumber", tag.canonicalNumber);
    return map;
}

// The keys are the ones toJson writes, so a change to the draft's JSON also changes what QML sees.
QVariantMap draftView(const api::CallNoteDraft &draft)
{
    return draft.toJson().toVariantMap();
}

// The author and the call are nested maps whose keys appear only if the note has them; QML must
// check for each before reading into it.
QVariantMap noteView(const api::NumberCallContext::Note &note)
{
    QVariantMap map{{QStringLiteral("id"), note.id}, {QStringLiteral("note"), note.note}};
    put(map, "createdAtIso", note.createdAtIso);
    if (note.author)
        map.insert(QStringLiteral("author"),
                   QVariantMap{{QStringLiteral("id"), note.author->id}, {QStringLiteral("name"), note.author->name}});
    if (note.call) {
        // The summary is computed here and stored as text; the call's own optional fields are left
        // out one by one.
        QVariantMap call{{QStringLiteral("callId"), note.call->callId}, {QStringLiteral("summary"), note.call->summary()}};
        put(call, "startedAtIso", note.call->startedAtIso);
        put(call, "direction", note.call->direction);
        put(call, "outcome", note.call->outcome);
        put(call, "outcomeLabel", note.call->outcomeLabel);
        put(call, "originUserName", note.call->originUserName);
        map.insert(QStringLiteral("call"), call);
    }
    return map;
}

// Keeps the order of the notes. Used for the recent notes of a call context and for the saved
// notes.
QVariantList notesView(const std::vector<api::NumberCallContext::Note> &notes)
{
    QVariantList list;
    for (const auto &note : notes)
        list.append(noteView(note));
    return list;
}

QVariantMap callContextView(const api::NumberCallContext &context)
{
    // The recentNotes key is present even when there are no notes, unlike the profile key below.
    QVariantMap map{{QStringLiteral("number"), context.number}, {QStringLiteral("recentNotes"), notesView(context.recentNotes)}};
    if (context.profile) {
        // A profile whose fields are all unset still gives an empty map, so the key tells that a
        // profile exists.
        QVariantMap profile;
        put(profile, "description", context.profile->description);
        put(profile, "status", context.profile->status);
        put(profile, "generatedAt", context.profile->generatedAt);
        map.insert(QStringLiteral("profile"), profile);
    }
    return map;
}

// Calls view once per item and keeps their order, so an index in the QML list is also the index in
// the store's vector. An empty vector gives an empty list.
template<typename T, typename F>
QVariantList listView(const std::vector<T> &items, F view)
{
    QVariantList list;
    list.reserve(qsizetype(items.size()));
    for (const T &item : items)
        list.append(view(item));
    return list;
}

// Turns the texts into variants, as QML reads a QVariantMap as an object with the keys as property
// names.
QVariantMap textMapView(const QMap<QString, QString> &map)
{
    QVariantMap result;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        result.insert(it.key(), it.value());
    return result;
}

}  // namespace

// Without a context the map is empty; with one, both the user and device keys are present, and the
// optional parts are nested inside them.
QVariantMap AppStore::contextView() const
{
    if (!context_)
        return {};
    const api::MobileUser &user = context_->user;
    QVariantMap userMap{{QStringLiteral("id"), user.id},
                        {QStringLiteral("name"), user.name},
                        {QStringLiteral("email"), user.email},
                        {QStringLiteral("role"), user.role}};
    if (user.tenant)
        userMap.insert(QStringLiteral("tenant"), tenantView(*user.tenant));
    // An absent list leaves the key out, while a list that is present but empty gives an empty
    // list, so QML can tell the two apart.
    if (user.extensions)
        userMap.insert(QStringLiteral("extensions"),
                       listView(*user.extensions, [](const api::UserExtension &e) { return e.toJson().toVariantMap(); }));
    const api::MobileDevice &device = context_->device;
    QVariantMap deviceMap{{QStringLiteral("id"), device.id}};
    put(deviceMap, "installation_id", device.installation_id);
    if (device.selected_tenant)
        deviceMap.insert(QStringLiteral("selected_tenant"), tenantView(*device.selected_tenant));
    // Only the id and number of the preferred extension are passed on, not a whole extension
    // record as in the user's list.
    if (device.preferred_extension)
        deviceMap.insert(QStringLiteral("preferred_extension"),
                         QVariantMap{{QStringLiteral("id"), device.preferred_extension->id},
                                     {QStringLiteral("number"), device.preferred_extension->number}});
    return {{QStringLiteral("user"), userMap}, {QStringLiteral("device"), deviceMap}};
}

// Each read builds a new list from the current records, so changes QML makes to the result do not
// reach the store, and a view held for long does not follow it.
QVariantList AppStore::contactsView() const { return listView(contacts_, contactView); }
QVariantList AppStore::directoryView() const { return listView(directory_, directoryUserView); }
QVariantList AppStore::historyView() const { return listView(history_, historyItemView); }
QVariantList AppStore::tagsView() const { return listView(tags_, tagView); }

// Both states come together or not at all: an empty map means that no presence is known.
QVariantMap AppStore::presenceView() const
{
    if (!presence_)
        return {};
    return {{QStringLiteral("manualState"), presence_->manualState},
            {QStringLiteral("effectiveState"), presence_->effectiveState}};
}

QString AppStore::desiredPresenceView() const { return textOrNull(desiredPresence_); }
QVariantMap AppStore::sectionErrorsView() const { return textMapView(sectionErrors_); }
QString AppStore::transferDirectoryErrorView() const { return textOrNull(transferDirectoryError_); }
QString AppStore::errorView() const { return textOrNull(error_); }
QVariantList AppStore::callNoteDraftsView() const { return listView(callNoteDrafts_, draftView); }

// The id is given in its 36-character form with hyphens and no braces, so code comparing it with
// another id must use the same form.
QString AppStore::selectedCallNoteIdView() const
{
    return selectedCallNoteId_ ? selectedCallNoteId_->toString(QUuid::WithoutBraces) : QString();
}

QString AppStore::callNoteErrorView() const { return textOrNull(callNoteError_); }
QString AppStore::callNoteNoticeView() const { return textOrNull(callNoteNotice_); }

// One entry per key of callContexts_; a key without a context is missing here, and its failure, if
// recorded, is in callContextErrorsView.
QVariantMap AppStore::callContextsView() const
{
    QVariantMap result;
    for (const auto &[key, context] : callContexts_)
        result.insert(key, callContextView(context));
    return result;
}

QVariantMap AppStore::callContextErrorsView() const { return textMapView(callContextErrors_); }

// A key whose notes are an empty vector gives an empty list, which differs from a key that is not
// there.
QVariantMap AppStore::savedCallNotesView() const
{
    QVariantMap result;
    for (const auto &[key, notes] : savedCallNotes_)
        result.insert(key, notesView(notes));
    return result;
}

QVariantMap AppStore::savedCallNoteErrorsView() const { return textMapView(savedCallNoteErrors_); }

// Sorted so that the same keys give the same list, whatever order their container holds them in.
QStringList AppStore::loadingSavedCallNotesView() const
{
    QStringList keys(loadingSavedCallNotes_.cbegin(), loadingSavedCallNotes_.cend());
    keys.sort();
    return keys;
}

}  // namespace velmora::store
