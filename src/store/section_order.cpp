/*
 * Puts contacts, directory users and call history into display order. Both name lists share one
 * collator-based sort, while history is sorted by date and then reduced to one item per key. The
 * functions take their lists by value, so a caller can move its list in.
 */
#include "store/section_order.h"

#include <QCollator>
#include <QLocale>
#include <QSet>

#include <algorithm>

namespace velmora::store {

namespace {

// The current locale; for the C locale, whose collation is by code point with no digit runs,
// the root order (English's) stands in.
QLocale collationLocale()
{
    const QLocale locale;
    return locale.language() == QLocale::C ? QLocale(QLocale::English) : locale;
}

template<typename T>
std::vector<T> sortedByName(std::vector<T> list)
{
    QCollator collator{collationLocale()};
    // With this on, "Sala 2" comes before "Sala 10"; by characters alone it would come after.
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(list.begin(), list.end(),
                     [&collator](const T &a, const T &b) { return collator.compare(a.name, b.name) < 0; });
    return list;
}

}  // namespace

std::vector<api::PersonalContact> sortedContacts(std::vector<api::PersonalContact> contacts)
{
    return sortedByName(std::move(contacts));
}

std::vector<api::DirectoryUser> sortedDirectory(std::vector<api::DirectoryUser> users)
{
    return sortedByName(std::move(users));
}

std::vector<api::CallHistoryItem> orderedHistory(std::vector<api::CallHistoryItem> items)
{
    // The sort must come before the loop, which keeps the first item it meets for a key.
    std::stable_sort(items.begin(), items.end(),
                     [](const api::CallHistoryItem &a, const api::CallHistoryItem &b) { return a.date > b.date; });
    std::vector<api::CallHistoryItem> result;
    result.reserve(items.size());
    QSet<QString> seen;
    for (api::CallHistoryItem &item : items) {
        // Items with ids 7 and 8 that both carry canonical id "c1" share a key, so only the newer
        // stays. The key is its own QString, so moving the item later does not disturb it.
        const QString key = item.canonicalCallId.value_or(item.id);
        if (seen.contains(key))
            continue;
        seen.insert(key);
        result.push_back(std::move(item));
    }
    return result;
}

}  // namespace velmora::store
