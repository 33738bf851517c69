// NativePhone's consultation and attended transfer: start, complete, cancel, the confirmation
// wait and the recovery of the calls.
#include "phone/native_phone.h"

namespace velmora::phone {

QCoro::Task<void> NativePhone::startConsultation(QString)
{
    co_return;
}

QCoro::Task<void> NativePhone::completeTransfer()
{
    co_return;
}

QCoro::Task<void> NativePhone::cancelConsultation()
{
    co_return;
}

void NativePhone::startTransferConfirmation(const Consultation &) {}

void NativePhone::transferConfirmationTimedOut(const QUuid &) {}

QCoro::Task<void> NativePhone::runRecovery(QPointer<NativePhone> model, QUuid operationId, QUuid, ConsultationRecovery,
                                           CancellationToken)
{
    if (model)
        model->finishRecovery(operationId);
    co_return;
}

void NativePhone::finishRecovery(const QUuid &operationId)
{
    if (recoveryOperationId_ != operationId)
        return;
    recoveryOperationId_.reset();
    recoveryTask_.reset();
    recovering_ = false;
    setBusy(false);
    refresh();
    startPendingRecovery();
}

}  // namespace velmora::phone
