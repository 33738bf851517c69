/*
 * Builds a hash from phone number to name once, in the constructor, and answers lookups from it.
 * Numbers pass through canonicalPhoneNumber() both in add() and in entry(), so differently written
 * forms meet under one key.
 */
#include "api/models/contact_name_index.h"

#include "api/models/phone_number.h"

namespace velmora::api {

ContactNameIndex::ContactNameIndex(const std::vector<PersonalContact> &contacts, const std::vector<ContactTag> &tags)
{
    entries_.reserve(static_cast<qsizetype>(contacts.size() + tags.size()));
    for (const PersonalContact &contact : contacts)
        add(contact.canonicalNumber, contact.number, contact.name, false);
    // Tags must come after contacts, because add() keeps whatever entry a key already has.
    for (const ContactTag &tag : tags)
        add(tag.canonicalNumber, tag.number, tag.name, true);
}

void ContactNameIndex::add(const std::optional<QString> &canonicalNumber, const QString &number, const QString &name,
                           bool isTag)
{
    const QString key = canonicalPhoneNumber(canonicalNumber ? *canonicalNumber : number);
    if (!entries_.contains(key))
        entries_.insert(key, Entry{name, isTag});
}

std::optional<ContactNameIndex::Entry> ContactNameIndex::entry(const QString &number) const
{
    const auto it = entries_.constFind(canonicalPhoneNumber(number));
    if (it == entries_.cend())
        return std::nullopt;
    return *it;
}

}  // namespace velmora::api
