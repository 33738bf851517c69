// A name lookup by phone number over the personal contacts and the contact tags.
#pragma once

#include "api/models/directory.h"

#include <QHash>
#include <QString>

#include <optional>
#include <vector>

namespace velmora::api {

// Names by canonical phone number. A personal contact wins over a tag; among contacts, and
// among tags, the first in list order keeps the number.
class ContactNameIndex {
public:
    struct Entry {
        QString name;        // as the service lists it
        bool isTag = false;  // from a contact tag rather than a personal contact

        bool operator==(const Entry &) const = default;
    };

    ContactNameIndex() = default;
    ContactNameIndex(const std::vector<PersonalContact> &contacts, const std::vector<ContactTag> &tags);

    // The entry for the canonical form of `number`, or nothing.
    std::optional<Entry> entry(const QString &number) const;

    const QHash<QString, Entry> &entries() const { return entries_; }

private:
    void add(const std::optional<QString> &canonicalNumber, const QString &number, const QString &name, bool isTag);

    QHash<QString, Entry> entries_;
};

}  // namespace velmora::api
