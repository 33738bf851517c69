// AppStore: the caller's number context of a current call (profile and recent notes), kept by
// the call's id while the call lasts.
#include "store/app_store.h"

#include "api/client/mobile_api.h"
#include "api/models/phone_number.h"
#include "phone/native_phone.h"

#include <QPointer>

#include <algorithm>

namespace velmora::store {

namespace {

// How long the call screen waits for a number's context, in seconds.
constexpr double numberContextTimeout = 4.0;

}  // namespace

QCoro::Task<void> AppStore::loadNumberContext(phone::NativeCall call, CancellationToken cancel)
{
    const std::optional<QString> slug = tenantSlug();
    if (phase_ != Phase::signedIn || !slug || !acceptsCallTenant(call, *slug))
        co_return;
    const QString tenant = *slug;
    const QString number = callNumber(call);
    if (!isCallNumber(number))
        co_return;

    const QPointer<AppStore> guard(this);
    const qint64 generation = generation_;
    const QString path = api::MobileAPI::path(QStringLiteral("/api/telephony/calls/number-context"),
                                              {{QStringLiteral("tenantId"), tenant}, {QStringLiteral("number"), number}});
    std::optional<api::NumberCallContext> context;
    try {
        context = co_await api_.request<api::NumberCallContext>(path, QStringLiteral("GET"), std::nullopt,
                                                               numberContextTimeout);
    } catch (...) {
    }
    if (!guard || generation_ != generation || cancel.isCancelled())
        co_return;

    // The call as the phone shows it now: still there, and still with that number.
    const QList<phone::NativeCall> &calls = phone_.calls();
    const auto live = std::find_if(calls.begin(), calls.end(), [&](const phone::NativeCall &c) { return c.id == call.id; });
    if (live == calls.end())
        co_return;

    if (!context) {
        QMap<QString, QString> errors = callContextErrors_;
        errors.insert(call.id, QStringLiteral("Não foi possível carregar o contexto deste número."));
        setCallContextErrors(std::move(errors));
        co_return;
    }
    if (callNumber(*live) != number || !acceptsCallTenant(*live, tenant) ||
        api::canonicalPhoneNumber(context->number) != api::canonicalPhoneNumber(number))
        co_return;
    std::map<QString, api::NumberCallContext> contexts = callContexts_;
    contexts.insert_or_assign(call.id, std::move(*context));
    setCallContexts(std::move(contexts));
    if (callContextErrors_.contains(call.id)) {
        QMap<QString, QString> errors = callContextErrors_;
        errors.remove(call.id);
        setCallContextErrors(std::move(errors));
    }
}

}  // namespace velmora::store
