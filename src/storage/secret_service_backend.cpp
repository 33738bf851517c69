/*
 * Implements the four keychain primitives over the Secret Service with blocking libsecret calls.
 * Each primitive opens its own Conversation, searches for items by service and account, and then
 * acts or refuses according to what it found. A locked item or collection that stands in the way
 * is refused with a status instead of being unlocked. GLib errors are folded into the few status
 * numbers the store compares, and a single deadline covers the calls of one primitive.
 */
#include <libsecret/secret.h>  // before any Qt header: glib has a member named `signals`

#include "storage/call_deadline.h"
#include "storage/secret_service_backend.h"

#include <memory>

namespace velmora::storage {

namespace {

constexpr const char *kContentType = "application/octet-stream";

// Built once, on first use; the entry with the null name ends the attribute list for libsecret.
const SecretSchema &itemSchema()
{
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "velmora.app.KeychainItem";
        // Items are matched by their two attributes alone, whoever created them.
        s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return schema;
}

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template<typename T>
using GRef = std::unique_ptr<T, GObjectUnref>;

// GLib wants the error pointer null when a call starts, so a slot may go to a second call only if
// the first set no error. The loops over items make a new slot each time round.
struct ErrorSlot {
    GError *error = nullptr;
    ~ErrorSlot()
    {
        if (error)
            g_error_free(error);
    }
    GError **out() { return &error; }
};

struct HashTableUnref {
    void operator()(GHashTable *table) const { g_hash_table_unref(table); }
};

struct ValueUnref {
    void operator()(SecretValue *value) const { secret_value_unref(value); }
};

// The items a search returned; they are unreferenced with the list.
class ItemList {
public:
    explicit ItemList(GList *list) : list_(list) {}
    ~ItemList() { g_list_free_full(list_, g_object_unref); }
    ItemList(const ItemList &) = delete;
    ItemList &operator=(const ItemList &) = delete;

    bool empty() const { return list_ == nullptr; }
    bool anyLocked() const
    {
        for (GList *l = list_; l; l = l->next) {
            if (secret_item_get_locked(SECRET_ITEM(l->data)))
                return true;
        }
        return false;
    }
    // The item is borrowed from the list and lives only as long as the list keeps it. Null when
    // the list is empty or holds locked items alone.
    SecretItem *firstUnlocked() const
    {
        for (GList *l = list_; l; l = l->next) {
            if (!secret_item_get_locked(SECRET_ITEM(l->data)))
                return SECRET_ITEM(l->data);
        }
        return nullptr;
    }
    GList *list() const { return list_; }

private:
    GList *list_;
};

// Tells a service that cannot be reached from one that answered with an error. The domain is
// checked before the code because code numbers repeat between domains. Example:
// G_DBUS_ERROR_NO_REPLY gives true and ends up as interactionNotAllowed, while
// G_DBUS_ERROR_INVALID_ARGS falls to the default and ends up as internalComponent.
bool unreachable(const GError *error)
{
    if (error->domain == G_IO_ERROR)
        return error->code != G_IO_ERROR_DBUS_ERROR;  // the bus itself: missing, closed, cancelled
    if (error->domain != G_DBUS_ERROR)
        return false;
    switch (error->code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_NO_REPLY:
    case G_DBUS_ERROR_IO_ERROR:
    case G_DBUS_ERROR_BAD_ADDRESS:
    case G_DBUS_ERROR_NO_SERVER:
    case G_DBUS_ERROR_TIMEOUT:
    case G_DBUS_ERROR_TIMED_OUT:
    case G_DBUS_ERROR_NO_NETWORK:
    case G_DBUS_ERROR_DISCONNECTED:
    case G_DBUS_ERROR_ACCESS_DENIED:
    case G_DBUS_ERROR_AUTH_FAILED:
    case G_DBUS_ERROR_UNKNOWN_METHOD:  // what a daemon without the default collection answers
    case G_DBUS_ERROR_UNKNOWN_OBJECT:
    case G_DBUS_ERROR_UNKNOWN_INTERFACE:
    case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
    case G_DBUS_ERROR_SPAWN_FORK_FAILED:
    case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
    case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
    case G_DBUS_ERROR_SPAWN_FAILED:
    case G_DBUS_ERROR_SPAWN_SETUP_FAILED:
    case G_DBUS_ERROR_SPAWN_CONFIG_INVALID:
    case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
    case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
    case G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID:
    case G_DBUS_ERROR_SPAWN_FILE_INVALID:
    case G_DBUS_ERROR_SPAWN_NO_MEMORY:
        return true;
    default:
        return false;
    }
}

OSStatus statusOf(const GError *error)
{
    if (error->domain == SECRET_ERROR) {
        switch (error->code) {
        case SECRET_ERROR_IS_LOCKED:
            return keychain_status::interactionNotAllowed;
        // An item can vanish between the search and the call on it. During an update this answer
        // sends the store's write() on to add().
        case SECRET_ERROR_NO_SUCH_OBJECT:
            return keychain_status::itemNotFound;
        case SECRET_ERROR_ALREADY_EXISTS:
            return keychain_status::duplicateItem;
        default:
            return keychain_status::internalComponent;
        }
    }
    return unreachable(error) ? keychain_status::interactionNotAllowed : keychain_status::internalComponent;
}

KeychainReply refused(OSStatus status, const QString &reason)
{
    KeychainReply reply;
    reply.status = status;
    reply.reason = reason;
    return reply;
}

KeychainReply refused(OSStatus status, const char *reason)
{
    return refused(status, QString::fromUtf8(reason));
}

// The deadline is checked first: a call it cancelled fails with a plain cancellation error, which
// would not say that time ran out. With a limit of 2000 ms and step "search" the reason reads
// "search: the Secret Service did not answer within 2000 ms". If there is no error object, the
// status is internalComponent.
KeychainReply failed(const GError *error, const CallDeadline &deadline, const char *step)
{
    if (deadline.expired()) {
        return refused(keychain_status::interactionNotAllowed,
                       QStringLiteral("%1: the Secret Service did not answer within %2 ms")
                           .arg(QString::fromUtf8(step))
                           .arg(deadline.limit().count()));
    }
    KeychainReply reply;
    reply.status = error ? statusOf(error) : keychain_status::internalComponent;
    reply.reason = QString::fromUtf8(step) + QStringLiteral(": ") +
                   (error ? QString::fromUtf8(error->message) : QStringLiteral("no answer"));
    return reply;
}

std::unique_ptr<GHashTable, HashTableUnref> attributesFor(const KeychainQuery &query)
{
    // Keys are literals and are not freed; values are copies that the table frees, needed because
    // the toUtf8() buffers are gone after each statement.
    std::unique_ptr<GHashTable, HashTableUnref> table(
        g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, g_free));
    g_hash_table_insert(table.get(), const_cast<char *>("service"), g_strdup(query.service.toUtf8().constData()));
    // Without an account the table holds the service alone, which matches the items of all its
    // accounts.
    if (query.account)
        g_hash_table_insert(table.get(), const_cast<char *>("account"), g_strdup(query.account->toUtf8().constData()));
    return table;
}

// One Secret Service conversation: a session-bus connection and a fresh service proxy, so
// nothing outlives a daemon or a bus that went away.
class Conversation {
public:
    // The clock starts here and runs through open(), search() and the later calls: with a limit of
    // 2000 ms, an open() of 1500 ms leaves 500 ms for the rest.
    explicit Conversation(std::chrono::milliseconds limit) : deadline_(limit) {}

    // Connects; with `forSecrets` also opens the session that carries secret values.
    bool open(bool forSecrets, KeychainReply &failure)
    {
        ErrorSlot error;
        bus_.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, deadline_.cancellable(), error.out()));
        if (!bus_) {
            failure = failed(error.error, deadline_, "session bus");
            return false;
        }
        // A bus that goes away must end calls with an error, not the process.
        g_dbus_connection_set_exit_on_close(bus_.get(), FALSE);
        // The session is needed to transfer secret values; remove() asks for none because it
        // neither reads nor writes them.
        service_.reset(secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr,
                                                forSecrets ? SECRET_SERVICE_OPEN_SESSION : SECRET_SERVICE_NONE,
                                                deadline_.cancellable(), error.out()));
        if (!service_) {
            failure = failed(error.error, deadline_, "Secret Service");
            return false;
        }
        return true;
    }

    // Every item matching the query, locked ones included; nothing is unlocked.
    std::unique_ptr<ItemList> search(const KeychainQuery &query, KeychainReply &failure)
    {
        ErrorSlot error;
        auto attributes = attributesFor(query);
        // SECRET_SEARCH_ALL asks for more than the first match. The unlock and load-secrets flags
        // are left out, so locked items stay locked and copy() has to load the secret itself.
        GList *found = secret_service_search_sync(service_.get(), &itemSchema(), attributes.get(),
                                                  SECRET_SEARCH_ALL, deadline_.cancellable(), error.out());
        // A null list also means no match, so failure is judged by the error alone. For callers a
        // null result is a failure, and an ItemList that is empty() is a search without matches.
        if (error.error) {
            failure = failed(error.error, deadline_, "search");
            g_list_free_full(found, g_object_unref);
            return nullptr;
        }
        return std::make_unique<ItemList>(found);
    }

    SecretService *service() const { return service_.get(); }
    const CallDeadline &deadline() const { return deadline_; }

private:
    // Declared first and so destroyed last, after the proxy and the bus reference are released.
    CallDeadline deadline_;
    GRef<GDBusConnection> bus_;
    GRef<SecretService> service_;
};

// The length is passed explicitly, so zero bytes inside the value are kept.
std::unique_ptr<SecretValue, ValueUnref> secretValue(const QByteArray &value)
{
    return std::unique_ptr<SecretValue, ValueUnref>(
        secret_value_new(value.constData(), static_cast<gssize>(value.size()), kContentType));
}

}  // namespace

// The limit applies to each primitive anew, so a store write that updates and then adds can take
// about twice as long.
SecretServiceBackend::SecretServiceBackend(std::chrono::milliseconds limit) : limit_(limit) {}

KeychainReply SecretServiceBackend::copy(const KeychainQuery &query)
{
    KeychainReply failure;
    Conversation talk(limit_);
    if (!talk.open(true, failure))
        return failure;
    auto items = talk.search(query, failure);
    if (!items)
        return failure;
    if (items->empty())
        return refused(keychain_status::itemNotFound, "no such item");
    // Several items can match; one unlocked item is enough to answer.
    SecretItem *item = items->firstUnlocked();
    if (!item)
        return refused(keychain_status::interactionNotAllowed, "the item is locked");

    ErrorSlot error;
    if (!secret_item_load_secret_sync(item, talk.deadline().cancellable(), error.out()))
        return failed(error.error, talk.deadline(), "load secret");
    KeychainReply reply;
    std::unique_ptr<SecretValue, ValueUnref> value(secret_item_get_secret(item));
    if (!value) {
        // The status stays success and data stays absent, which the store reports as InvalidData.
        // A secret of length zero does set data and reads as an empty value.
        reply.reason = QStringLiteral("the item has no secret");
        return reply;
    }
    gsize length = 0;
    const gchar *bytes = secret_value_get(value.get(), &length);
    reply.data = QByteArray(bytes, static_cast<qsizetype>(length));
    return reply;
}

KeychainReply SecretServiceBackend::update(const KeychainQuery &query, const QByteArray &value)
{
    KeychainReply failure;
    Conversation talk(limit_);
    if (!talk.open(true, failure))
        return failure;
    auto items = talk.search(query, failure);
    if (!items)
        return failure;
    if (items->empty())
        return refused(keychain_status::itemNotFound, "no such item");
    if (items->anyLocked())
        return refused(keychain_status::interactionNotAllowed, "the item is locked");

    auto secret = secretValue(value);
    // Each match gets the new value, because copy() reads whichever unlocked one comes first. The
    // first failure ends the loop, and the items before it keep the new value.
    for (GList *l = items->list(); l; l = l->next) {
        ErrorSlot error;
        if (!secret_item_set_secret_sync(SECRET_ITEM(l->data), secret.get(), talk.deadline().cancellable(),
                                         error.out()))
            return failed(error.error, talk.deadline(), "set secret");
    }
    return KeychainReply{};
}

KeychainReply SecretServiceBackend::add(const KeychainQuery &query, const QByteArray &value)
{
    KeychainReply failure;
    Conversation talk(limit_);
    if (!talk.open(true, failure))
        return failure;
    auto items = talk.search(query, failure);
    if (!items)
        return failure;
    // The create call below replaces a matching item, so this check is what makes an add on an
    // existing one answer duplicateItem.
    if (!items->empty())
        return refused(keychain_status::duplicateItem, "the item exists");

    ErrorSlot error;
    GRef<SecretCollection> collection(secret_collection_for_alias_sync(
        talk.service(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, talk.deadline().cancellable(),
        error.out()));
    if (!collection) {
        // Null without an error means that no collection has the default alias.
        if (error.error)
            return failed(error.error, talk.deadline(), "default collection");
        return refused(keychain_status::interactionNotAllowed, "the Secret Service has no default collection");
    }
    if (secret_collection_get_locked(collection.get()))
        return refused(keychain_status::interactionNotAllowed, "the default collection is locked");

    auto attributes = attributesFor(query);
    // The label is for display and takes no part in matching; account "call-note-drafts-v1-u1"
    // gives "Velmora: call-note-drafts-v1-u1".
    const QByteArray label = QStringLiteral("Velmora: %1").arg(query.account.value_or(QString())).toUtf8();
    auto secret = secretValue(value);
    // Replace: an add that raced another one leaves one item, not two.
    GRef<SecretItem> item(secret_item_create_sync(collection.get(), &itemSchema(), attributes.get(),
                                                  label.constData(), secret.get(), SECRET_ITEM_CREATE_REPLACE,
                                                  talk.deadline().cancellable(), error.out()));
    if (!item)
        return failed(error.error, talk.deadline(), "create item");
    return KeychainReply{};
}

KeychainReply SecretServiceBackend::remove(const KeychainQuery &query)
{
    KeychainReply failure;
    Conversation talk(limit_);
    if (!talk.open(false, failure))
        return failure;
    auto items = talk.search(query, failure);
    if (!items)
        return failure;
    if (items->empty())
        return refused(keychain_status::itemNotFound, "no such item");
    // Deleting a locked item could ask for an unlock; refuse before deleting anything.
    if (items->anyLocked())
        return refused(keychain_status::interactionNotAllowed, "an item is locked");
    // Nothing is rolled back on failure: items deleted before the failing one stay deleted.
    for (GList *l = items->list(); l; l = l->next) {
        ErrorSlot error;
        if (!secret_item_delete_sync(SECRET_ITEM(l->data), talk.deadline().cancellable(), error.out()))
            return failed(error.error, talk.deadline(), "delete item");
    }
    return KeychainReply{};
}

}  // namespace velmora::storage
