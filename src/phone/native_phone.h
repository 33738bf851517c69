// NativePhone: the one observable phone model of the application. It turns the call
// coordinator's state (calls, registration, audio outputs), reached only through its CallDriver,
// into published fields, keeps the per-call presentation state and the consultation of an
// attended transfer, and runs the user's call commands. Main thread only.
//
// Files: native_phone.cpp (state, refresh, notifications, configure, reconnect, stop),
// native_phone_commands.cpp (send, perform, dial, resume, microphone),
// native_phone_consultation.cpp (consultation, transfer, confirmation wait and recovery).
#pragma once

#include "api/models/directory.h"
#include "api/models/sip_credentials.h"
#include "phone/call_driver.h"
#include "phone/call_list_model.h"
#include "phone/microphone_access.h"
#include "phone/native_call.h"
#include "platform/cancellation.h"
#include "platform/notification_center.h"

#include <QCoro/QCoroQmlTask>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QUuid>
#include <QVariantList>
#include <QVariantMap>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace velmora::audio {
class MacAudioDevices;
}

namespace velmora::phone {

// A sleep that ends early (throwing CancellationError) once the token is cancelled.
using NativePhoneSleep = std::function<QCoro::Task<void>(std::chrono::nanoseconds, CancellationToken)>;

// What the model uses besides its driver; every member has a default.
struct NativePhoneEnvironment {
    // The coordinator's own operations; empty: those of the SystemCallDriver given as driver.
    std::shared_ptr<PhoneCoordinator> coordinator;
    // Source of the system's output changes (the route change); none: not observed.
    audio::MacAudioDevices *audioDevices = nullptr;
    MicrophoneAccess microphone;
    // The current time (connection stamps); empty: the system clock.
    std::function<QDateTime()> now;
    // The transfer confirmation's sleep; empty: a timer.
    NativePhoneSleep sleep;
    // Where the coordinator posts; null: the default centre.
    NotificationCenter *notifications = nullptr;
};

class NativePhone : public QObject {
    Q_OBJECT
    Q_PROPERTY(QAbstractItemModel *calls READ callModel NOTIFY callsChanged)
    Q_PROPERTY(QString registration READ registration NOTIFY registrationChanged)
    Q_PROPERTY(QString registrationText READ registrationText NOTIFY registrationChanged)
    Q_PROPERTY(QVariantList outputs READ outputsList NOTIFY outputsChanged)
    Q_PROPERTY(QString selectedOutput READ selectedOutput NOTIFY selectedOutputChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(QStringList endingCalls READ endingCallsList NOTIFY endingCallsChanged)
    Q_PROPERTY(QStringList mutingCalls READ mutingCallsList NOTIFY mutingCallsChanged)
    Q_PROPERTY(QVariantMap consultation READ consultationMap NOTIFY consultationChanged)
    Q_PROPERTY(QVariantList transferTargets READ transferTargetsList NOTIFY transferTargetsChanged)
    Q_PROPERTY(QString error READ errorText NOTIFY errorChanged)
    Q_PROPERTY(bool expanded READ expanded WRITE setExpanded NOTIFY expandedChanged)
    Q_PROPERTY(bool canDial READ canDial NOTIFY changed)
    Q_PROPERTY(bool canCompleteTransfer READ canCompleteTransfer NOTIFY changed)
    // What QML reads besides the published fields (native_phone_qml.cpp).
    Q_PROPERTY(int callCount READ callCount NOTIFY callsChanged)
    // A map held as a plain QVariant, so that qmllint lets views read its keys.
    Q_PROPERTY(QVariant currentCall READ currentCallValue NOTIFY changed)
    // The extension number of the applied SIP account (empty for none).
    Q_PROPERTY(QString origin READ origin NOTIFY originChanged)

public:
    // One attended-transfer consultation.
    struct Consultation {
        QString original;  // the held original call
        QString call;      // the consultation call
        QString target;    // the dialled extension
        QUuid generation;  // one per consultation
        bool submitted = false;
        bool autoResumeAttempted = false;

        bool operator==(const Consultation &) const = default;
    };

    // Why a recovery runs; the higher value outranks the lower.
    enum class ConsultationRecovery { consultationEnded = 0, transferFailed = 1 };

    using Sleep = NativePhoneSleep;
    using Environment = NativePhoneEnvironment;

    // Subscribes to the coordinator's notifications (and the output changes), then refreshes.
    // The application passes 20 s as the transfer confirmation time-out.
    NativePhone(std::shared_ptr<CallDriver> driver, std::int64_t transferConfirmationTimeoutNanoseconds,
                Environment environment = {}, QObject *parent = nullptr);
    ~NativePhone() override;

    // ---- published fields ----------------------------------------------------------------
    const QList<NativeCall> &calls() const { return callModel_->calls(); }
    CallListModel *callModel() const { return callModel_; }
    const QString &registration() const { return registration_; }
    const QList<AudioOutput> &outputs() const { return outputs_; }
    const QString &selectedOutput() const { return selectedOutput_; }
    bool busy() const { return busy_; }
    const QSet<QString> &endingCalls() const { return endingCalls_; }
    const QSet<QString> &mutingCalls() const { return mutingCalls_; }
    const std::optional<Consultation> &consultation() const { return consultation_; }
    const std::vector<api::InternalTransferTarget> &transferTargets() const { return transferTargets_; }
    const std::optional<QString> &error() const { return error_; }
    bool expanded() const { return expanded_; }
    void setExpanded(bool expanded);

    // ---- plain fields --------------------------------------------------------------------
    const QString &origin() const { return origin_; }
    const QString &tenant() const { return tenant_; }
    CallDriver &driver() const { return *driver_; }
    const std::map<QString, QDateTime> &connectedAt() const { return connectedAt_; }
    bool recovering() const { return recovering_; }
    bool reconnecting() const { return reconnecting_; }
    const std::optional<std::pair<QUuid, ConsultationRecovery>> &pendingRecovery() const { return pendingRecovery_; }
    bool hasRecoveryTask() const { return recoveryTask_.has_value(); }
    const std::optional<QUuid> &recoveryOperationId() const { return recoveryOperationId_; }
    bool hasTransferConfirmationTask() const { return transferConfirmationTask_.has_value(); }
    const std::optional<QUuid> &transferStatusErrorGeneration() const { return transferStatusErrorGeneration_; }
    std::int64_t transferConfirmationTimeoutNanoseconds() const { return transferConfirmationTimeoutNanoseconds_; }

    // Set by the state store: each call that disappears (as last seen), and every change of the list.
    std::function<void(const NativeCall &)> onCallEnded;
    std::function<void()> onCallsChanged;

    // ---- state, refresh and presentation ---------------------------------------------------
    // Pulls the driver's state and brings every derived field up to date; writes a published
    // field only when its value changes.
    Q_INVOKABLE void refresh();
    // Applies the credentials through the driver; throws its failure, changing nothing then.
    QCoro::Task<bool> configure(api::SIPCredentials credentials);
    // Registers again through the coordinator; false when not configured, during a call, or
    // while a reconnect runs.
    QCoro::Task<bool> reconnect(bool force);
    // Clears the session-bound state; sends nothing to the coordinator.
    void stop();
    // A failure of the state store's preparation: registration "error" with the text, until
    // the next refresh or command changes them.
    void showPreparationFailure(const QString &message)
    {
        setRegistration(QStringLiteral("error"));
        setError(message);
    }
    // The tenant's internal extensions as transfer targets (empty for another tenant).
    void updateTransferTargets(const std::vector<api::DirectoryUser> &users, const QString &tenant);

    // Consultation upkeep.
    void endConsultation(const QUuid &generation);
    void scheduleRecovery(ConsultationRecovery reason, const Consultation &consultation);
    void startPendingRecovery();

    // The call the screens show as the main one.
    std::optional<NativeCall> currentCall() const;
    // For QML: the number of calls; the current call as a map of its fields plus `statusText`
    // (empty for none).
    int callCount() const { return int(calls().size()); }
    QVariantMap currentCallView() const;
    QVariant currentCallValue() const { return currentCallView(); }
    // Whether a call of the list has exactly this id (QML reaches it too).
    Q_INVOKABLE bool hasCall(const QString &callId) const;
    static QVariantMap callView(const NativeCall &call);
    bool canDial() const;
    bool canCompleteTransfer() const;
    QString registrationText() const;
    // Elapsed "MM:SS" since the call connected (minutes not wrapped), else its status text.
    QString durationText(const NativeCall &call, const QDateTime &now) const;

    // Main queue: a coordinator notification or an output change (named by `name`).
    void handleCallNotification(const Notification &notification);
    void applyCallChange(const Notification &notification);

    // ---- call commands (failures are shown in `error`) ------------------------------------
    // One command under the busy guard; `answer` first asks for the microphone.
    QCoro::Task<void> send(CallCommand command);
    // `end` and `mute` de-duplicated per call outside the busy guard; the others through send().
    QCoro::Task<void> perform(CallCommand command);
    // Places an outgoing call to the cleaned number.
    QCoro::Task<void> dial(QString number);
    // dial() for QML, from the next turn of the event loop.
    Q_INVOKABLE QCoro::QmlTask startDial(const QString &number);
    // Makes the call the active one, holding the others first.
    QCoro::Task<void> resume(QString callId);
    // Asks for microphone permission; throws the refusal.
    QCoro::Task<void> microphone();

    // ---- consultation and attended transfer ------------------------------------------------
    QCoro::Task<void> startConsultation(QString target);
    QCoro::Task<void> completeTransfer();
    QCoro::Task<void> cancelConsultation();
    // Internal steps, public for the tools and tests.
    void startTransferConfirmation(const Consultation &consultation);
    void transferConfirmationTimedOut(const QUuid &generation);

    // ---- texts -----------------------------------------------------------------------------
    static QString registrationText(const QString &registration);

signals:
    // Any published field changed (emitted once per write, after the field's own signal).
    void changed();
    void callsChanged();
    void registrationChanged();
    void outputsChanged();
    void selectedOutputChanged();
    void busyChanged();
    void endingCallsChanged();
    void mutingCallsChanged();
    void consultationChanged();
    void transferTargetsChanged();
    void errorChanged();
    void expandedChanged();
    // `origin` changed (an account applied, or the phone stopped).
    void originChanged();

private:
    // A running task: its cancellation and an identity.
    struct TaskHandle {
        CancellationToken cancellation;
        QUuid id;
    };

    // Published writes, each only on change.
    void setCalls(const QList<NativeCall> &calls);
    void setRegistration(const QString &registration);
    void setOutputs(const QList<AudioOutput> &outputs);
    void setSelectedOutput(const QString &selectedOutput);
    void setBusy(bool busy);
    void setEndingCalls(const QSet<QString> &calls);
    void setMutingCalls(const QSet<QString> &calls);
    void setConsultation(const std::optional<Consultation> &consultation);
    void setTransferTargets(const std::vector<api::InternalTransferTarget> &targets);
    void setError(const std::optional<QString> &error);
    void setOrigin(const QString &origin);

    // QML views of the published fields.
    QString errorText() const { return error_.value_or(QString()); }
    QVariantList outputsList() const;
    QStringList endingCallsList() const;
    QStringList mutingCallsList() const;
    QVariantMap consultationMap() const;
    QVariantList transferTargetsList() const;

    std::optional<NativeCall> callWithId(const QString &callId) const;
    QDateTime now() const;
    std::shared_ptr<PhoneCoordinator> phoneCoordinator() const;

    // The busy guard around a guarded operation's body.
    QCoro::Task<void> guarded(std::function<QCoro::Task<void>()> body);
    QCoro::Task<void> sendBody(CallCommand command);
    QCoro::Task<void> dialBody(QString number);
    QCoro::Task<void> resumeBody(QString callId);

    // The consultation's steps.
    QCoro::Task<void> startConsultationBody(QString target);
    QCoro::Task<void> restoreAfterConsultationFailure(QString originalId, std::exception_ptr failure);
    QCoro::Task<void> completeTransferBody();
    QCoro::Task<void> cancelConsultationBody();
    static QCoro::Task<void> transferConfirmationWait(QPointer<NativePhone> model, Consultation consultation,
                                                      CancellationToken cancellation);
    static QCoro::Task<void> runRecovery(QPointer<NativePhone> model, QUuid operationId, QUuid generation,
                                         ConsultationRecovery reason, CancellationToken cancellation);
    QCoro::Task<void> resumeOriginalAfterConsultation(Consultation consultation, CancellationToken cancellation);
    QCoro::Task<void> restoreAfterTransferFailure(Consultation consultation, CancellationToken cancellation);
    void finishRecovery(const QUuid &operationId);

    std::shared_ptr<CallDriver> driver_;
    Environment environment_;
    NotificationCenter *notifications_ = nullptr;

    CallListModel *callModel_ = nullptr;
    QString registration_ = QStringLiteral("disconnected");
    QList<AudioOutput> outputs_;
    QString selectedOutput_;
    bool busy_ = false;
    QSet<QString> endingCalls_;
    QSet<QString> mutingCalls_;
    std::optional<Consultation> consultation_;
    std::vector<api::InternalTransferTarget> transferTargets_;
    std::optional<QString> error_;
    bool expanded_ = false;

    QString origin_;
    QString tenant_;
    std::vector<NotificationCenter::Token> observers_;
    std::map<QString, QDateTime> connectedAt_;
    bool recovering_ = false;
    bool reconnecting_ = false;
    std::optional<std::pair<QUuid, ConsultationRecovery>> pendingRecovery_;
    std::optional<TaskHandle> recoveryTask_;
    std::optional<QUuid> recoveryOperationId_;
    std::optional<TaskHandle> transferConfirmationTask_;
    std::optional<QUuid> transferStatusErrorGeneration_;
    std::int64_t transferConfirmationTimeoutNanoseconds_ = 0;
};

}  // namespace velmora::phone
