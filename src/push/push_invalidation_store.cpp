/*
 * Keeps a set of push purposes under one user-defaults key. insert() and clear() both read the
 * current list through purposes(), change it as a set and write it back through store(), so
 * duplicates and unknown texts found in the defaults disappear at the next write. Nothing is
 * cached between calls.
 */
#include "push/push_invalidation_store.h"

#include "push/push_service.h"

#include "platform/user_defaults.h"

#include <algorithm>

namespace velmora::push {

VelmoraPushInvalidationStore::VelmoraPushInvalidationStore(UserDefaults &defaults, QString key)
    : defaults_(defaults), key_(std::move(key))
{
}

QStringList VelmoraPushInvalidationStore::purposes() const
{
    const QSet<QString> known = VelmoraPushService::knownPurposes();
    QStringList stored;
    for (const QString &purpose : defaults_.value(key_).toStringList()) {
        if (known.contains(purpose) && !stored.contains(purpose))
            stored.append(purpose);
    }
    std::sort(stored.begin(), stored.end());
    return stored;
}

void VelmoraPushInvalidationStore::insert(const QString &purpose)
{
    if (!VelmoraPushService::knownPurposes().contains(purpose))
        return;
    QStringList current = purposes();
    QSet<QString> set(current.begin(), current.end());
    set.insert(purpose);
    store(set);
}

void VelmoraPushInvalidationStore::clear(const QSet<QString> &remove)
{
    QStringList current = purposes();
    QSet<QString> set(current.begin(), current.end());
    set.subtract(remove);
    store(set);
}

void VelmoraPushInvalidationStore::store(QSet<QString> set)
{
    if (set.isEmpty()) {
        // Clearing the last purpose, such as voip from a list of just voip, ends here and leaves
        // no empty array behind.
        defaults_.remove(key_);
        return;
    }
    QStringList sorted(set.begin(), set.end());
    // The iteration order of a set is unspecified; sorting gives equal sets the same stored array.
    std::sort(sorted.begin(), sorted.end());
    defaults_.setValue(key_, sorted);
}

}  // namespace velmora::push
