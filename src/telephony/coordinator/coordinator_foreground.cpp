// The application coming back to the foreground: ringing calls past their expiry are failed and
// the others checked again (expireStaleRingingCalls). The application here never counts as
// backgrounded; the hook follows the GUI application's state without linking the GUI.
#include "telephony/coordinator/call_coordinator.h"

#include "telephony/coordinator/coordinator_support.h"

#include <QCoreApplication>
#include <QMetaMethod>

namespace velmora::telephony {

namespace {

constexpr const char *kStateSignal = "applicationStateChanged(Qt::ApplicationState)";

// Receives the application's state changes for one coordinator.
class ApplicationStateFollower final : public QObject {
    Q_OBJECT
public:
    explicit ApplicationStateFollower(std::weak_ptr<VelmoraCallCoordinator> coordinator)
        : coordinator_(std::move(coordinator))
    {
    }

public slots:
    void applicationStateChanged(Qt::ApplicationState state)
    {
        if (state != Qt::ApplicationActive)
            return;
        if (const auto coordinator = coordinator_.lock())
            coordinator->expireStaleRingingCalls();
    }

private:
    std::weak_ptr<VelmoraCallCoordinator> coordinator_;
};

}  // namespace

void VelmoraCallCoordinator::followApplicationState(QObject *application)
{
    coordinator::requireMainThread("followApplicationState()");
    if (applicationStateFollower_)
        return;
    if (!application)
        application = QCoreApplication::instance();
    if (!application)
        return;
    const QMetaObject *meta = application->metaObject();
    const int signalIndex = meta->indexOfSignal(QMetaObject::normalizedSignature(kStateSignal).constData());
    if (signalIndex < 0)
        return;
    auto follower = std::make_unique<ApplicationStateFollower>(weak_from_this());
    const QMetaObject *receiverMeta = follower->metaObject();
    const int slotIndex = receiverMeta->indexOfSlot(QMetaObject::normalizedSignature(kStateSignal).constData());
    if (slotIndex < 0 ||
        !QObject::connect(application, meta->method(signalIndex), follower.get(), receiverMeta->method(slotIndex)))
        return;
    applicationStateFollower_ = std::move(follower);
}

}  // namespace velmora::telephony

#include "coordinator_foreground.moc"
