// VelmoraPushService: the application's one push object. Its registration side keeps the
// push tokens as hex text and hands them to the state store as token records; its intake side
// (PushIntake) runs every push through handlePush(), which reads the event, consults the
// pending-push state and acts on the call coordinator through a VelmoraPushCallSink.
// Everything runs on the main thread.
#pragma once

#include "push/pending_push_store.h"
#include "push/push_call_sink.h"
#include "push/push_intake.h"
#include "push/push_invalidation_store.h"
#include "push/push_managing.h"
#include "push/push_registration_error.h"
#include "push/push_platform.h"

#include "diagnostics/mobile_diagnostics.h"

#include <QCoro/QCoroTask>
#include <QSet>
#include <QUuid>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>

namespace velmora {
class UserDefaults;
}
namespace velmora::storage {
class VelmoraKeychainStore;
}
namespace velmora::telephony {
class ResourceBundle;
class VelmoraCallCoordinator;
}

namespace velmora::push {

class VelmoraDeviceAvailability;

// How a push arrived.
struct VelmoraPushSource {
    bool isVoIP = false;
    bool mustReport = false;  // a VoIP push that must be reported as a call
};

// Authorisation states of desktop notifications, as the permission relay reads them.
enum class VelmoraNotificationAuthorization { notDetermined, denied, authorized, provisional, ephemeral };

class VelmoraPushService : public VelmoraPushManaging,
                           public PushIntake,
                           public std::enable_shared_from_this<VelmoraPushService> {
public:
    using HandledCompletion = std::function<void(bool handled)>;

    static constexpr std::chrono::milliseconds registrationTimeout{12000};
    static constexpr const char *registrationChangedName = "velmora.app.pushRegistrationChanged";
    static constexpr const char *pushReceivedName = "velmora.app.pushReceived";

    // What the service is made over; null members take the process's shared ones.
    struct Environment {
        storage::VelmoraKeychainStore *keychain = nullptr;
        UserDefaults *defaults = nullptr;
        VelmoraDeviceAvailability *availability = nullptr;
    };

    // The process's one service, made on first use.
    static const std::shared_ptr<VelmoraPushService> &shared();
    static std::shared_ptr<VelmoraPushService> make();
    static std::shared_ptr<VelmoraPushService> make(Environment environment);
    ~VelmoraPushService() override;

    // {"notifications", "voip"}.
    static QSet<QString> knownPurposes();

    // Replaceable operations, with their defaults from make().
    std::function<bool()> sessionValidation;           // hasValidSession()
    std::function<bool()> receptionAllowed;            // the current device is not offline
    std::function<std::optional<QString>()> tokenEnvironment;  // the bundle's, else "production"
    std::function<void(std::shared_ptr<PushApplication>)> requestNotificationRegistration;
    std::function<void(std::shared_ptr<PushRegistry>)> requestVoipRegistration;
    // Runs work on the main queue after a delay (the registration time-out).
    std::function<void(std::chrono::milliseconds, std::function<void()>)> scheduleAfter;
    // The call coordinator's sign-out; empty: nothing to sign out.
    std::function<QCoro::Task<void>()> coordinatorLogout;
    // Asks the desktop notification server whether it is there; the answer (any thread) tells
    // whether notifications can be shown.
    std::function<void(std::function<void(bool available)>)> queryNotificationServer;
    // Records a diagnostics event of category "push".
    std::function<void(const QString &code, const QString &severity, const MobileDiagnosticEventFields &fields)>
        recordDiagnostic;
    // The call coordinator, for the push handler; none: incoming events cannot be reported.
    std::weak_ptr<VelmoraPushCallSink> callSink;

    // Main thread: works with this coordinator from now on: the push handler reports through it
    // (callSink), disabling registration signs it out (coordinatorLogout), and its
    // receptionAllowed and incomingAttemptObserved become this service's device availability
    // and pending-push store. The shared service attaches the shared coordinator when made.
    void attachCoordinator(const std::shared_ptr<telephony::VelmoraCallCoordinator> &coordinator);
    // The device availability the service was made over.
    VelmoraDeviceAvailability &deviceAvailability() { return *environment_.availability; }

    // Fields.
    VelmoraPendingPushStore &pendingStore() { return *pendingStore_; }
    VelmoraPushInvalidationStore &invalidationStore() { return invalidationStore_; }
    std::shared_ptr<PushRegistry> pushRegistry;
    std::weak_ptr<PushApplication> application;
    const std::optional<QString> &voipToken() const { return voipToken_; }
    const std::optional<QString> &notificationToken() const { return notificationToken_; }
    bool registrationEnabled() const { return registrationEnabled_; }
    std::int64_t registrationGeneration() const { return registrationGeneration_; }
    std::size_t registrationWaiterCount() const { return registrationWaiters_.size(); }

    // VelmoraPushManaging.
    void enableRegistration(EnableCompletion completion) override;
    void disableRegistration(DisableCompletion completion) override;
    QStringList missingPurposes(const QList<VelmoraPushTokenRecord> &records) const override;
    void notificationPermission(PermissionCompletion completion) override;

    // The remote-notification device token from the application delegate.
    void didRegisterForRemoteNotifications(const QByteArray &deviceToken);
    // Completes every waiter whose purposes are all present.
    void resolveRegistrationWaiters();

    // Token records.
    QList<VelmoraPushTokenRecord> currentTokenRecords() const;
    static VelmoraPushTokenRecord tokenRecord(const QString &value, const QString &purpose, const QString &environment);
    static std::optional<QString> validPurpose(const VelmoraPushTokenRecord &record);
    static QString hexToken(const QByteArray &bytes);
    void postRegistrationChanged(const QStringList &invalidatedPurposes);

    // "sandbox" or "production" from the bundle's "embedded.mobileprovision", else none.
    static std::optional<QString> apnsEnvironment(const telephony::ResourceBundle &bundle);
    // True while the stored session can still be refreshed (and the keychain store is ready).
    bool hasValidSession();

    // Permission relays: the answers reach the completion on the main queue. (The state store's
    // notificationStatus(from:completion:) is the second one.)
    static void relayAuthorizationResult(bool granted, std::exception_ptr error,
                                         std::function<void(bool, std::exception_ptr)> completion);
    static void relayNotificationPermission(VelmoraNotificationAuthorization status, PermissionCompletion completion);

    // PushIntake.
    void updateVoipCredentials(const std::shared_ptr<PushRegistry> &registry, const QByteArray &token,
                               const QString &type) override;
    void invalidateVoipToken(const QString &type) override;
    void didReceiveIncomingPush(const QVariantMap &payload, const QString &type,
                                std::function<void()> completion) override;
    void handleVoipPush(const QVariantMap &payload, bool mustReport, std::function<void()> completion) override;
    void willPresent(const QVariantMap &userInfo, std::function<void(int options)> completion) override;
    void didReceive(const QVariantMap &userInfo, std::function<void()> completion) override;
    void didReceiveRemoteNotification(const QVariantMap &userInfo,
                                      std::function<void(int fetchResult)> completion) override;
    // Stores a VoIP token while registration is enabled (hex text), posting a change when new.
    void storeVoipToken(const QByteArray &token);

    // Handles one push; `completion` runs exactly once on the main thread with whether the
    // event was taken in.
    void handlePush(const QVariantMap &userInfo, VelmoraPushSource source, HandledCompletion completion);

private:
    struct ReportContext;

    explicit VelmoraPushService(Environment environment);
    void installDefaults();
    void resolveRegistrationWaiter(const QUuid &id, bool timedOut);

    // Push handler steps.
    void handleOnMain(const QVariantMap &userInfo, VelmoraPushSource source, HandledCompletion completion);
    void processEvent(const std::shared_ptr<ReportContext> &context);
    void reportIncoming(const std::shared_ptr<ReportContext> &context, bool endedBefore);
    void preReportFailure(const std::shared_ptr<ReportContext> &context);
    void reportPlaceholder(const QString &cause, HandledCompletion completion);
    void completeIncomingReport(const std::shared_ptr<ReportContext> &context, std::exception_ptr error);
    void completeEndedBeforeIncomingReport(const std::shared_ptr<ReportContext> &context, std::exception_ptr error);
    void releaseHeldPushKitCompletion(const std::shared_ptr<ReportContext> &context);
    void postPushReceived(const VelmoraPushPayload &payload);
    void record(const QString &code, const QString &severity, const MobileDiagnosticEventFields &fields = {});

    Environment environment_;
    std::unique_ptr<VelmoraPendingPushStore> pendingStore_;
    std::shared_ptr<VelmoraPushCallSink> coordinatorSink_;  // the attached coordinator's, kept here
    VelmoraPushInvalidationStore invalidationStore_;
    std::optional<QString> voipToken_;
    std::optional<QString> notificationToken_;
    std::map<QUuid, EnableCompletion> registrationWaiters_;
    bool registrationEnabled_ = false;
    std::int64_t registrationGeneration_ = 0;
};

}  // namespace velmora::push
