/*
 * Collects the VoIP and notification tokens and tells callers when both are there.
 * enableRegistration() asks the platform for whichever token is missing and parks the completion
 * as a waiter; an arriving token retries the waiters, and a timer fails one that is still short of
 * a token. disableRegistration() drops tokens and waiters and signs the call coordinator out. Much
 * of the outside world is reached through replaceable functions, which make() installs before it
 * hands the service out. The remaining code works out the token environment, the stored session's
 * validity and the desktop's notification permission.
 */
#include "push/push_service.h"

#include "push/coordinator_defaults.h"
#include "push/coordinator_push_sink.h"
#include "push/device_availability.h"

#include "api/models/server_date.h"
#include "platform/notification_center.h"
#include "platform/serial_queue.h"
#include "platform/user_defaults.h"
#include "storage/keychain_store.h"
#include "storage/secure_bytes.h"
#include "storage/session_vault.h"
#include "telephony/coordinator/call_coordinator.h"
#include "telephony/resource_bundle.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QXmlStreamReader>

#include <algorithm>

namespace velmora::push {

namespace {

// The two purposes knownPurposes() is built from. This text must match the literal
// invalidateVoipToken() stores, since the invalidation store ignores unknown purposes.
const QString kVoip = QStringLiteral("voip");
const QString kNotifications = QStringLiteral("notifications");

// Tests the exact type, so a byte array or number fails even though toString() could convert it.
bool isText(const QVariant &value)
{
    return value.metaType().id() == QMetaType::QString;
}

// One value of a property list in XML, the reader on its start element; dictionaries, arrays
// and strings are kept, other values read as their text.
QVariant readPlistValue(QXmlStreamReader &xml)
{
    const QStringView name = xml.name();
    if (name == QLatin1String("dict")) {
        QVariantMap map;
        QString key;
        // Stops at the dictionary's own end tag, because each nested read consumes its element
        // completely. A key is remembered until the next element that is not a key supplies its
        // value; a repeated key keeps the later value.
        while (xml.readNextStartElement()) {
            if (xml.name() == QLatin1String("key"))
                key = xml.readElementText();
            else
                map.insert(key, readPlistValue(xml));
        }
        return map;
    }
    if (name == QLatin1String("array")) {
        QVariantList list;
        while (xml.readNextStartElement())
            list.append(readPlistValue(xml));
        return list;
    }
    if (name == QLatin1String("true") || name == QLatin1String("false")) {
        // Worked out before skipping, because the name is just a view into the reader's current
        // element.
        const bool value = name == QLatin1String("true");
        xml.skipCurrentElement();
        return value;
    }
    if (name == QLatin1String("string"))
        return xml.readElementText();
    // Kept as bytes rather than text, so a date or integer cannot pass isText() where a string is
    // expected.
    return QVariant::fromValue(xml.readElementText().toUtf8());
}

// Calls GetServerInformation of the desktop notification server on the session bus.
void queryDesktopNotificationServer(std::function<void(bool)> answer)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("GetServerInformation"));
    // Asynchronous, so the caller is not blocked; after 5000 ms without a reply the call ends as
    // an error, which is answered as unavailable.
    QDBusPendingCall pending = QDBusConnection::sessionBus().asyncCall(call, 5000);
    auto *watcher = new QDBusPendingCallWatcher(pending);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [answer = std::move(answer)](QDBusPendingCallWatcher *self) {
                         const bool available = !self->isError();
                         // The watcher has no parent and must free itself. Deletion is deferred
                         // because its own signal is still being delivered and the lambda holding
                         // the answer belongs to that connection.
                         self->deleteLater();
                         answer(available);
                     });
}

// Both functions are taken by value so that they live in the coroutine's frame across the
// suspension; references would dangle once the caller returned. Whatever the logout throws becomes
// the completion's error, and the completion is called outside the try block, so its own
// exceptions are not mistaken for a logout failure.
QCoro::Task<void> awaitLogout(std::function<QCoro::Task<void>()> logout, VelmoraPushManaging::DisableCompletion completion)
{
    std::exception_ptr error;
    try {
        co_await logout();
    } catch (...) {
        error = std::current_exception();
    }
    completion(error);
}

// The coordinator's sign-out, while it exists.
QCoro::Task<void> logOutCoordinator(std::weak_ptr<telephony::VelmoraCallCoordinator> weak)
{
    // The locked pointer stays in the coroutine's frame and keeps the coordinator alive until its
    // logout ends. If it is already gone, the task finishes without an error.
    if (const std::shared_ptr<telephony::VelmoraCallCoordinator> coordinator = weak.lock())
        co_await coordinator->logout();
}

}  // namespace

const std::shared_ptr<VelmoraPushService> &VelmoraPushService::shared()
{
    // The initialiser runs once, at the first call, so the coordinator is attached before any
    // caller sees the service.
    static const std::shared_ptr<VelmoraPushService> service = [] {
        std::shared_ptr<VelmoraPushService> made = make();
        made->attachCoordinator(telephony::VelmoraCallCoordinator::shared());
        return made;
    }();
    return service;
}

void VelmoraPushService::attachCoordinator(const std::shared_ptr<telephony::VelmoraCallCoordinator> &coordinator)
{
    coordinatorSink_ = std::make_shared<VelmoraCoordinatorPushSink>(coordinator);
    callSink = coordinatorSink_;
    // Holds the coordinator weakly, so storing this function does not prolong its life. The
    // coordinator is dereferenced below and must not be null.
    coordinatorLogout = [weak = std::weak_ptr<telephony::VelmoraCallCoordinator>(coordinator)] {
        return logOutCoordinator(weak);
    };
    installCoordinatorDefaults(*coordinator, shared_from_this());
}

std::shared_ptr<VelmoraPushService> VelmoraPushService::make()
{
    return make(Environment{nullptr, nullptr, nullptr});
}

std::shared_ptr<VelmoraPushService> VelmoraPushService::make(Environment environment)
{
    // Null members mean the shared instances. They are filled in before construction because the
    // constructor dereferences the keychain and the defaults.
    if (!environment.keychain)
        environment.keychain = &storage::VelmoraKeychainStore::shared();
    if (!environment.defaults)
        environment.defaults = &UserDefaults::standard();
    if (!environment.availability)
        environment.availability = &VelmoraDeviceAvailability::shared();
    std::shared_ptr<VelmoraPushService> service(new VelmoraPushService(environment));
    // Has to follow the creation of the shared pointer: inside the constructor weak_from_this()
    // would still be empty, and the session check would answer false for good.
    service->installDefaults();
    return service;
}

VelmoraPushService::VelmoraPushService(Environment environment)
    : environment_(environment),
      pendingStore_(std::make_unique<VelmoraPendingPushStore>(*environment.keychain)),
      invalidationStore_(*environment.defaults)
{
}

VelmoraPushService::~VelmoraPushService() = default;

void VelmoraPushService::installDefaults()
{
    // The service owns the function that captures this; a shared pointer here would form a cycle
    // and keep the service from being destroyed.
    std::weak_ptr<VelmoraPushService> weak = weak_from_this();
    sessionValidation = [weak] {
        auto self = weak.lock();
        return self && self->hasValidSession();
    };
    receptionAllowed = receptionAllowedDefault(*environment_.availability);
    // A profile that is absent, unreadable or without a recognised environment counts as
    // production, so this default does not answer none.
    tokenEnvironment = [] {
        return std::optional<QString>(apnsEnvironment(telephony::ResourceBundle::main()).value_or(QStringLiteral("production")));
    };
    requestNotificationRegistration = [](std::shared_ptr<PushApplication> app) {
        if (app)
            app->registerForRemoteNotifications();
    };
    requestVoipRegistration = [](std::shared_ptr<PushRegistry> registry) {
        if (registry)
            registry->setDesiredPushTypes({pushTypeVoIP});
    };
    scheduleAfter = [](std::chrono::milliseconds delay, std::function<void()> work) {
        MainQueue::postAfter(delay, std::move(work));
    };
    queryNotificationServer = queryDesktopNotificationServer;
    recordDiagnostic = [](const QString &code, const QString &severity, const MobileDiagnosticEventFields &fields) {
        MobileDiagnostics &diagnostics = MobileDiagnostics::shared();
        diagnostics.record([&diagnostics, code, severity, fields] {
            diagnostics.appendEvent(QStringLiteral("push"), code, severity, fields);
        });
    };
}

QSet<QString> VelmoraPushService::knownPurposes()
{
    return {kNotifications, kVoip};
}

// Registration

void VelmoraPushService::enableRegistration(EnableCompletion completion)
{
    // The work runs from the main queue, and the captured shared pointer keeps the service alive
    // until then.
    MainQueue::post([self = shared_from_this(), completion = std::move(completion)]() mutable {
        // A refusal returns before any state changes, so an earlier registration and its waiters
        // stay as they were.
        if (!self->sessionValidation() || !self->receptionAllowed()) {
            completion({}, std::make_exception_ptr(VelmoraPushRegistrationError::notAuthenticated()));
            return;
        }
        // Counts changes from off to on; a repeated call while on adds nothing.
        // disableRegistration() adds one at each call, so from 4, enable, enable, disable gives 5,
        // 5, 6.
        if (!self->registrationEnabled_)
            ++self->registrationGeneration_;
        // Set before the requests, because a token that arrives while this is false is thrown
        // away.
        self->registrationEnabled_ = true;
        if (!self->voipToken_)
            self->requestVoipRegistration(self->pushRegistry);
        if (!self->notificationToken_)
            self->requestNotificationRegistration(self->application.lock());
        const QUuid id = QUuid::createUuid();
        self->registrationWaiters_.emplace(id, std::move(completion));
        // With both tokens at hand this answers at once. Otherwise the waiter stays until a token
        // completes the pair or the timer below fires; a timer whose waiter is already answered
        // finds no id and does nothing.
        self->resolveRegistrationWaiter(id, false);
        std::weak_ptr<VelmoraPushService> weak = self;
        self->scheduleAfter(registrationTimeout, [weak, id] {
            if (auto service = weak.lock())
                service->resolveRegistrationWaiter(id, true);
        });
    });
}

void VelmoraPushService::disableRegistration(DisableCompletion completion)
{
    MainQueue::post([self = shared_from_this(), completion = std::move(completion)]() mutable {
        ++self->registrationGeneration_;
        self->registrationEnabled_ = false;
        if (self->pushRegistry)
            self->pushRegistry->setDesiredPushTypes({});
        if (auto app = self->application.lock())
            app->unregisterForRemoteNotifications();
        self->voipToken_.reset();
        self->notificationToken_.reset();
        std::map<QUuid, EnableCompletion> waiters;
        // The waiters are moved to a local map first, so one that reaches back into the service
        // cannot disturb the loop, and none stays behind to be answered twice.
        waiters.swap(self->registrationWaiters_);
        for (auto &[id, waiter] : waiters)
            waiter({}, std::make_exception_ptr(VelmoraPushRegistrationError::notAuthenticated()));
        self->pendingStore_->clear();
        if (!self->coordinatorLogout) {
            completion(nullptr);
            return;
        }
        awaitLogout(self->coordinatorLogout, std::move(completion));
    });
}

void VelmoraPushService::didRegisterForRemoteNotifications(const QByteArray &deviceToken)
{
    // A token can arrive after registration was turned off. It is discarded, and the application
    // is asked to unregister again.
    if (!registrationEnabled_) {
        if (auto app = application.lock())
            app->unregisterForRemoteNotifications();
        return;
    }
    const QString token = hexToken(deviceToken);
    if (notificationToken_ != token) {
        notificationToken_ = token;
        postRegistrationChanged({});
    }
    resolveRegistrationWaiters();
}

void VelmoraPushService::resolveRegistrationWaiters()
{
    // The ids are copied because a waiter may change the map while it runs. Each id is then looked
    // up afresh, and one that has gone is passed over.
    std::vector<QUuid> ids;
    for (const auto &[id, waiter] : registrationWaiters_)
        ids.push_back(id);
    for (const QUuid &id : ids) {
        auto it = registrationWaiters_.find(id);
        if (it == registrationWaiters_.end())
            continue;
        // Read again for each waiter, since the one before may have changed the tokens or the
        // registration.
        const QList<VelmoraPushTokenRecord> records = currentTokenRecords();
        if (!missingPurposes(records).isEmpty())
            continue;
        // Moved out and erased before the call, so the completion runs once even if it leads back
        // here.
        EnableCompletion waiter = std::move(it->second);
        registrationWaiters_.erase(it);
        waiter(records, nullptr);
    }
}

// Answers one waiter if it can. An unknown id was answered earlier and is ignored. While a purpose
// is missing the waiter is left in place, unless timedOut is set, which ends it with an error.
void VelmoraPushService::resolveRegistrationWaiter(const QUuid &id, bool timedOut)
{
    auto it = registrationWaiters_.find(id);
    if (it == registrationWaiters_.end())
        return;
    const QList<VelmoraPushTokenRecord> records = currentTokenRecords();
    const QStringList missing = missingPurposes(records);
    if (missing.isEmpty()) {
        EnableCompletion waiter = std::move(it->second);
        registrationWaiters_.erase(it);
        waiter(records, nullptr);
        return;
    }
    if (!timedOut)
        return;
    EnableCompletion waiter = std::move(it->second);
    registrationWaiters_.erase(it);
    // No records at all gives noToken; with just a VoIP token the error is missingPurposes holding
    // notifications.
    if (records.isEmpty())
        waiter({}, std::make_exception_ptr(VelmoraPushRegistrationError::noToken()));
    else
        waiter({}, std::make_exception_ptr(VelmoraPushRegistrationError::missingPurposes(missing)));
}

// Token records

QList<VelmoraPushTokenRecord> VelmoraPushService::currentTokenRecords() const
{
    // Without an environment no record can be formed, so tokens already held count as missing and
    // waiters run into their timeout.
    const std::optional<QString> environment = tokenEnvironment ? tokenEnvironment() : std::nullopt;
    if (!environment)
        return {};
    QList<VelmoraPushTokenRecord> records;
    if (voipToken_)
        records.append(tokenRecord(*voipToken_, kVoip, *environment));
    if (notificationToken_)
        records.append(tokenRecord(*notificationToken_, kNotifications, *environment));
    return records;
}

VelmoraPushTokenRecord VelmoraPushService::tokenRecord(const QString &value, const QString &purpose,
                                                       const QString &environment)
{
    return {{QStringLiteral("value"), value},
            {QStringLiteral("provider"), QStringLiteral("apns")},
            {QStringLiteral("purpose"), purpose},
            {QStringLiteral("environment"), environment}};
}

// Answers the record's purpose if provider, value and environment are acceptable: the provider
// must be apns, the value a non-empty text and the environment exactly sandbox or production.
// Whether the purpose is a known one is not checked here.
std::optional<QString> VelmoraPushService::validPurpose(const VelmoraPushTokenRecord &record)
{
    const QVariant provider = record.value(QStringLiteral("provider"));
    const QVariant purpose = record.value(QStringLiteral("purpose"));
    const QVariant value = record.value(QStringLiteral("value"));
    const QVariant environment = record.value(QStringLiteral("environment"));
    if (!isText(provider) || provider.toString() != QLatin1String("apns") || !isText(purpose))
        return std::nullopt;
    if (!isText(value) || value.toString().isEmpty() || !isText(environment))
        return std::nullopt;
    const QString env = environment.toString();
    if (env != QLatin1String("sandbox") && env != QLatin1String("production"))
        return std::nullopt;
    return purpose.toString();
}

QStringList VelmoraPushService::missingPurposes(const QList<VelmoraPushTokenRecord> &records) const
{
    // Starts from the full set and strikes off what valid records cover, so duplicates and unknown
    // purposes have no effect. One valid voip record leaves notifications.
    QSet<QString> missing = knownPurposes();
    for (const VelmoraPushTokenRecord &record : records) {
        if (std::optional<QString> purpose = validPurpose(record))
            missing.remove(*purpose);
    }
    QStringList sorted(missing.begin(), missing.end());
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

// Two lower-case digits per byte: 0x0A 0xFF gives "0aff". Empty bytes give an empty text, which
// validPurpose() rejects, so that purpose still counts as missing.
QString VelmoraPushService::hexToken(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex());
}

void VelmoraPushService::postRegistrationChanged(const QStringList &invalidatedPurposes)
{
    if (!registrationEnabled_)
        return;
    QVariantMap info;
    const QList<VelmoraPushTokenRecord> records = currentTokenRecords();
    // Keys are added just when they have content. If the VoIP token is invalidated while no
    // notification token is held, the post carries invalidatedPurposes alone.
    if (!records.isEmpty()) {
        QVariantList tokens;
        for (const VelmoraPushTokenRecord &record : records)
            tokens.append(record);
        info.insert(QStringLiteral("tokens"), tokens);
    }
    if (!invalidatedPurposes.isEmpty())
        info.insert(QStringLiteral("invalidatedPurposes"), invalidatedPurposes);
    if (info.isEmpty())
        return;
    NotificationCenter::defaultCenter().post(QString::fromLatin1(registrationChangedName), this, info);
}

// Environment and session

std::optional<QString> VelmoraPushService::apnsEnvironment(const telephony::ResourceBundle &bundle)
{
    const std::optional<QString> path = bundle.path(QStringLiteral("embedded"), QStringLiteral("mobileprovision"));
    if (!path)
        return std::nullopt;
    QFile file(*path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    // The property list is embedded among other bytes, so the XML is cut out from its declaration
    // through the closing tag.
    const qsizetype start = bytes.indexOf("<?xml");
    if (start < 0)
        return std::nullopt;
    const QByteArray endTag("</plist>");
    const qsizetype end = bytes.indexOf(endTag, start);
    if (end < 0)
        return std::nullopt;
    // The length includes the 8-byte end tag: a start of 60 and an end of 500 give 448 bytes.
    QXmlStreamReader xml(bytes.mid(start, end + endTag.size() - start));
    // The first step lands on the plist element, the second on the value inside it.
    if (!xml.readNextStartElement() || xml.name() != QLatin1String("plist") || !xml.readNextStartElement())
        return std::nullopt;
    const QVariant root = readPlistValue(xml);
    // The error check is needed after reading, because malformed XML also ends the element loops
    // and would otherwise pass for a shorter dictionary.
    if (xml.hasError() || root.metaType().id() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariant entitlements = root.toMap().value(QStringLiteral("Entitlements"));
    if (entitlements.metaType().id() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariant aps = entitlements.toMap().value(QStringLiteral("aps-environment"));
    if (!isText(aps))
        return std::nullopt;
    // Compared in lower case. Both development and sandbox become sandbox, because validPurpose()
    // accepts just sandbox and production.
    const QString value = aps.toString().toLower();
    if (value == QLatin1String("development") || value == QLatin1String("sandbox"))
        return QStringLiteral("sandbox");
    if (value == QLatin1String("production"))
        return QStringLiteral("production");
    return std::nullopt;
}

bool VelmoraPushService::hasValidSession()
{
    storage::VelmoraKeychainStore &keychain = *environment_.keychain;
    if (!keychain.isReady())
        return false;
    std::optional<QByteArray> session;
    // A failed read counts as having no session, so the exception does not escape into
    // enableRegistration().
    try {
        session = keychain.read(QString::fromLatin1(storage::KeychainSessionVault::sessionAccount));
    } catch (const std::exception &) {
        return false;
    }
    if (!session)
        return false;
    // Set up before parsing, so that it covers the early returns below as well.
    storage::WipeOnExit wipe(*session);
    const QJsonDocument document = QJsonDocument::fromJson(*session);
    if (!document.isObject())
        return false;
    const QJsonValue expiry = document.object().value(QLatin1String("refreshExpiresAt"));
    if (!expiry.isString())
        return false;
    const std::optional<QDateTime> instant = api::parseServerDate(expiry.toString());
    // An expiry that cannot be parsed gives false, and so does one equal to the present moment.
    return instant && *instant > QDateTime::currentDateTimeUtc();
}

// Notification permission

void VelmoraPushService::notificationPermission(PermissionCompletion completion)
{
    // With no query installed there is nobody to ask, and the answer is denied. It still goes
    // through the relay, so it arrives by the same route as the others.
    if (!queryNotificationServer) {
        relayNotificationPermission(VelmoraNotificationAuthorization::denied, std::move(completion));
        return;
    }
    // The desktop query yields just two outcomes: a server that replies means granted, and an
    // error or timeout means denied. "prompt" is not reached from here.
    queryNotificationServer([completion = std::move(completion)](bool available) mutable {
        relayNotificationPermission(
            available ? VelmoraNotificationAuthorization::authorized : VelmoraNotificationAuthorization::denied,
            std::move(completion));
    });
}

// Carries an authorization answer over to the main queue. The values are captured by copy, so the
// caller's own may be gone by the time it runs; the completion must not be empty, as it is called
// unchecked.
void VelmoraPushService::relayAuthorizationResult(bool granted, std::exception_ptr error,
                                                  std::function<void(bool, std::exception_ptr)> completion)
{
    MainQueue::post([granted, error, completion = std::move(completion)] { completion(granted, error); });
}

void VelmoraPushService::relayNotificationPermission(VelmoraNotificationAuthorization status,
                                                     PermissionCompletion completion)
{
    QString permission;
    switch (status) {
    // Provisional and ephemeral permission also count as granted.
    case VelmoraNotificationAuthorization::authorized:
    case VelmoraNotificationAuthorization::provisional:
    case VelmoraNotificationAuthorization::ephemeral:
        permission = QStringLiteral("granted");
        break;
    case VelmoraNotificationAuthorization::notDetermined:
        permission = QStringLiteral("prompt");
        break;
    case VelmoraNotificationAuthorization::denied:
        permission = QStringLiteral("denied");
        break;
    }
    MainQueue::post([permission, completion = std::move(completion)] { completion(permission); });
}

}  // namespace velmora::push
