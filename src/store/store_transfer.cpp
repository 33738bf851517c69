// AppStore: the transfer sheet's directory (the phone's transfer targets) and starting a
// consultation transfer to a picked extension.
#include "store/app_store.h"

#include "api/client/mobile_api.h"
#include "phone/native_phone.h"
#include "store/failure_text.h"

#include <QPointer>

namespace velmora::store {

// Gives true only when this call itself filled the phone's transfer targets; a failed, overtaken
// or cancelled load gives false.
QCoro::Task<bool> AppStore::loadTransferDirectory(CancellationToken cancel)
{
    const std::optional<QString> slug = tenantSlug();
    if (phase_ != Phase::signedIn || !slug)
        co_return false;
    const QString tenant = *slug;
    // token tells loads of this directory apart, while generation tells sessions apart; the answer
    // must match both.
    const int token = ++transferDirectoryGeneration_;
    const qint64 generation = generation_;
    const QPointer<AppStore> guard(this);
    setTransferLoading(true);
    setTransferDirectoryError(std::nullopt);
    // Empties the targets before the request, so old entries cannot be picked while the new ones
    // load.
    phone_.updateTransferTargets(std::vector<api::DirectoryUser>(), QString());

    const QString path = api::MobileAPI::path(QStringLiteral("/api/directory"), {{QStringLiteral("tenant"), tenant}});
    std::optional<api::DirectoryResponse> response;
    std::exception_ptr failure;
    try {
        response = co_await api_.request<api::DirectoryResponse>(path, QStringLiteral("GET"));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!guard)
        co_return false;
    // Example: load 1 is waiting when load 2 starts. The answer to load 1 finds 2 in the counter
    // and leaves the error, the targets and the loading flag to load 2.
    const bool latest = transferDirectoryGeneration_ == token;
    if (failure) {
        if (latest) {
            setTransferDirectoryError(failureText(failure));
            setTransferLoading(false);
        }
        co_return false;
    }
    // The tenant is compared again because it can change during the request without a newer load
    // having started.
    const bool applies = latest && generation_ == generation && tenantSlug() == tenant && !cancel.isCancelled();
    if (applies)
        phone_.updateTransferTargets(response->users, tenant);
    // Also needed when the answer was discarded for a cancellation or a changed tenant, as no
    // other load would clear the flag.
    if (latest)
        setTransferLoading(false);
    co_return applies;
}

QCoro::Task<void> AppStore::startTransfer(QString number, CancellationToken cancel)
{
    if (transferLoading_ || phone_.busy())
        co_return;
    const std::optional<phone::NativeCall> current = phone_.currentCall();
    if (!current)
        co_return;
    // Kept to recognise the call after the wait; the current call may have ended or given way to
    // another one.
    const QString callId = current->id;
    const QPointer<AppStore> guard(this);

    const bool loaded = co_await loadTransferDirectory(std::move(cancel));
    if (!loaded || !guard)
        co_return;
    const std::optional<phone::NativeCall> now = phone_.currentCall();
    if (!now || now->id != callId)
        co_return;
    // Reached only if the call that was current at the start is still current, so the consultation
    // is not started from another call.
    co_await phone_.startConsultation(std::move(number));
}

}  // namespace velmora::store
