// The call driver over VelmoraCallCoordinator: snapshots become NativeCall and AudioOutput
// values, completion handlers become operations that finish or fail once.
#pragma once

#include "phone/call_driver.h"

#include <memory>

namespace velmora::telephony {
class VelmoraCallCoordinator;
}

namespace velmora::phone {

class SystemCallDriver final : public CallDriver {
public:
    // The coordinator is kept for the driver's life and never replaced.
    explicit SystemCallDriver(std::shared_ptr<telephony::VelmoraCallCoordinator> coordinator);
    ~SystemCallDriver() override;

    // The coordinator itself (re-registration and the attended transfer go there directly).
    const std::shared_ptr<telephony::VelmoraCallCoordinator> &coordinator() const { return coordinator_; }
    // The coordinator's operations that have no driver form.
    std::shared_ptr<PhoneCoordinator> coordinatorOperations() const;

    QList<NativeCall> calls() const override;
    QString registration() const override;
    QList<AudioOutput> outputs() const override;
    QString selectedOutput() const override;

    QCoro::Task<bool> configure(api::SIPCredentials credentials) override;
    QCoro::Task<QString> start(QString from, QString to, QString tenant) override;
    QCoro::Task<void> execute(CallCommand command) override;

    // The timeout of the media wait after a hold or resume.
    static constexpr std::int64_t holdMediaTimeoutNanoseconds = 5'000'000'000;

private:
    std::shared_ptr<telephony::VelmoraCallCoordinator> coordinator_;
};

// The calls of a snapshot list, in order; entries that do not convert are dropped.
QList<NativeCall> callsFromSnapshots(const QVariantList &snapshots);
// The outputs of an outputs snapshot ({"outputs": [...], "selectedId"}), in order.
QList<AudioOutput> outputsFromSnapshot(const QVariantMap &snapshot);

}  // namespace velmora::phone
