// The internal transfer directory sheet in a small presenter (a modal popup that calls
// closeTransferDirectory() on every dismissal), over a real store in test mode against the
// service double and a phone over the scripted call driver, in a private network.
#include "ui_rig.h"

#include "store/store_rig.h"
#include "../phone/scripted_driver.h"

#include "storage/memory_keychain_backend.h"
#include "support/private_network.h"
#include "support/service_double.h"
#include "support/temp_env.h"

#include <QAbstractItemModel>
#include <QGuiApplication>
#include <QJsonArray>
#include <QQuickItem>
#include <QTest>

using namespace velmora;
using namespace std::chrono_literals;
using store::AppStore;
using test::ServiceDouble;
using test::UiRig;

namespace {

// The double scripts and filters requests by the path alone, while a recorded request's target
// also carries the query. search() therefore finds the request through directoryPath and compares
// it with directoryTarget, which proves that the tenant of the signed-in account was sent.
const QByteArray directoryPath = "/api/directory";
const QByteArray directoryTarget = "/api/directory?tenant=acme";

// The presenter: "present()" opens the sheet; its `close` and any other dismissal close the
// popup, which destroys the sheet and ends the store's directory.
const QByteArray hostQml = R"(
import QtQuick
import QtQuick.Controls
import Velmora.Ui

Item {
    id: host
    required property AppStore store
    required property NativePhone phone
    property int closeRequests: 0
    property int dismissals: 0

    function present() { sheet.open() }
    function dismiss() { sheet.close() }

    Popup {
        id: sheet
        objectName: "transferSheet"
        parent: Overlay.overlay
        anchors.centerIn: Overlay.overlay
        modal: true
        padding: 0
        width: Theme.transferDirectoryMinimumWidth
        height: Theme.transferDirectoryMinimumHeight
        onClosed: {
            host.dismissals++
            host.store.closeTransferDirectory()
        }
        Loader {
            anchors.fill: parent
            active: sheet.visible
            sourceComponent: Component {
                InternalTransferDirectoryView {
                    store: host.store
                    phone: host.phone
                    onClose: {
                        host.closeRequests++
                        sheet.close()
                    }
                }
            }
        }
    }
}
)";

// The directory of users (name, extension number), one extension each.
QJsonObject directoryBody(const QList<QPair<QString, QString>> &users)
{
    QJsonArray list;
    // The ids only have to differ between users, so they count up from 10. For searchUsers they
    // run from 10 (Ana) to 14 (Ext 12).
    qint64 id = 10;
    for (const auto &[name, number] : users)
        list.append(QJsonObject{{"id", id++},
                                {"name", name},
                                {"extensions", QJsonArray{QJsonObject{{"number", number}}}},
                                {"presence", QJsonObject{{"effectiveState", "disponivel"}}}});
    return {{"users", list}};
}

// Each entry decides one search case. "ANA" differs from "Ana" only in case, "Mariana" holds "ana"
// in the middle, "José" carries a mark, and "Ext 12" has 12 in its name but not in its number 402.
// Changing an entry changes the expected sets in search_data().
const QList<QPair<QString, QString>> searchUsers{{QStringLiteral("Ana"), QStringLiteral("120")},
                                                 {QStringLiteral("ANA"), QStringLiteral("212")},
                                                 {QStringLiteral("Mariana"), QStringLiteral("300")},
                                                 {QString::fromUtf8("Jos\u00e9"), QStringLiteral("401")},
                                                 {QStringLiteral("Ext 12"), QStringLiteral("402")}};

// The state alone decides whether a consultation may start: "active" is accepted and "incoming" is
// refused. The id shows up again in the driver's command names, so "hold c1 on" in the tests below
// refers to this call.
phone::NativeCall callIn(const QString &state)
{
    phone::NativeCall call;
    call.id = QStringLiteral("c1");
    call.state = state;
    call.direction = QStringLiteral("incoming");
    call.from = QStringLiteral("912345678");
    call.to = QStringLiteral("201");
    call.tenantId = QStringLiteral("acme");
    return call;
}

}  // namespace

// A test runs in a fixed order: init() builds the double, the Rig and the UI, signIn() uses up the
// sign-in's own directory load, the test scripts its directory replies, and present() opens the
// sheet. Scripting a reply before signIn() would lose it, since signIn() sets an empty directory
// on the same path. Afterwards the tests compare three views of the state: the double's requests,
// the driver's log, and the items on screen.
class TstUiTransferDirectory : public QObject {
    Q_OBJECT

    // A store over the real client against the double (session in a memory keychain) and the
    // phone over a scripted driver, signed in as extension 201 of "acme".
    struct Rig {
        // The members are built in the order of their declaration. The keychain store takes a
        // reference to defaults and the vault takes references to both, so those three must stay
        // declared in that order.
        Rig()
            : defaults(std::make_unique<UserDefaults>(test::makeTempDir("velmora-transfer-ui") + "/Velmora.conf")),
              keychainStore(std::make_unique<storage::VelmoraKeychainStore>(
                  QString::fromLatin1(storage::VelmoraKeychainStore::defaultService),
                  std::make_shared<storage::MemoryKeychainBackend>(), *defaults)),
              vault(std::make_shared<storage::KeychainSessionVault>(*keychainStore, *defaults))
        {
            api = test::makeDoubleApi(vault, defaults.get());
            // Set before the phone is built over the driver, so the phone meets a registered line
            // from its first look at it.
            driver->registrationState = QStringLiteral("registered");
            phone::NativePhoneEnvironment environment;
            // One driver object serves both as the phone's call driver and as its coordinator. A
            // test can therefore steer and read both roles through the single driver member.
            environment.coordinator = driver;
            environment.notifications = &phoneCenter;
            phone = std::make_unique<phone::NativePhone>(driver, 20'000'000'000, std::move(environment));
            diagnostics = test::makeJournalDiagnostics("velmora-transfer-ui-journal");
            // The feed is built from the api, and the store then takes the feed, the diagnostics
            // and the defaults as plain pointers. They remain owned by the Rig and have to exist
            // before the store is constructed.
            feed = test::makeRealtimeFeed(*api);
            store = std::make_unique<AppStore>(*api, *phone, true, push, std::nullopt, nullptr,
                                               std::make_shared<storage::MemoryCallNoteDraftVault>(),
                                               test::scriptedStoreOptions(feed.get(), diagnostics.get(),
                                                                          defaults.get(), paths));
        }
        ~Rig()
        {
            // The store was built on a reference to the phone, so it goes first. Left to the
            // member order alone, the feed and the diagnostics would be destroyed before the
            // phone; the two resets end the store and the phone while the other members still
            // live.
            store.reset();
            phone.reset();
        }

        QVariantMap properties()
        {
            // The keys must match the presenter's required properties "store" and "phone", because
            // a QML component with an unset required property is not created. The cast to QObject
            // * gives the variant a pointer type that QML can assign to either property.
            return {{QStringLiteral("store"), QVariant::fromValue(static_cast<QObject *>(store.get()))},
                    {QStringLiteral("phone"), QVariant::fromValue(static_cast<QObject *>(phone.get()))}};
        }

        void showCalls(QList<phone::NativeCall> calls)
        {
            // Replacing the driver's list is not enough: the phone takes the new calls over when
            // refresh() asks for them. Tests call this after signIn() and before the sheet opens.
            driver->callList = std::move(calls);
            phone->refresh();
        }

        // Declaration order is build order here, and destruction runs the other way. A member that
        // refers to another has to stay below it, which is why the store comes last.
        std::unique_ptr<UserDefaults> defaults;
        std::unique_ptr<storage::VelmoraKeychainStore> keychainStore;
        std::shared_ptr<storage::KeychainSessionVault> vault;
        std::unique_ptr<api::MobileAPI> api;
        // Shared between the phone, its environment and the tests, which keep using it to hold
        // back and release commands and to read the log.
        std::shared_ptr<phone::test::ScriptedDriver> driver = std::make_shared<phone::test::ScriptedDriver>();
        NotificationCenter phoneCenter;
        std::unique_ptr<phone::NativePhone> phone;
        std::shared_ptr<test::ScriptedPush> push = std::make_shared<test::ScriptedPush>();
        std::unique_ptr<MobileDiagnostics> diagnostics;
        std::unique_ptr<realtime::IncomingRealtime> feed;
        std::shared_ptr<test::ScriptedPathSource::Shared> paths = std::make_shared<test::ScriptedPathSource::Shared>();
        std::unique_ptr<AppStore> store;
    };

    // The UI refers to the objects of the Rig, and the Rig's api talks to the double. The three
    // are declared from the bottom layer to the top, and cleanup() takes them down from the top.
    std::unique_ptr<ServiceDouble> service;
    std::unique_ptr<Rig> rig;
    std::unique_ptr<UiRig> ui;

    // Signs in and waits until the sign-in's own section loads are answered, so that the
    // directory scripts of a test meet only the sheet's requests.
    void signIn()
    {
        // Signing in itself loads the directory, as the wait below for a first directory request
        // shows. An empty directory answers that load, so no target is left over that a test could
        // mistake for the sheet's own result.
        service->on("GET", directoryPath, ServiceDouble::Reply::json(200, directoryBody({})));
        QVERIFY(test::run(rig->store->signIn(QStringLiteral("ana@acme.pt"), QStringLiteral("pw"))).done);
        QCOMPARE(rig->store->phase(), AppStore::Phase::signedIn);
        // The phone receives its tenant some time after the phase turns to signedIn, so it is
        // waited for separately.
        QVERIFY(test::waitUntil([&] { return rig->phone->tenant() == "acme"; }));
        store::AppStoreProbe::setForegroundFlag(*rig->store, false);
        // Both conditions are needed. The store may not be refreshing yet when this is first
        // checked, and only a recorded directory request proves that the sign-in's load has really
        // been sent.
        QVERIFY(test::waitUntil([&] { return !rig->store->refreshing() && !directoryRequests().isEmpty(); }));
        // The short wait lets stragglers arrive before the record is wiped. From here on the count
        // of directory requests starts at zero, and the tests rely on that when they expect
        // exactly 1 after opening and 2 after a reload.
        QTest::qWait(50);
        service->clearRequests();
    }

    QList<ServiceDouble::Request> directoryRequests() const { return service->requests("GET", directoryPath); }

    // Loads the presenter and opens the sheet.
    void present()
    {
        // The presenter is loaded once per test and reused when the sheet is opened again. Its
        // counters therefore run on across openings, as closingDuringALoad() needs.
        if (!ui->root())
            QVERIFY(ui->loadText(hostQml, rig->properties()));
        QVERIFY(QMetaObject::invokeMethod(ui->root(), "present"));
        // The Loader creates the sheet only while the popup is visible, so the item does not exist
        // until the popup has opened.
        QVERIFY(ui->waitForItem(QStringLiteral("internalTransferDirectory")));
    }

    // The numbers the search lets through, in their order.
    QStringList visibleNumbers() const
    {
        // Reads the model behind the list and not the drawn rows, so rows that are scrolled out of
        // view count too. A missing list or model gives an empty result, the same as a list
        // without rows.
        QQuickItem *list = ui->item(QStringLiteral("transferTargets"));
        if (!list)
            return {};
        auto *model = list->property("model").value<QAbstractItemModel *>();
        if (!model)
            return {};
        // roleNames() maps role numbers to names, so key() looks the number up backwards from the
        // name "number".
        const int numberRole = model->roleNames().key("number");
        QStringList numbers;
        for (int row = 0; row < model->rowCount(); ++row)
            numbers << model->index(row, 0).data(numberRole).toString();
        return numbers;
    }

    QStringList publishedNumbers() const
    {
        // The phone's unfiltered targets serve as the reference for the order. The search tests
        // filter this list and compare it with visibleNumbers(), so no order is written down in
        // the test data.
        QStringList numbers;
        for (const api::InternalTransferTarget &target : rig->phone->transferTargets())
            numbers << target.number;
        return numbers;
    }

    bool enabled(const QString &name) const
    {
        // An item that does not exist counts as not enabled. A test that wants a row present but
        // disabled has to check for the item as well, as choosingATargetStartsTheConsultation()
        // does. isEnabled() also turns false when a parent item is disabled.
        QQuickItem *item = ui->item(name);
        return item && item->isEnabled();
    }

    QString text(const QString &name) const
    {
        QQuickItem *item = ui->item(name);
        return item ? item->property("text").toString() : QString();
    }

    QString bannerMessage(const QString &name) const
    {
        // A hidden banner counts as having no message, even if its property still holds text.
        // Waiting for a non-empty result therefore waits until the user could read it.
        QQuickItem *item = ui->item(name);
        return item && item->isVisible() ? item->property("message").toString() : QString();
    }

    // Reads a counter of the presenter's root, so present() must have run before. "closeRequests"
    // counts the sheet's own close signal, "dismissals" counts finished closings of the popup
    // whatever caused them.
    int hostCount(const char *name) const { return ui->root()->property(name).toInt(); }

private slots:
    void initTestCase()
    {
        // Runs once before the first test, so the isolation is in place before init() builds a Rig
        // with its defaults and its store.
        UiRig::prepareProcess();
        test::isolateUserDefaults();
        test::isolateDataHome();
    }

    void init()
    {
        service = std::make_unique<ServiceDouble>();
        QVERIFY(service->listen());
        // Only the replies that signing in needs are scripted here. The directory replies follow
        // in signIn() and in the tests, since they differ from one test to the next.
        service->on("POST", "/api/mobile/v1/auth/login", ServiceDouble::Reply::json(200, test::acmeSignInBody()));
        service->on("GET", "/api/mobile/v1/sip/credentials", ServiceDouble::Reply::json(200, test::acmeCredentialsBody()));
        rig = std::make_unique<Rig>();
        ui = std::make_unique<UiRig>();
    }

    void cleanup()
    {
        // The UI goes first because its QML bindings still point at the store and the phone. The
        // Rig follows while the double is still there for its api, and the double goes last.
        ui.reset();
        rig.reset();
        service.reset();
    }

    // The trimmed search against names (case-insensitive, marks count) and numbers (exactly),
    // in the published order; the empty-state text looks at the untrimmed search.
    void search_data()
    {
        QTest::addColumn<bool>("emptyDirectory");
        QTest::addColumn<QString>("search");
        QTest::addColumn<QStringList>("numbers");  // as a set; the order is the published one
        QTest::addColumn<QString>("emptyText");
        const QStringList all{"120", "212", "300", "401", "402"};
        // Blanks are trimmed away, which leaves no filter, so the whole directory stays. An empty
        // emptyText in a row means that the empty label must not be shown at all.
        QTest::newRow("spaces: all") << false << "   " << all << "";
        // Matches "Ana" and "ANA" by ignoring case and "Mariana" by its last three letters.
        QTest::newRow("ana") << false << "ana" << QStringList{"120", "212", "300"} << "";
        QTest::newRow("jose finds no José") << false << "jose" << QStringList{}
                                            << QString::fromUtf8("Nenhuma extensão interna encontrada.");
        // Trimming, case and marks in one row: " josÉ " becomes "josÉ" and matches "José", since É
        // and é differ only in case. The row above shows that a plain e does not match é.
        QTest::newRow(QString::fromUtf8("José finds José").toUtf8()) << false << QString::fromUtf8(" jos\u00c9 ")
                                                                     << QStringList{"401"} << "";
        // 120 and 212 contain the digits in the number. 402 does not, and is found only through
        // its name "Ext 12".
        QTest::newRow("12: numbers and names") << false << "12" << QStringList{"120", "212", "402"} << "";
        // The three blanks filter nothing, yet they count as something typed, so the label speaks
        // of a search without a result. The next row has the same empty directory but no input and
        // gets the other text.
        QTest::newRow("empty directory, spaces") << true << "   " << QStringList{}
                                                 << QString::fromUtf8("Nenhuma extensão interna encontrada.");
        QTest::newRow("empty directory, nothing typed")
            << true << "" << QStringList{} << QString::fromUtf8("Não há outras extensões internas disponíveis.");
    }
    void search()
    {
        QFETCH(bool, emptyDirectory);
        QFETCH(QString, search);
        QFETCH(QStringList, numbers);
        QFETCH(QString, emptyText);
        signIn();
        // Replaces the empty reply that signIn() left on this path, so that opening the sheet is
        // the first load to see the users.
        service->on("GET", directoryPath, ServiceDouble::Reply::json(200, directoryBody(emptyDirectory ? QList<QPair<QString, QString>>() : searchUsers)));
        present();
        // The store is also not loading before the request goes out, so the finished load is
        // recognised only together with the one recorded request.
        QVERIFY(ui->waitFor([&] { return !rig->store->transferLoading() && directoryRequests().size() == 1; }));
        QCOMPARE(directoryRequests().first().target, directoryTarget);
        QCOMPARE(visibleNumbers(), publishedNumbers());
        if (!search.isEmpty())
            QVERIFY(ui->type(QStringLiteral("transferSearch"), search));
        // The sheet's search property keeps the blanks as typed. Waiting for the exact text makes
        // sure the last key has been handled before the rows are compared.
        QVERIFY(ui->waitFor([&] { return ui->item(QStringLiteral("internalTransferDirectory"))->property("search") == search; }));

        // The test data names a set. This walks the published numbers and keeps those in the set,
        // which gives the expected rows in the published order.
        QStringList expected;
        for (const QString &number : publishedNumbers()) {
            if (numbers.contains(number))
                expected << number;
        }
        // The loop drops a number that was never published. Comparing the sizes catches that, so
        // an expected target missing from the directory cannot go unnoticed.
        QCOMPARE(expected.size(), numbers.size());
        QCOMPARE(visibleNumbers(), expected);
        for (const QString &number : expected)
            QVERIFY2(ui->isShown("transfer-" + number), qPrintable(number));
        QCOMPARE(ui->isShown(QStringLiteral("transferEmpty")), !emptyText.isEmpty());
        if (!emptyText.isEmpty())
            QCOMPARE(text(QStringLiteral("transferEmpty")), emptyText);
        QVERIFY(ui->verifyNoWarnings());
    }

    // A delayed answer: the busy row, "Atualizar" disabled, no empty text; then the rows.
    // Rows are disabled whenever the store loads.
    void loading()
    {
        signIn();
        // The delay of 600 ms leaves time to look at the sheet while the request is still open.
        service->on("GET", directoryPath, ServiceDouble::Reply::json(200, directoryBody(searchUsers)).after(600ms));
        present();
        QVERIFY(ui->waitFor([&] { return rig->store->transferLoading(); }));
        QVERIFY(ui->isShown(QStringLiteral("transferLoading")));
        QVERIFY(!enabled(QStringLiteral("transferRefresh")));
        // Closing must stay possible during a load; closingDuringALoad() depends on it.
        QVERIFY(enabled(QStringLiteral("transferClose")));
        QVERIFY(!ui->isShown(QStringLiteral("transferEmpty")));
        QVERIFY(visibleNumbers().isEmpty());

        QVERIFY(ui->waitFor([&] { return !rig->store->transferLoading(); }));
        QVERIFY(ui->waitForItem(QStringLiteral("transfer-120")));
        QVERIFY(!ui->isShown(QStringLiteral("transferLoading")));
        QVERIFY(enabled(QStringLiteral("transferRefresh")));
        QVERIFY(enabled(QStringLiteral("transfer-120")));

        // During the first load there were no rows to look at. Setting the flag by hand, with the
        // rows already there, shows that they are disabled by loading as such, and that they come
        // back when it ends.
        store::AppStoreProbe::setTransferLoading(*rig->store, true);
        QVERIFY(ui->waitFor([&] { return !enabled(QStringLiteral("transfer-120")); }));
        QVERIFY(!enabled(QStringLiteral("transferRefresh")));
        QVERIFY(!ui->isShown(QStringLiteral("transferEmpty")));
        store::AppStoreProbe::setTransferLoading(*rig->store, false);
        QVERIFY(ui->waitFor([&] { return enabled(QStringLiteral("transfer-120")); }));
        QVERIFY(ui->verifyNoWarnings());
    }

    // A failed load: the store's message in the first banner and the empty text; "Atualizar"
    // retries, clearing the banner while it loads.
    void aFailedLoadAndARetry()
    {
        signIn();
        // The single failure is used up by the opening load, and the lasting reply then answers
        // the retry. Its 400 ms delay keeps the retry open long enough to see the banner gone.
        service->once("GET", directoryPath,
                      ServiceDouble::Reply::json(503, {{"message", QString::fromUtf8("Diretório indisponível.")}}));
        service->on("GET", directoryPath, ServiceDouble::Reply::json(200, directoryBody(searchUsers)).after(400ms));
        present();
        QVERIFY(ui->waitFor([&] { return !bannerMessage(QStringLiteral("transferDirectoryError")).isEmpty(); }));
        QCOMPARE(bannerMessage(QStringLiteral("transferDirectoryError")), QString::fromUtf8("Diretório indisponível."));
        // Directory errors and phone errors have a banner each, so a failed load must leave the
        // phone's banner hidden.
        QVERIFY(!ui->isShown(QStringLiteral("transferPhoneError")));
        QVERIFY(ui->isShown(QStringLiteral("transferEmpty")));
        QCOMPARE(text(QStringLiteral("transferEmpty")), QString::fromUtf8("Não há outras extensões internas disponíveis."));

        QVERIFY(ui->click(QStringLiteral("transferRefresh")));
        QVERIFY(ui->waitFor([&] { return rig->store->transferLoading(); }));
        QVERIFY(!ui->isShown(QStringLiteral("transferDirectoryError")));
        QVERIFY(ui->waitForItem(QStringLiteral("transfer-300")));
        // One request from opening the sheet and one from the retry.
        QCOMPARE(directoryRequests().size(), 2);
        QVERIFY(ui->verifyNoWarnings());
    }

    // Closing during a load and opening again: an empty list and a new request; the first
    // answer, arriving later, changes nothing.
    void closingDuringALoad()
    {
        signIn();
        // The delays are chosen so that the answers overtake each other. The first request is
        // answered after 1500 ms, the second, sent after the reopening, after 700 ms. Sara's 303
        // is expected first, and Rui's 202 then falls due while the reopened sheet is showing.
        service->once("GET", directoryPath,
                      ServiceDouble::Reply::json(200, directoryBody({{QStringLiteral("Rui"), QStringLiteral("202")}})).after(1500ms));
        service->on("GET", directoryPath,
                    ServiceDouble::Reply::json(200, directoryBody({{QStringLiteral("Sara"), QStringLiteral("303")}})).after(700ms));
        present();
        QVERIFY(ui->waitFor([&] { return directoryRequests().size() == 1; }));
        QVERIFY(ui->click(QStringLiteral("transferClose")));
        // The click raises the sheet's close signal, the presenter closes the popup, and its
        // onClosed handler ends the store's directory. Once the dismissal is counted, the store
        // must have stopped loading although the first answer is still on its way.
        QVERIFY(ui->waitFor([&] { return hostCount("dismissals") == 1; }));
        QCOMPARE(hostCount("closeRequests"), 1);
        QVERIFY(!rig->store->transferLoading());
        QVERIFY(!ui->item(QStringLiteral("internalTransferDirectory")));

        present();
        QVERIFY(ui->waitFor([&] { return directoryRequests().size() == 2; }));
        // Neither the first request nor the earlier opening may leave rows behind; the reopened
        // sheet starts out empty and busy.
        QVERIFY(visibleNumbers().isEmpty());
        QVERIFY(ui->isShown(QStringLiteral("transferLoading")));
        QVERIFY(ui->waitForItem(QStringLiteral("transfer-303")));
        // Past the first answer's time: still the second list, nothing loading, no banner.
        QTest::qWait(1500);
        QCOMPARE(visibleNumbers(), QStringList{"303"});
        QVERIFY(!rig->store->transferLoading());
        QVERIFY(!ui->isShown(QStringLiteral("transferDirectoryError")));
        QVERIFY(ui->verifyNoWarnings());
    }

    // A target picked during an active call: the directory reloads, the rows wait while the
    // phone holds the call, the consultation is dialled and the sheet closes.
    void choosingATargetStartsTheConsultation()
    {
        signIn();
        rig->showCalls({callIn(QStringLiteral("active"))});
        service->on("GET", directoryPath, ServiceDouble::Reply::json(200, directoryBody(searchUsers)));
        present();
        QVERIFY(ui->waitForItem(QStringLiteral("transfer-300")));
        QCOMPARE(directoryRequests().size(), 1);
        // The driver parks the command with this name until release() is called. That freezes the
        // consultation halfway, between picking the target and dialling it.
        rig->driver->holdBack.insert(QStringLiteral("hold c1 on"));

        QVERIFY(ui->click(QStringLiteral("transfer-300")));
        QVERIFY(ui->waitFor([&] { return rig->driver->waiting.count(QStringLiteral("hold c1 on")) == 1; }));
        // The second request is the reload made by picking a target. It comes before the hold,
        // which is already waiting at this point.
        QCOMPARE(directoryRequests().size(), 2);
        QVERIFY(rig->phone->busy());
        // The row must exist and be disabled. Without the first half a missing row would pass,
        // since enabled() is false for it too.
        QVERIFY(ui->waitFor([&] { return ui->item(QStringLiteral("transfer-300")) && !enabled(QStringLiteral("transfer-300")); }));
        QCOMPARE(hostCount("closeRequests"), 0);

        QVERIFY(rig->driver->release(QStringLiteral("hold c1 on")));
        QVERIFY(ui->waitFor([&] { return hostCount("closeRequests") == 1; }));
        QVERIFY(rig->phone->consultation());
        // The command names the own extension 201, the picked target 300 and the tenant.
        QVERIFY2(rig->driver->log.contains("start 201 300 acme"), qPrintable(rig->driver->log.join(", ")));
        // The popup reports onClosed once it has finished closing, which can be later than the
        // sheet's close signal, so this count is waited for on its own.
        QVERIFY(ui->waitFor([&] { return hostCount("dismissals") == 1; }));
        QVERIFY(!ui->item(QStringLiteral("internalTransferDirectory")));
        QVERIFY(ui->verifyNoWarnings());
    }

    // The sheet closed while the consultation starts: the consultation goes on, and its end
    // reaches no sheet.
    void closingWhileAConsultationStarts()
    {
        signIn();
        rig->showCalls({callIn(QStringLiteral("active"))});
        service->on("GET", directoryPath, ServiceDouble::Reply::json(200, directoryBody(searchUsers)));
        present();
        QVERIFY(ui->waitForItem(QStringLiteral("transfer-300")));
        rig->driver->holdBack.insert(QStringLiteral("hold c1 on"));
        QVERIFY(ui->click(QStringLiteral("transfer-300")));
        QVERIFY(ui->waitFor([&] { return rig->driver->waiting.count(QStringLiteral("hold c1 on")) == 1; }));
        // The hold is still parked here, so the sheet is destroyed while the choice it started is
        // unfinished.
        QVERIFY(ui->click(QStringLiteral("transferClose")));
        QVERIFY(ui->waitFor([&] { return hostCount("dismissals") == 1; }));
        QVERIFY(!ui->item(QStringLiteral("internalTransferDirectory")));

        QVERIFY(rig->driver->release(QStringLiteral("hold c1 on")));
        QVERIFY(ui->waitFor([&] { return rig->phone->consultation().has_value(); }));
        // Gives a late answer time to arrive. If the end of the consultation still reached a
        // sheet, the close signal would come again and closeRequests would read 2 instead of 1.
        ui->settle(100);
        QCOMPARE(hostCount("closeRequests"), 1);
        QCOMPARE(hostCount("dismissals"), 1);
        QVERIFY(ui->verifyNoWarnings());
    }

    // With the call still ringing the phone refuses; its message shows in the second banner and
    // the sheet stays for another choice.
    void aRefusedConsultationKeepsTheSheet()
    {
        signIn();
        rig->showCalls({callIn(QStringLiteral("incoming"))});
        service->on("GET", directoryPath, ServiceDouble::Reply::json(200, directoryBody(searchUsers)));
        present();
        QVERIFY(ui->waitForItem(QStringLiteral("transfer-300")));
        QVERIFY(ui->click(QStringLiteral("transfer-300")));
        QVERIFY(ui->waitFor([&] { return !bannerMessage(QStringLiteral("transferPhoneError")).isEmpty(); }));
        QCOMPARE(bannerMessage(QStringLiteral("transferPhoneError")), QString::fromUtf8("Atende a chamada antes de transferir."));
        QVERIFY(!ui->isShown(QStringLiteral("transferDirectoryError")));
        // The directory was loaded once for the opening and once more for the choice, so the
        // refusal came after the reload.
        QCOMPARE(directoryRequests().size(), 2);
        QVERIFY(ui->waitForItem(QStringLiteral("transfer-300")));
        // The rows are usable again after the refusal, so another target can be picked without
        // reopening the sheet.
        QVERIFY(enabled(QStringLiteral("transfer-300")));
        QCOMPARE(hostCount("closeRequests"), 0);
        QCOMPARE(hostCount("dismissals"), 0);
        QVERIFY(ui->isShown(QStringLiteral("internalTransferDirectory")));
        QVERIFY(!rig->phone->consultation());
        // The refusal must happen before anything is sent to the driver: no hold and no new call
        // may appear in its log.
        const QString commands = rig->driver->log.join(' ');
        QVERIFY2(!commands.contains("hold") && !commands.contains("start"), qPrintable(commands));
        QVERIFY(ui->verifyNoWarnings());
    }
};

int main(int argc, char **argv)
{
    QString reason;
    // A network namespace applies to the calling thread and the threads it starts later, so it is
    // entered before QGuiApplication exists. If that fails, the program ends with 1 and no test
    // runs. This extra step is why main() is written out instead of using QTEST_MAIN.
    if (!velmora::test::enterPrivateNetwork(&reason)) {
        std::fprintf(stderr, "FAIL: cannot enter a private network namespace: %s\n", qPrintable(reason));
        return 1;
    }
    QGuiApplication app(argc, argv);
    TstUiTransferDirectory tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_ui_transfer_directory.moc"
