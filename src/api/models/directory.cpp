/*
 * Decodes the contact, tag and directory bodies into records, and derives two results from the
 * directory's users: a map from extension number to name and a sorted list of transfer targets.
 * Decoding goes through json::Reader, so a missing or mistyped required key throws and no
 * half-filled record is returned. The derivations treat a number held by several users
 * differently: extensionNameMap() drops it, while targets() gives it to the first user.
 */
#include "api/models/directory.h"

#include "api/models/json.h"

#include <QCollator>
#include <QLocale>
#include <QSet>

#include <algorithm>

namespace velmora::api {

namespace {

// Compares with '0' to '9' directly because QChar::isDigit() also accepts digits of other scripts.
// The length test also rejects an empty number, for which all_of would return true.
bool isTransferNumber(const QString &number)
{
    if (number.size() < 2 || number.size() > 16)
        return false;
    return std::all_of(number.begin(), number.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// The order in which a file manager lists names: case-insensitive, digit runs by value, widths
// alike, under the current locale; names that still compare equal are ordered case-sensitively
// and then by code unit, so that two different names never tie.
class NameOrder {
public:
    // QLocale() is the default locale at construction. targets() builds a new NameOrder for each
    // sort, so a changed default applies from the next list on.
    NameOrder() : folded_(QLocale()), exact_(QLocale())
    {
        // Numeric mode puts "Sala 2" before "Sala 10"; comparing character by character would
        // reverse them.
        folded_.setNumericMode(true);
        folded_.setCaseSensitivity(Qt::CaseInsensitive);
        exact_.setNumericMode(true);
        exact_.setCaseSensitivity(Qt::CaseSensitive);
    }

    bool operator()(const InternalTransferTarget &a, const InternalTransferTarget &b) const
    {
        int order = folded_.compare(a.name, b.name);
        if (order == 0)
            order = exact_.compare(a.name, b.name);
        if (order == 0)
            order = a.name.compare(b.name);
        return order < 0;
    }

private:
    QCollator folded_;
    QCollator exact_;
};

}  // namespace

PersonalContact PersonalContact::fromJson(const QJsonObject &object)
{
    json::Reader r(object);
    PersonalContact c;
    c.id = r.required<qint64>("id");
    c.name = r.required<QString>("name");
    c.number = r.required<QString>("number");
    c.canonicalNumber = r.optional<QString>("canonicalNumber");
    c.favorite = r.required<bool>("favorite");
    return c;
}

QJsonObject PersonalContact::toJson() const
{
    return json::Writer()
        .put("id", id)
        .put("name", name)
        .put("number", number)
        .put("canonicalNumber", canonicalNumber)
        .put("favorite", favorite)
        .object();
}

ContactsResponse ContactsResponse::fromJson(const QJsonObject &object)
{
    json::Reader r(object);
    ContactsResponse c;
    c.contacts = r.required<std::vector<PersonalContact>>("contacts");
    return c;
}

ContactResponse ContactResponse::fromJson(const QJsonObject &object)
{
    json::Reader r(object);
    ContactResponse c;
    c.contact = r.required<PersonalContact>("contact");
    return c;
}

ContactTag ContactTag::fromJson(const QJsonObject &object)
{
    json::Reader r(object);
    ContactTag t;
    t.name = r.required<QString>("name");
    t.number = r.required<QString>("number");
    t.canonicalNumber = r.optional<QString>("canonicalNumber");
    return t;
}

TagsResponse TagsResponse::fromJson(const QJsonObject &object)
{
    json::Reader r(object);
    TagsResponse t;
    t.tags = r.required<std::vector<ContactTag>>("tags");
    return t;
}

DirectoryUser::ExtensionNumber DirectoryUser::ExtensionNumber::fromJson(const QJsonObject &object)
{
    json::Reader r(object);
    ExtensionNumber e;
    e.number = r.required<QString>("number");
    e.display_name = r.optional<QString>("display_name");
    return e;
}

DirectoryUser::Presence DirectoryUser::Presence::fromJson(const QJsonObject &object)
{
    json::Reader r(object);
    Presence p;
    p.effectiveState = r.required<QString>("effectiveState");
    return p;
}

QString DirectoryUser::Presence::label(const QString &state)
{
    if (state == QLatin1String("disponivel"))
        return QStringLiteral("Disponível");
    if (state == QLatin1String("em_chamada"))
        return QStringLiteral("Em chamada");
    if (state == QLatin1String("ocupado"))
        return QStringLiteral("Ocupado");
    if (state == QLatin1String("ausente"))
        return QStringLiteral("Ausente");
    if (state == QLatin1String("nao_incomodar"))
        return QStringLiteral("Não incomodar");
    return QStringLiteral("Offline");
}

DirectoryUser DirectoryUser::fromJson(const QJsonObject &object)
{
    json::Reader r(object);
    DirectoryUser u;
    u.id = r.required<qint64>("id");
    u.name = r.required<QString>("name");
    // Errors gain their path on the way out: a bad number in the first extension of the third user
    // is reported as "users[2].extensions[0].number".
    u.extensions = r.required<std::vector<ExtensionNumber>>("extensions");
    u.presence = r.required<Presence>("presence");
    return u;
}

QHash<QString, QString> DirectoryUser::extensionNameMap(const std::vector<DirectoryUser> &users)
{
    // Holds the first user id seen for a number and that user's trimmed name; shared turns true
    // once another id lists the number and is never reset.
    struct Owner {
        qint64 id;
        QString name;
        bool shared;
    };
    QHash<QString, Owner> owners;
    for (const DirectoryUser &user : users) {
        const QString name = user.name.trimmed();
        for (const ExtensionNumber &extension : user.extensions) {
            // Ownership goes by id, not name: one user listing 201 twice keeps it, while two users
            // both called Ana make it shared.
            auto it = owners.find(extension.number);
            if (it == owners.end())
                owners.insert(extension.number, Owner{user.id, name, false});
            else if (it->id != user.id)
                it->shared = true;
        }
    }
    QHash<QString, QString> map;
    map.reserve(owners.size());
    for (auto it = owners.cbegin(); it != owners.cend(); ++it) {
        // Shared numbers are dropped only after all users are seen; removing one earlier would let
        // a third user claim it as new. A blank-named user still counts as an owner, so 201 held
        // by that user and by Ana gets no name.
        if (!it->shared && !it->name.isEmpty())
            map.insert(it.key(), it->name);
    }
    return map;
}

DirectoryResponse DirectoryResponse::fromJson(const QJsonObject &object)
{
    json::Reader r(object);
    DirectoryResponse d;
    d.users = r.required<std::vector<DirectoryUser>>("users");
    return d;
}

std::vector<InternalTransferTarget> InternalTransferTarget::targets(const std::vector<DirectoryUser> &users,
                                                                    const QString &origin)
{
    std::vector<InternalTransferTarget> list;
    QSet<QString> taken;
    for (const DirectoryUser &user : users) {
        for (const DirectoryUser::ExtensionNumber &extension : user.extensions) {
            const QString &number = extension.number;
            // With origin 200, Ana on 200 and 201, and Rui on 201 and 2*1, only Ana's 201 is
            // listed.
            if (number == origin || !isTransferNumber(number) || taken.contains(number))
                continue;
            taken.insert(number);
            list.push_back({user.name, number, DirectoryUser::Presence::label(user.presence.effectiveState)});
        }
    }
    // Entries with the same name, such as one user's several extensions, keep directory order
    // because the sort is stable.
    std::stable_sort(list.begin(), list.end(), NameOrder());
    return list;
}

}  // namespace velmora::api
