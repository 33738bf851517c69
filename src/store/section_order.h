// The order the store holds its lists in. Every sort is stable: entries that compare equal keep
// the order the service sent them in.
#pragma once

#include "api/models/directory.h"
#include "api/models/history.h"

#include <vector>

namespace velmora::store {

// By name under the current locale, ignoring case, digit runs compared by value.
std::vector<api::PersonalContact> sortedContacts(std::vector<api::PersonalContact> contacts);
std::vector<api::DirectoryUser> sortedDirectory(std::vector<api::DirectoryUser> users);

// Newest first by `date`, then one item per call: the first (newest) of each key, the key being
// `canonicalCallId` when present, else `id`.
std::vector<api::CallHistoryItem> orderedHistory(std::vector<api::CallHistoryItem> items);

}  // namespace velmora::store
