/*
 * Converts the account records between JSON objects and plain structs, using the same key names in
 * both directions. A fromJson fills a default-built value through json::Reader, and a toJson
 * chains the same keys through json::Writer. Nested records are read by naming their type as the
 * template argument, so the converters for the device, the user and the context build on those for
 * the tenant, extensions and push tokens. The context, the push-token answer and the plain message
 * are only read, never written. Nothing is shared between calls.
 */
#include "api/models/account.h"

#include "api/models/json.h"

namespace velmora::api {

Tenant Tenant::fromJson(const QJsonObject &object)
{
    json::Reader r(object);
    Tenant t;
    t.id = r.required<qint64>("id");
    t.name = r.required<QString>("name");
    t.slug = r.required<QString>("slug");
    return t;
}

QJsonObject Tenant::toJson() const
{
    return json::Writer().put("id", id).put("name", name).put("slug", slug).object();
}

UserExtension UserExtension::fromJson(const QJsonObject &object)
{
    json::Reader r(object);
    UserExtension e;
    e.id = r.required<QString>("id");
    // A second identifier, numeric and optional, next to the textual `id`; the two have different
    // types and cannot stand in for each other.
    e.database_id = r.optional<qint64>("database_id");
    e.tenant = r.optional<QString>("tenant");
    e.number = r.optional<QString>("number");
    e.kind = r.optional<QString>("kind");
    e.display_name = r.optional<QString>("display_name");
    return e;
}

// The keys must stay the same as those in fromJson, or a record written here would not read back
// equal. Optional members are handed over whole, so json::Writer decides how an absent one is
// written.
QJsonObject UserExtension::toJson() const
{
    return json::Writer()
        .put("id", id)
        .put("database_id", database_id)
        .put("tenant", tenant)
        .put("number", number)
        .put("kind", kind)
        .put("display_name", display_name)
        .object();
}

MobilePushTokenMetadata MobilePushTokenMetadata::fromJson(const QJsonObject &object)
{
    json::Reader r(object);
    MobilePushTokenMetadata m;
    m.id = r.required<QString>("id");
    m.provider = r.required<QString>("provider");
    m.purpose = r.required<QString>("purpose");
    m.environment = r.required<QString>("environment");
    // Kept as the service's text and not parsed as a date; an absent value stays distinct from an
    // empty one.
    m.invalidated_at = r.optional<QString>("invalidated_at");
    return m;
}

QJsonObject MobilePushTokenMetadata::toJson() const
{
    return json::Writer()
        .put("id", id)
        .put("provider", provider)
        .put("purpose", purpose)
        .put("environment", environment)
        .put("invalidated_at", invalidated_at)
        .object();
}

MobileDevice::PreferredExtension MobileDevice::PreferredExtension::fromJson(const QJsonObject &object)
{
    json::Reader r(object);
    PreferredExtension p;
    // A number here, whereas UserExtension::id is text, so the two cannot be compared directly.
    p.id = r.required<qint64>("id");
    p.number = r.required<QString>("number");
    return p;
}

QJsonObject MobileDevice::PreferredExtension::toJson() const
{
    return json::Writer().put("id", id).put("number", number).object();
}

MobileDevice MobileDevice::fromJson(const QJsonObject &object)
{
    json::Reader r(object);
    MobileDevice d;
    d.id = r.required<QString>("id");
    d.installation_id = r.optional<QString>("installation_id");
    d.selected_tenant = r.optional<Tenant>("selected_tenant");
    d.preferred_extension = r.optional<PreferredExtension>("preferred_extension");
    // An optional list has two different states without tokens: nullopt when there is no list and
    // an empty vector when the list has no entries. The defaulted operator== treats them as
    // unequal.
    d.push_tokens = r.optional<std::vector<MobilePushTokenMetadata>>("push_tokens");
    return d;
}

QJsonObject MobileDevice::toJson() const
{
    return json::Writer()
        .put("id", id)
        .put("installation_id", installation_id)
        .put("selected_tenant", selected_tenant)
        .put("preferred_extension", preferred_extension)
        .put("push_tokens", push_tokens)
        .object();
}

MobileUser MobileUser::fromJson(const QJsonObject &object)
{
    json::Reader r(object);
    MobileUser u;
    u.id = r.required<qint64>("id");
    u.name = r.required<QString>("name");
    u.email = r.required<QString>("email");
    u.role = r.required<QString>("role");
    u.tenant = r.optional<Tenant>("tenant");
    u.extensions = r.optional<std::vector<UserExtension>>("extensions");
    return u;
}

QJsonObject MobileUser::toJson() const
{
    return json::Writer()
        .put("id", id)
        .put("name", name)
        .put("email", email)
        .put("role", role)
        .put("tenant", tenant)
        .put("extensions", extensions)
        .object();
}

MobileContext MobileContext::fromJson(const QJsonObject &object)
{
    json::Reader r(object);
    MobileContext c;
    // Both halves are required, but their own optional members stay optional: a context that was
    // read can still have no tenant, no extensions and no preferred extension.
    c.user = r.required<MobileUser>("user");
    c.device = r.required<MobileDevice>("device");
    return c;
}

PushTokenResponse PushTokenResponse::fromJson(const QJsonObject &object)
{
    json::Reader r(object);
    PushTokenResponse p;
    // The token sits one level down, as in {"push_token": {"id": ...}}, so the outer object cannot
    // be passed to MobilePushTokenMetadata directly.
    p.push_token = r.required<MobilePushTokenMetadata>("push_token");
    return p;
}

APIMessage APIMessage::fromJson(const QJsonObject &object)
{
    json::Reader r(object);
    APIMessage m;
    // Optional, so users of the result have to handle a body that gives no text.
    m.message = r.optional<QString>("message");
    return m;
}

}  // namespace velmora::api
