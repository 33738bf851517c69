// What the state store uses of the push service.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <exception>
#include <functional>

namespace velmora::push {

// A token record: "value" (hex), "provider" ("apns"), "purpose", "environment".
using VelmoraPushTokenRecord = QVariantMap;

class VelmoraPushManaging {
public:
    // The records, or an error (VelmoraPushRegistrationError); called once, on the main thread.
    using EnableCompletion = std::function<void(QList<VelmoraPushTokenRecord> records, std::exception_ptr error)>;
    // The error of the call coordinator's sign-out, or none.
    using DisableCompletion = std::function<void(std::exception_ptr error)>;
    // "granted", "prompt" or "denied".
    using PermissionCompletion = std::function<void(QString permission)>;

    virtual ~VelmoraPushManaging() = default;

    // Main thread. Turns registration on and waits at most 12 s for a token of every purpose.
    virtual void enableRegistration(EnableCompletion completion) = 0;
    // Main thread. Turns registration off, clears the pending pushes and signs the call
    // coordinator out.
    virtual void disableRegistration(DisableCompletion completion) = 0;
    // The known purposes the records do not cover, ascending.
    virtual QStringList missingPurposes(const QList<VelmoraPushTokenRecord> &records) const = 0;
    // Whether desktop notifications can be shown; the answer arrives on the main queue.
    virtual void notificationPermission(PermissionCompletion completion) = 0;
};

}  // namespace velmora::push
