/*
 * Wires the coordinator, call driver, phone model, push service and state store together on the
 * first call of `makeStore`; later calls return the same store.
 */
#include "app/velmora_native_app.h"

#include "api/client/mobile_api.h"
#include "phone/native_phone.h"
#include "phone/system_call_driver.h"
#include "push/push_service.h"
#include "store/app_store.h"
#include "telephony/coordinator/call_coordinator.h"

namespace velmora::app {

namespace {

constexpr std::int64_t transferConfirmationTimeoutNanoseconds = 20'000'000'000;

// The coordinator is held weakly until the task runs; the local strong pointer then keeps it alive
// while `logout` is suspended. If it is already gone, the task does nothing.
QCoro::Task<void> logOutCoordinator(std::weak_ptr<telephony::VelmoraCallCoordinator> weak)
{
    if (const auto coordinator = weak.lock())
        co_await coordinator->logout();
}

store::AppStore *compose()
{
    api::MobileAPI &api = api::MobileAPI::shared();
    std::shared_ptr<telephony::VelmoraCallCoordinator> coordinator = telephony::VelmoraCallCoordinator::shared();
    auto driver = std::make_shared<phone::SystemCallDriver>(coordinator);
    // Not freed here, since the store receives the phone by reference and lives until the process
    // ends.
    auto *phone = new phone::NativePhone(driver, transferConfirmationTimeoutNanoseconds);
    std::shared_ptr<push::VelmoraPushService> push = push::VelmoraPushService::shared();
    // Turning push registration off signs the coordinator out.
    if (!push->coordinatorLogout) {
        // A handler that was set earlier is kept.
        push->coordinatorLogout = [weak = std::weak_ptr<telephony::VelmoraCallCoordinator>(coordinator)] {
            return logOutCoordinator(weak);
        };
    }
    return new store::AppStore(api, *phone, false, push);
}

}  // namespace

store::AppStore &VelmoraNativeApp::makeStore()
{
    // Kept for the whole process, never destroyed.
    static store::AppStore *store = compose();
    return *store;
}

}  // namespace velmora::app
