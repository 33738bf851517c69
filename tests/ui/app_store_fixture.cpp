#include "app_store_fixture.h"

#include "../store/app_store_probe.h"

#include "api/client/mobile_api.h"
#include "api/client/production_transport.h"
#include "api/models/api_error.h"
#include "diagnostics/mobile_diagnostics.h"
#include "platform/user_defaults.h"
#include "push/push_managing.h"
#include "storage/call_note_draft_vault.h"
#include "storage/keychain_store.h"
#include "storage/memory_keychain_backend.h"
#include "storage/session_vault.h"
#include "support/temp_env.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QMetaEnum>

namespace velmora::test {

namespace {

using store::AppStore;
using store::AppStoreProbe;

// A push service with nothing behind it.
class FixturePush final : public push::VelmoraPushManaging {
public:
    void enableRegistration(EnableCompletion completion) override
    {
        // Completes before returning, with an empty result and the error set, so the caller gets
        // its failure at once and no wait is needed.
        completion({}, std::make_exception_ptr(api::APIError::message(QStringLiteral("no push in fixtures"))));
    }
    void disableRegistration(DisableCompletion completion) override { completion(nullptr); }
    QStringList missingPurposes(const QList<push::VelmoraPushTokenRecord> &) const override { return {}; }
    void notificationPermission(PermissionCompletion completion) override { completion(QStringLiteral("denied")); }
};

// Reads an array of service records through T::fromJson. Null or anything else that is not an
// array gives an empty list, which is how a fixture clears a field; an entry that is not an object
// is parsed as an empty object.
template<typename T>
std::vector<T> records(const QJsonValue &value)
{
    std::vector<T> out;
    for (const QJsonValue &entry : value.toArray())
        out.push_back(T::fromJson(entry.toObject()));
    return out;
}

// Null and other non-strings mean "no text", but "" is kept as a present, empty text.
std::optional<QString> optionalText(const QJsonValue &value)
{
    return value.isString() ? std::optional<QString>(value.toString()) : std::nullopt;
}

// A value that is not a string is kept under its key as an empty string, not dropped.
QMap<QString, QString> textMap(const QJsonValue &value)
{
    QMap<QString, QString> out;
    const QJsonObject object = value.toObject();
    for (auto it = object.begin(); it != object.end(); ++it)
        out.insert(it.key(), it.value().toString());
    return out;
}

// Looks the name up in the enum's meta-object, so the match is case-sensitive: "signedIn" works,
// "SignedIn" aborts.
AppStore::Phase phaseNamed(const QString &name)
{
    bool ok = false;
    const int value = QMetaEnum::fromType<AppStore::Phase>().keyToValue(name.toLatin1().constData(), &ok);
    if (!ok)
        qFatal("AppStoreFixture: unknown phase %s", qPrintable(name));
    return AppStore::Phase(value);
}

// A network path that never changes.
class FixturePathSource final : public store::StorePathSource {
public:
    // Drops the report callback without calling it, so the store hears of no path change from
    // here.
    void start(Report) override {}
    void cancel() override {}
};

// The .invalid top-level domain is reserved and never resolves, so a request that does slip out
// fails at name lookup.
api::ServiceEndpoint fixtureEndpoint()
{
    api::ServiceEndpoint endpoint;
    endpoint.baseURL = QUrl(QStringLiteral("https://service.invalid"));
    endpoint.webDeskOrigin = QStringLiteral("https://desk.invalid");
    return endpoint;
}

}  // namespace

AppStoreFixture::AppStoreFixture() : AppStoreFixture(Options()) {}

// Members are initialized in the order the header declares them, not the order written here. Since
// *defaults_ and *keychainStore_ are dereferenced in this list, both must stay declared ahead of
// the members that use them.
AppStoreFixture::AppStoreFixture(Options options, std::optional<api::ServiceEndpoint> endpoint)
    : defaults_(std::make_unique<UserDefaults>(makeTempDir(QStringLiteral("velmora-ui-fixture")) + "/Velmora.conf")),
      keychain_(std::make_shared<storage::MemoryKeychainBackend>()),
      keychainStore_(std::make_unique<storage::VelmoraKeychainStore>(
          QString::fromLatin1(storage::VelmoraKeychainStore::defaultService), keychain_, *defaults_)),
      vault_(std::make_shared<storage::KeychainSessionVault>(*keychainStore_, *defaults_)),
      driver_(std::make_shared<FixtureCallDriver>())
{
    api::MobileAPIOptions apiOptions;
    apiOptions.endpoint = endpoint.value_or(fixtureEndpoint());
    apiOptions.defaults = defaults_.get();
    // The client shares vault_ with the fixture, which lets restoreSession() save a session that
    // the client then finds. The CA file comes from the same endpoint the client is given.
    api_ = std::make_unique<api::MobileAPI>(
        vault_, std::make_shared<api::ProductionTransport>(apiOptions.endpoint.extraCaFile), apiOptions);

    // One driver serves as both call driver and coordinator, so the calls and registration set on
    // it come from a single place.
    phone::NativePhone::Environment environment;
    environment.coordinator = driver_;
    phone_ = std::make_unique<phone::NativePhone>(driver_, std::int64_t(20000000000), environment);

    store::AppStoreOptions storeOptions;
    storeOptions.defaults = defaults_.get();
    // In test mode diagnostics_ stays null and the store options keep their own defaults for
    // diagnostics and path source.
    if (!options.isUITesting) {
        MobileDiagnosticsOptions diagnosticsOptions;
        diagnosticsOptions.journalPath = makeTempDir(QStringLiteral("velmora-ui-journal")) + "/journal.json";
        diagnosticsOptions.metricKitEnabled = false;
        // Diagnostics gets no session, even after restoreSession() has stored one.
        diagnosticsOptions.loadSession = [] { return std::optional<api::MobileSession>(); };
        diagnostics_ = std::make_unique<MobileDiagnostics>(diagnosticsOptions);
        // The store gets a raw pointer; the fixture keeps ownership and must outlive the store's
        // use of it.
        storeOptions.diagnostics = diagnostics_.get();
        storeOptions.pathSource = [] { return std::make_unique<FixturePathSource>(); };
    }
    store_ = std::make_unique<AppStore>(*api_, *phone_, options.isUITesting, std::make_shared<FixturePush>(),
                                        std::nullopt, nullptr, std::make_shared<storage::MemoryCallNoteDraftVault>(),
                                        storeOptions);
    store_->setBootstrapped(options.bootstrapped);
}

AppStoreFixture::~AppStoreFixture()
{
    // The store goes first because it was built with references to the phone and a pointer to
    // diagnostics. The client, vault and settings follow as members, after this body. The
    // destructor lives in this file because the header only forward-declares several of the owned
    // types.
    store_.reset();
    phone_.reset();
    diagnostics_.reset();
}

void AppStoreFixture::restoreSession(const api::MobileSession &session)
{
    vault_->save(session);
    // A failed restore aborts here, so a test does not carry on signed out and fail somewhere less
    // clear.
    if (!api_->restore())
        qFatal("AppStoreFixture: the stored session did not restore");
}

// The variants carry bare QObject pointers and the fixture still owns both objects, so a view
// using them must be gone before the fixture is.
QVariantMap AppStoreFixture::properties()
{
    return {{QStringLiteral("store"), QVariant::fromValue(static_cast<QObject *>(store_.get()))},
            {QStringLiteral("phone"), QVariant::fromValue(static_cast<QObject *>(phone_.get()))}};
}

void AppStoreFixture::setCalls(const QJsonArray &snapshots)
{
    driver_->setCalls(snapshots);
    // The driver only swaps its list and signals nothing, so the phone has to be told to read it
    // again.
    phone_->refresh();
}

void AppStoreFixture::apply(const char *json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray(json), &error);
    // A parse error leaves a null document, so this one check catches both malformed text and a
    // top-level value that is not an object.
    if (!document.isObject())
        qFatal("AppStoreFixture: not a JSON object: %s", qPrintable(error.errorString()));
    apply(document.object());
}

// Fields not named keep their present value, so successive calls build on each other.
void AppStoreFixture::apply(const QJsonObject &fields)
{
    AppStore &s = *store_;
    // QJsonObject iterates in sorted key order, not in the order of the text: {"registration":
    // ..., "calls": ...} sets the calls first. Do not rely on the written order when one field
    // affects another.
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        const QString &key = it.key();
        const QJsonValue &v = it.value();
        // Flags go through toBool(), which yields false for anything but a JSON boolean, so
        // "online": 1 sets offline. For the optional objects, null clears the field.
        if (key == QLatin1String("phase"))
            AppStoreProbe::setPhase(s, phaseNamed(v.toString()));
        else if (key == QLatin1String("error"))
            AppStoreProbe::setError(s, optionalText(v));
        else if (key == QLatin1String("online"))
            AppStoreProbe::setOnline(s, v.toBool());
        else if (key == QLatin1String("working"))
            AppStoreProbe::setWorking(s, v.toBool());
        else if (key == QLatin1String("refreshing"))
            AppStoreProbe::setRefreshing(s, v.toBool());
        else if (key == QLatin1String("notificationStatus"))
            AppStoreProbe::setNotificationStatus(s, v.toString());
        else if (key == QLatin1String("locallyOffline"))
            AppStoreProbe::setLocallyOffline(s, v.toBool());
        else if (key == QLatin1String("desktopExtensionUnavailable"))
            AppStoreProbe::setDesktopExtensionUnavailable(s, v.toBool());
        else if (key == QLatin1String("sectionErrors"))
            AppStoreProbe::setSectionErrors(s, textMap(v));
        else if (key == QLatin1String("context"))
            AppStoreProbe::setContext(s, v.isObject() ? std::optional(api::MobileContext::fromJson(v.toObject())) : std::nullopt);
        else if (key == QLatin1String("contacts"))
            AppStoreProbe::setContacts(s, records<api::PersonalContact>(v));
        else if (key == QLatin1String("directory"))
            AppStoreProbe::setDirectory(s, records<api::DirectoryUser>(v));
        else if (key == QLatin1String("history"))
            AppStoreProbe::setHistory(s, records<api::CallHistoryItem>(v));
        else if (key == QLatin1String("tags"))
            AppStoreProbe::setTags(s, records<api::ContactTag>(v));
        else if (key == QLatin1String("presence"))
            AppStoreProbe::setPresence(s, v.isObject() ? std::optional(api::AgentPresence::fromJson(v.toObject())) : std::nullopt);
        else if (key == QLatin1String("callNoteDrafts"))
            AppStoreProbe::setCallNoteDrafts(s, records<api::CallNoteDraft>(v));
        else if (key == QLatin1String("selectedCallNoteId"))
            AppStoreProbe::setSelectedCallNoteId(s, v.isString() ? std::optional(QUuid::fromString(v.toString())) : std::nullopt);
        else if (key == QLatin1String("callNoteError"))
            AppStoreProbe::setCallNoteError(s, optionalText(v));
        else if (key == QLatin1String("callNoteNotice"))
            AppStoreProbe::setCallNoteNotice(s, optionalText(v));
        else if (key == QLatin1String("transferDirectoryError"))
            AppStoreProbe::setTransferDirectoryError(s, optionalText(v));
        else if (key == QLatin1String("transferLoading"))
            AppStoreProbe::setTransferLoading(s, v.toBool());
        else if (key == QLatin1String("savingCallNote"))
            AppStoreProbe::setSavingCallNote(s, v.toBool());
        else if (key == QLatin1String("calls"))
            setCalls(v.toArray());
        else if (key == QLatin1String("registration")) {
            // As with calls, the new registration shows on the phone only after a refresh.
            driver_->setRegistration(v.toString());
            phone_->refresh();
        } else if (key == QLatin1String("expanded"))
            phone_->setExpanded(v.toBool());
        else if (key == QLatin1String("phoneError"))
            phone_->showPreparationFailure(v.toString());
        else
            qFatal("AppStoreFixture: unknown field %s", qPrintable(key));
    }
}

}  // namespace velmora::test
