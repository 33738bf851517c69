/*
 * Keeps at most one caller-context load current. The three setters and componentComplete() all end
 * in restart(), which weighs the present key against startedKey_, cancels the load it tracks and
 * hands the store a fresh token. The copy of that token in running_ is what later lets a new key
 * or the destructor cancel the load.
 */
#include "ui/number_context_task.h"

#include "phone/native_phone.h"

namespace velmora::ui {

NumberContextTask::NumberContextTask(QObject *parent) : QObject(parent) {}

NumberContextTask::~NumberContextTask()
{
    if (running_)
        running_->cancel();
}

void NumberContextTask::setStore(store::AppStore *store)
{
    if (store_ == store)
        return;
    store_ = store;
    emit keyChanged();
    restart();
}

void NumberContextTask::setCallId(const QString &callId)
{
    if (callId_ == callId)
        return;
    callId_ = callId;
    emit keyChanged();
    restart();
}

void NumberContextTask::setTenantSlug(const QString &tenantSlug)
{
    if (tenantSlug_ == tenantSlug)
        return;
    tenantSlug_ = tenantSlug;
    emit keyChanged();
    restart();
}

void NumberContextTask::componentComplete()
{
    complete_ = true;
    restart();
}

void NumberContextTask::restart()
{
    // running_ is not cleared when a load finishes, so a finished load is not repeated for the
    // same key either.
    if (!complete_ || !store_ || (running_ && startedKey_ == key()))
        return;
    if (running_)
        running_->cancel();
    running_.reset();
    startedKey_ = key();
    if (callId_.isEmpty())
        return;
    std::optional<phone::NativeCall> listed;
    for (const phone::NativeCall &call : store_->phone().calls()) {
        if (call.id == callId_)
            listed = call;
    }
    // running_ is empty here, so the next restart() looks for the call again even if the key is
    // still the same.
    if (!listed)
        return;
    const CancellationToken cancel;
    running_ = cancel;
    ++runs_;
    emit runsChanged();
    // Eager: runs to its first suspension now; the store owns the rest of the load.
    store_->loadNumberContext(*listed, cancel);
}

}  // namespace velmora::ui
