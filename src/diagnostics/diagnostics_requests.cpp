/*
 * Keeps one process-wide slot for the installed requests and hands out a forwarder that reads the
 * slot on each call. The forwarder can therefore be obtained before anything is installed, and a
 * later install redirects the calls that follow. The mutex covers only the pointer in the slot,
 * not the requests made through it.
 */
#include "diagnostics/diagnostics_requests.h"

#include <mutex>
#include <stdexcept>

namespace velmora {

namespace {

struct InstalledSlot {
    std::mutex lock;
    std::shared_ptr<MobileDiagnosticsRequests> requests;
};

InstalledSlot &installedSlot()
{
    // Never deleted, so the mutex stays usable while other static objects are destroyed at exit.
    static InstalledSlot *slot = new InstalledSlot();
    return *slot;
}

std::shared_ptr<MobileDiagnosticsRequests> currentlyInstalled()
{
    InstalledSlot &slot = installedSlot();
    std::lock_guard guard(slot.lock);
    if (!slot.requests)
        throw std::runtime_error("no service client for diagnostics");
    return slot.requests;
}

// Looks the installed requests up at each call, so that installing them later still counts.
class ForwardingRequests final : public MobileDiagnosticsRequests {
public:
    QCoro::Task<MobileDiagnosticsPolicyResponse> fetchPolicy(std::optional<QString> revision) override
    {
        // This copy lives in the coroutine frame and keeps the target alive while the call is
        // suspended, even if install replaces it meanwhile.
        std::shared_ptr<MobileDiagnosticsRequests> target = currentlyInstalled();
        co_return co_await target->fetchPolicy(std::move(revision));
    }

    QCoro::Task<SignedIn> fetchContext() override
    {
        std::shared_ptr<MobileDiagnosticsRequests> target = currentlyInstalled();
        co_return co_await target->fetchContext();
    }

    QCoro::Task<MobileDiagnosticsUploadResponse> uploadEvents(QJsonObject body) override
    {
        std::shared_ptr<MobileDiagnosticsRequests> target = currentlyInstalled();
        co_return co_await target->uploadEvents(std::move(body));
    }
};

}  // namespace

void MobileDiagnosticsRequests::install(std::shared_ptr<MobileDiagnosticsRequests> requests)
{
    InstalledSlot &slot = installedSlot();
    std::lock_guard guard(slot.lock);
    // A null pointer empties the slot, and later calls throw again.
    slot.requests = std::move(requests);
}

std::shared_ptr<MobileDiagnosticsRequests> MobileDiagnosticsRequests::installed()
{
    static const std::shared_ptr<MobileDiagnosticsRequests> forwarder = std::make_shared<ForwardingRequests>();
    return forwarder;
}

}  // namespace velmora
