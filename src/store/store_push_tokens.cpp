// AppStore: the service's push-token ids by purpose.
#include "store/app_store.h"

#include "platform/uuid.h"

namespace velmora::store {

// Groups by purpose the ids of APNs tokens that are not invalidated, have a known purpose and
// carry a strict UUID. A purpose without such a token gets no key, and repeated ids collapse in
// the set.
std::map<QString, std::set<QString>> AppStore::pushTokenIdsByPurpose(
    const std::vector<api::MobilePushTokenMetadata> &tokens)
{
    std::map<QString, std::set<QString>> ids;
    for (const api::MobilePushTokenMetadata &token : tokens) {
        if (token.provider != QStringLiteral("apns") || token.invalidated_at)
            continue;
        if (!knownPushPurposes().contains(token.purpose) || !uuid::isStrict(token.id))
            continue;
        ids[token.purpose].insert(token.id);
    }
    return ids;
}

}  // namespace velmora::store
