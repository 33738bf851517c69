// The phone model's only way to the call coordinator: read-only state and operations that
// either finish or fail. SystemCallDriver is the one implementation over the coordinator.
#pragma once

#include "api/models/sip_credentials.h"
#include "phone/native_call.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

namespace velmora::phone {

class CallDriver {
public:
    virtual ~CallDriver() = default;

    // Main thread, answered at once from the coordinator's current state.
    virtual QList<NativeCall> calls() const = 0;
    virtual QString registration() const = 0;
    virtual QList<AudioOutput> outputs() const = 0;
    virtual QString selectedOutput() const = 0;

    // Main thread; each suspends until the coordinator reports completion and throws its failure.
    // Applies the credentials and registers unless a registration is there or under way.
    virtual QCoro::Task<bool> configure(api::SIPCredentials credentials) = 0;
    // Places an outgoing call; returns its new call id.
    virtual QCoro::Task<QString> start(QString from, QString to, QString tenant) = 0;
    virtual QCoro::Task<void> execute(CallCommand command) = 0;
};

// What the phone model asks of the coordinator itself, the operations without a driver form.
class PhoneCoordinator {
public:
    virtual ~PhoneCoordinator() = default;

    // Registers the applied account again, with no expected admission epoch.
    virtual QCoro::Task<void> registerAgain() = 0;
    // Transfers the held call `callId` to the peer of `targetCallId`; `target` is the number
    // dialled for the consultation. Returns once the request is sent; the outcome arrives as
    // call changes.
    virtual QCoro::Task<void> attendedTransfer(QString callId, QString targetCallId, QString target) = 0;
};

}  // namespace velmora::phone
