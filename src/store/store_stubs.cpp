// AppStore: operations whose bodies are still to come. Each is replaced by its own file; delete
// its stub here when defining it there.
#include "store/app_store.h"

#include "phone/native_phone.h"

namespace velmora::store {

QCoro::Task<void> AppStore::stopPhoneForOffline()
{
    co_return;
}

QCoro::Task<void> AppStore::syncPush()
{
    co_return;
}

QCoro::Task<void> AppStore::permissions()
{
    co_return;
}

void AppStore::handlePushRegistrationChanged(const Notification &) {}

}  // namespace velmora::store
