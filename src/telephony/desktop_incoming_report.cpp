/*
 * Turns an INVITE offered by the engine into an admitted call reported to the call system, or has
 * the engine reject it. The offer is first checked and made into a record; then the coordinator is
 * asked whether the call was announced or has a local rejection pending, and only after that is it
 * admitted and reported. Each step on the coordinator's bookkeeping takes its lock in a short
 * scope of its own, and engine commands and reports are issued after that scope ends.
 */
#include "telephony/desktop_incoming_report.h"

#include "api/models/server_date.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/serial_queue.h"
#include "platform/uuid.h"
#include "storage/session_vault.h"
#include "telephony/timestamp.h"

#include <QDateTime>
#include <QRegularExpression>

#include <exception>

namespace velmora::telephony {

namespace {

constexpr double kSignallingWindowSeconds = 30;
constexpr qsizetype kLinkedIdMaxBytes = 256;

bool matchesWhole(const QRegularExpression &pattern, const QString &text)
{
    // This covers the whole text only because the patterns passed in are anchored with \A and \z.
    return pattern.match(text).hasMatch();
}

// A session whose refresh token is still valid.
bool hasLiveSession(const DesktopIncomingReportEnvironment &environment)
{
    std::optional<api::MobileSession> session;
    try {
        session = environment.loadSession();
    } catch (const std::exception &) {
        // A session that cannot be read counts as none, so the offer is refused.
        return false;
    }
    if (!session)
        return false;
    // A date that does not parse gives no value here and so counts as expired.
    const std::optional<QDateTime> refreshExpiry = api::parseServerDate(session->refreshExpiresAt);
    return refreshExpiry && *refreshExpiry > QDateTime::currentDateTimeUtc();
}

// Printable ASCII without space, 1 to 256 bytes.
bool validLinkedId(const QString &linkedId)
{
    const QByteArray bytes = linkedId.toUtf8();
    if (bytes.isEmpty() || bytes.size() > kLinkedIdMaxBytes)
        return false;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        // In UTF-8 every byte of a non-ASCII character is 128 or more, so "é" (195, 169) fails at
        // its first byte, and a space (32) fails too.
        if (b < 33 || b > 126)
            return false;
    }
    return true;
}

// Steps that need no bookkeeping: the record of the call, or none when the offer is refused.
std::optional<VelmoraCallRecord> recordForOffer(const DesktopIncomingOffer &offer,
                                                VelmoraCallCoordinatorInterface &coordinator,
                                                const DesktopIncomingReportEnvironment &environment)
{
    static const QRegularExpression extensionPattern(QStringLiteral("\\A[0-9]{2,16}\\z"));
    // One leading plus is allowed, but no spaces or dashes: "+123" passes, "12-3" does not.
    static const QRegularExpression numberPattern(QStringLiteral("\\A\\+?[0-9]{1,64}\\z"));

    if (!coordinator.receptionAllowed() || !environment.microphonePermissionGranted())
        return std::nullopt;
    if (!hasLiveSession(environment))
        return std::nullopt;

    const std::optional<VelmoraSipAccount> account = coordinator.appliedEngineAccount();
    // The offer must name exactly the account the coordinator has applied, and that account must
    // use TLS; user and host are compared with case.
    if (!account || account->transport != QLatin1String("tls") || account->username != offer.accountUser ||
        account->domain != offer.accountHost)
        return std::nullopt;
    // Tenant and extension are optional in the account but required here, because the record is
    // built from them and the later lookups compare the tenant.
    if (!uuid::isStrict(offer.callId) || !account->tenantId || account->tenantId->isEmpty() ||
        !account->extensionNumber || !matchesWhole(extensionPattern, *account->extensionNumber))
        return std::nullopt;
    if (!validLinkedId(offer.linkedId))
        return std::nullopt;

    std::optional<QString> displayName;
    // A missing number is not an error: the call gets the private name and an empty `from`. With a
    // valid number the display name stays unset.
    if (offer.number.isEmpty())
        displayName = privateNumberDisplayName();
    else if (!matchesWhole(numberPattern, offer.number))
        return std::nullopt;

    const QString now = api::serverTimestampStyle().format(QDateTime::currentDateTimeUtc());
    // Asked a second time, so reception that closed during the session load and the other checks
    // still refuses the offer.
    if (!coordinator.receptionAllowed())
        return std::nullopt;

    VelmoraCallRecord record;
    // The window starts when the checks have passed, not when the INVITE arrived: at an uptime of
    // 100 the deadline is 130.
    record.signallingDeadline = clock::uptimeSeconds() + kSignallingWindowSeconds;
    record.callId = offer.callId;
    // The call system is given this fresh id, while engine commands such as reject() name the call
    // by callId.
    record.uuid = uuid::generate();
    record.lifecycleGeneration = uuid::generate();
    record.centralCallId = offer.linkedId;
    record.state = QStringLiteral("incoming");
    record.direction = QStringLiteral("incoming");
    record.from = offer.number;
    record.to = *account->extensionNumber;
    record.displayName = displayName;
    record.tenantId = account->tenantId;
    record.startedAtISO = normalizedISO8601Timestamp(now);
    record.isVisibleToApp = true;
    record.holdMediaReady = true;
    return record;
}

// A pending local rejection of this very call: same direction, call id, linked id and tenant.
bool sameCall(const VelmoraCallRecord &pending, const VelmoraCallRecord &offered)
{
    return pending.direction == QLatin1String("incoming") && pending.callId == offered.callId &&
           pending.centralCallId == offered.centralCallId && pending.tenantId == offered.tenantId;
}

}  // namespace

DesktopIncomingReportEnvironment DesktopIncomingReportEnvironment::standard()
{
    DesktopIncomingReportEnvironment environment;
    environment.microphonePermissionGranted = [] { return true; };
    environment.loadSession = [] {
        storage::KeychainSessionVault vault;
        return vault.load();
    };
    return environment;
}

QString privateNumberDisplayName()
{
    return QString::fromUtf8("Número privado");
}

void reportDesktopIncomingCall(const DesktopIncomingOffer &offer, const std::shared_ptr<SipEngine> &adapter,
                               const std::shared_ptr<VelmoraCallCoordinatorInterface> &coordinator,
                               const DesktopIncomingReportEnvironment &environment)
{
    Q_ASSERT(MainQueue::isMainThread());
    const std::shared_ptr<VelmoraSipCommandExecutor> executor = coordinator->commandExecutor();
    if (!adapter || coordinator->engine() != adapter || !executor)
        return;
    QUuid epoch;
    try {
        // Read once and passed with every engine command below, so they all refer to the admission
        // state in which this offer was met.
        epoch = coordinator->currentAdmissionEpoch();
    } catch (const std::exception &) {
        return;
    }

    const std::weak_ptr<VelmoraCallCoordinatorInterface> weakCoordinator = coordinator;
    const std::weak_ptr<SipEngine> weakAdapter = adapter;
    const QString callId = offer.callId;
    // Copies of this closure go into completions that may run much later, so it holds the
    // coordinator and the engine weakly. Once the coordinator is gone, it does nothing.
    const std::function<void()> refuse = [weakCoordinator, weakAdapter, executor, epoch, callId] {
        if (const auto c = weakCoordinator.lock())
            c->submitEngineCommand(executor, weakAdapter, epoch, [callId](SipEngine &engine) { engine.reject(callId); });
    };

    const std::optional<VelmoraCallRecord> record = recordForOffer(offer, *coordinator, environment);
    if (!record) {
        refuse();
        return;
    }

    // A call announced before its INVITE (admitted, or already declined): the INVITE is bound to
    // that call's id and nothing new is reported; the call's own preparation goes on from there.
    std::optional<QString> announced;
    {
        // The scope ends the lock before the engine command is submitted. The lock is not
        // recursive, so calling out while holding it could block on code that takes it again.
        VelmoraCoordinatorLockGuard guard(coordinator->lock());
        announced = coordinator->announcedIncomingCallId(guard.held(), offer.linkedId, record->tenantId);
    }
    if (announced) {
        coordinator->submitEngineCommand(executor, weakAdapter, epoch,
                                         [announcedId = *announced, linkedId = offer.linkedId](SipEngine &engine) {
                                             engine.claimIncomingCall(announcedId, linkedId);
                                         });
        return;
    }

    std::optional<VelmoraPendingIncomingRejection> pending;
    {
        VelmoraCoordinatorLockGuard guard(coordinator->lock());
        auto &rejections = coordinator->incomingRejections(guard.held());
        if (const auto it = rejections.find(callId); it != rejections.end()) {
            // Moved out before the erase destroys the entry. Erasing uses the rejection up:
            // another INVITE with this call id would not find it here again.
            pending = std::move(it->second);
            rejections.erase(it);
        }
    }
    if (pending) {
        // For the same call, the refusal waits for the rejected push to be reported and then
        // follows whatever the outcome. An entry that only shares the call id leads to a refusal
        // at once.
        if (sameCall(pending->record, *record))
            coordinator->reportRejectedPush(QStringLiteral("local-rejection-pending"),
                                            [refuse](std::exception_ptr) { refuse(); });
        else
            refuse();
        return;
    }

    std::optional<VelmoraCallRecord> admitted;
    try {
        VelmoraCoordinatorLockGuard guard(coordinator->lock());
        // From here on the coordinator's record is used instead of the one built above. If this
        // throws, the guard has already released the lock when refuse() runs.
        admitted = coordinator->admitIncomingCall(guard.held(), callId, *record);
    } catch (const std::exception &) {
        refuse();
        return;
    }

    log::write("telephony", "incoming.report.submit");
    QUuid generation;
    {
        VelmoraCoordinatorLockGuard guard(coordinator->lock());
        generation = coordinator->beginIncomingReport(guard.held(), *admitted);
    }
    const VelmoraCallRecord reported = *admitted;
    ErrorCompletion completion = [weakCoordinator, refuse, reported, generation](std::exception_ptr error) {
        const auto c = weakCoordinator.lock();
        if (!c)
            return;
        // The coordinator judges the call system's answer, with the generation telling it which
        // report the answer belongs to. The engine is told to reject only when the coordinator's
        // own outcome is an error.
        c->handleIncomingReportResult(error, reported, generation, true, reported.isVisibleToApp,
                                      reported.centralCallId.value_or(reported.callId),
                                      [refuse](std::exception_ptr outcome) {
                                          if (outcome)
                                              refuse();
                                      });
    };
    coordinator->provider().reportNewIncomingCall(reported.uuid, reported.callUpdate(),
                                                  coordinator->recordCallKitIncomingRejection(std::move(completion)));
}

}  // namespace velmora::telephony
