// The sign-in screen and the password-recovery sheet over the real store and API client against
// the service double, in a private network namespace, driven through the QML rig. Every message
// of the run is kept and scanned for the passwords typed.
#include "ui_rig.h"

#include "../store/app_store_probe.h"
#include "../store/store_rig.h"

#include "storage/memory_keychain_backend.h"
#include "support/private_network.h"
#include "support/service_double.h"
#include "ui/windows.h"

#include <QGuiApplication>
#include <QJsonArray>
#include <QMutex>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

using namespace velmora;
using namespace std::chrono_literals;
using store::AppStore;
using store::AppStoreProbe;
using test::ServiceDouble;
using test::UiRig;

namespace {

// Shared by the scripted replies and the request counts, so both name the same endpoint.
const QByteArray loginPath = "/api/mobile/v1/auth/login";
const QByteArray forgotPath = "/api/mobile/v1/auth/password/forgot";
const QByteArray resetPath = "/api/mobile/v1/auth/password/reset";

// Every password this program types; none may appear in a message.
const QString signInPassword = QStringLiteral("Segredo-Entrar-71");
// Long enough for the minimum of eight graphemes in the recovery sheet, so there the other fields
// decide whether the button is ready.
const QString newPassword = QStringLiteral("Nova-Chave-5529");
const QString recoveryCode = QStringLiteral("482913");

// Every message of the process (debug included), for the scan at the end.
struct MessageLog {
    // Qt may call the message handler from any thread, so lines is touched only under this lock.
    QMutex mutex;
    QStringList lines;
    // Filled in by initTestCase, and checked for null before each call.
    QtMessageHandler previous = nullptr;
};

// A function-local static is built on first use, so the handler can log at any time without
// depending on the order of static initialisation.
MessageLog &messageLog()
{
    static MessageLog log;
    return log;
}

void keepMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // The lock covers the append alone. It is released before the previous handler runs, so the
    // mutex is not held while that one writes its output.
    MessageLog &log = messageLog();
    {
        QMutexLocker lock(&log.mutex);
        log.lines.append(message);
    }
    // Passing the message on keeps the handler that was installed before working, with its output
    // and its own checks.
    if (log.previous)
        log.previous(type, context, message);
}

QJsonObject signedInBody()
{
    return test::authBody(QStringLiteral("s-1"), QStringLiteral("access-1"), QStringLiteral("refresh-1"));
}

// Serves refusals and successes alike; the status passed next to it makes the difference.
QJsonObject messageBody(const QString &text)
{
    return {{QStringLiteral("message"), text}};
}

// Everything one store runs over: in-memory keychain, private defaults, the real API client
// aimed at the double, the phone over a coordinator without an engine.
struct StoreRig {
    // The defaults live in a temporary directory made for this rig and the keychain in memory, so
    // no session or setting carries over from one test to the next.
    StoreRig()
        : defaults(std::make_unique<UserDefaults>(test::makeTempDir(QStringLiteral("velmora-ui-login")) + "/Velmora.conf")),
          keychain(std::make_unique<storage::VelmoraKeychainStore>(
              QString::fromLatin1(storage::VelmoraKeychainStore::defaultService),
              std::make_shared<storage::MemoryKeychainBackend>(), *defaults)),
          vault(std::make_shared<storage::KeychainSessionVault>(*keychain, *defaults)),
          availability(defaults.get(), *keychain),
          drafts(std::make_shared<storage::MemoryCallNoteDraftVault>())
    {
        // The API client reads its session through the vault, the feed runs over the client, and
        // the store is built last because it takes all of them.
        api = test::makeDoubleApi(vault, defaults.get());
        phone = test::makePhone(*keychain);
        diagnostics = test::makeJournalDiagnostics(QStringLiteral("velmora-ui-login-journal"));
        feed = test::makeRealtimeFeed(*api);
        store = std::make_unique<AppStore>(*api, *phone->phone, false, push, std::nullopt, &availability, drafts,
                                           test::scriptedStoreOptions(feed.get(), diagnostics.get(), defaults.get(), paths));
        // Puts the store straight into the signed-out phase, so a test starts from there without a
        // start-up run.
        AppStoreProbe::setPhase(*store, AppStore::Phase::signedOut);
    }
    // The store refers to nearly all the other members, so it is destroyed before them.
    ~StoreRig() { store.reset(); }

    QVariantMap properties() const
    {
        return {{QStringLiteral("store"), QVariant::fromValue(static_cast<QObject *>(store.get()))},
                {QStringLiteral("phone"), QVariant::fromValue(static_cast<QObject *>(phone->phone.get()))}};
    }

    // Members are built in this order, not in that of the initialiser list: the keychain needs the
    // defaults, and the vault and availability need both. Moving a line can hand a constructor
    // something not built yet.
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<storage::VelmoraKeychainStore> keychain;
    std::shared_ptr<storage::KeychainSessionVault> vault;
    push::VelmoraDeviceAvailability availability;
    std::shared_ptr<storage::MemoryCallNoteDraftVault> drafts;
    // Built by its default initialiser, as is paths below, so both exist before the constructor
    // body hands them to the store.
    std::shared_ptr<test::ScriptedPush> push = std::make_shared<test::ScriptedPush>();
    std::unique_ptr<api::MobileAPI> api;
    std::unique_ptr<test::PhoneRig> phone;
    std::unique_ptr<MobileDiagnostics> diagnostics;
    std::unique_ptr<realtime::IncomingRealtime> feed;
    std::shared_ptr<test::ScriptedPathSource::Shared> paths = std::make_shared<test::ScriptedPathSource::Shared>();
    std::unique_ptr<AppStore> store;
};

// A missing item gives a marker text instead of an empty one. A check for an empty field, such as
// the password after sign-in, thus cannot pass because the field is gone.
QString textOf(UiRig &rig, const QString &name)
{
    QObject *item = rig.find(name);
    return item ? item->property("text").toString() : QStringLiteral("<missing %1>").arg(name);
}

// Asks for active focus, which an item has only when the keys typed really go to it. A missing
// item counts as not focused.
bool hasFocus(UiRig &rig, const QString &name)
{
    QQuickItem *item = rig.item(name);
    return item && item->hasActiveFocus();
}

// The Accessible.name of an item (its attached object is one of its children).
QString accessibleName(QObject *item)
{
    // The attached type belongs to Qt's private classes, so it is found by its class name and read
    // through its property, without a cast.
    const QObjectList children = item ? item->children() : QObjectList();
    for (QObject *child : children) {
        if (qstrcmp(child->metaObject()->className(), "QQuickAccessibleAttached") == 0)
            return child->property("name").toString();
    }
    return QStringLiteral("<no accessible name>");
}

// TextInput.echoMode
constexpr int echoNormal = 0;
// The value 1 between the two is NoEcho, which shows nothing at all; the screen is expected to use
// only 0 and 2.
constexpr int echoPassword = 2;

// Reads the width inside the grouped "border" property. The tests expect 2 for the focused field's
// box and 1 for the other; -1 means there is no such box.
int borderWidth(UiRig &rig, const QString &box)
{
    QObject *item = rig.find(box);
    return item ? item->property("border").value<QObject *>()->property("width").toInt() : -1;
}

}  // namespace

class TstUiLogin : public QObject {
    Q_OBJECT

    std::unique_ptr<ServiceDouble> service;
    // The QML in rig holds plain pointers into stack, so rig must go first; cleanup does this
    // explicitly.
    std::unique_ptr<StoreRig> stack;
    std::unique_ptr<UiRig> rig;
    // Owned by rig and valid only as long as it lives, so cleanup clears it together with rig.
    QObject *login = nullptr;

    // The sign-in screen over a fresh store.
    void showLogin()
    {
        // The store comes before the rig because the view is loaded with pointers to the store and
        // the phone.
        stack = std::make_unique<StoreRig>();
        rig = std::make_unique<UiRig>();
        login = rig->load(QStringLiteral("LoginView"), stack->properties());
        QVERIFY(login);
        QVERIFY(rig->waitForItem(QStringLiteral("loginEmail")));
    }

    // The recovery sheet opened from the sign-in screen with `email` typed there.
    QObject *openRecovery(const QString &email)
    {
        // An empty e-mail types nothing and leaves the field as it stands. closeAtEveryStep relies
        // on that when it opens the sheet a second time.
        if (!email.isEmpty() && !rig->type(QStringLiteral("loginEmail"), email))
            return nullptr;
        if (!rig->click(QStringLiteral("loginRecovery")))
            return nullptr;
        if (!rig->waitForItem(QStringLiteral("recoveryEmail")))
            return nullptr;
        // Returned as a QObject so that tests can read and set the sheet's own properties. It
        // dangles once the sheet is closed, so fetch it again after reopening.
        return rig->find(QStringLiteral("recoveryView"));
    }

    // Until the running sign-in (and its session set-up) has ended.
    bool signInEnded() { return rig->waitFor([&] { return !stack->store->working(); }, 10000); }

private slots:
    void initTestCase()
    {
        // Installed before the rest of the set-up, so messages from those steps are kept for the
        // scan too.
        messageLog().previous = qInstallMessageHandler(keepMessage);
        test::isolateUserDefaults();
        test::isolateDataHome();
        UiRig::prepareProcess();
    }

    // Runs before each data row as well, so every row counts its requests from zero.
    void init()
    {
        service = std::make_unique<ServiceDouble>();
        QVERIFY(service->listen());
    }

    void cleanup()
    {
        // Every test that loaded a screen gets this check here. The last test loads none, hence
        // the condition.
        if (rig)
            rig->verifyNoWarnings();
        // Taken down from the top: first the QML, then the store and API client it points to, then
        // the service that client talks to.
        rig.reset();
        login = nullptr;
        stack.reset();
        service.reset();
    }

    // ---- Sign-in

    void returnMovesToThePasswordAndSignsIn()
    {
        showLogin();
        service->on("POST", loginPath, ServiceDouble::Reply::json(200, signedInBody()));
        // The two leading spaces and the trailing one are deliberate: the request must carry the
        // trimmed address, while the field keeps the text as typed.
        QVERIFY(rig->type(QStringLiteral("loginEmail"), QStringLiteral("  ana@x.pt ")));
        // focusField is 0 for the e-mail, 1 for the password and -1 for neither. The box borders
        // follow it.
        QCOMPARE(login->property("focusField").toInt(), 0);
        QCOMPARE(borderWidth(*rig, "loginEmailBox"), 2);
        QCOMPARE(borderWidth(*rig, "loginPasswordBox"), 1);

        rig->key(Qt::Key_Return);
        QVERIFY(rig->waitFor([&] { return hasFocus(*rig, "loginPassword"); }));
        QCOMPARE(login->property("focusField").toInt(), 1);
        QCOMPARE(borderWidth(*rig, "loginEmailBox"), 1);
        QCOMPARE(borderWidth(*rig, "loginPasswordBox"), 2);
        // Return in the e-mail field only moves on, so nothing may have been sent yet.
        QVERIFY(service->requests().isEmpty());

        QVERIFY(rig->type(QStringLiteral("loginPassword"), signInPassword));
        rig->key(Qt::Key_Return);
        QVERIFY(service->waitForRequests(1));
        // Starting the sign-in takes the focus away from both fields.
        QCOMPARE(login->property("focusField").toInt(), -1);
        QVERIFY(signInEnded());

        const auto logins = service->requests("POST", loginPath);
        QCOMPARE(logins.size(), 1);
        QCOMPARE(logins.first().json().value("email").toString(), QStringLiteral("ana@x.pt"));
        // Passwords are compared with == inside QVERIFY. QCOMPARE would print both values on a
        // mismatch and so write the password to the test output.
        QVERIFY2(logins.first().json().value("password").toString() == signInPassword, "the password as typed");
        QCOMPARE(stack->store->phaseName(), QStringLiteral("signedIn"));
        // Success empties the password, but the e-mail below stays exactly as typed, spaces
        // included.
        QVERIFY(rig->waitFor([&] { return login->property("password").toString().isEmpty(); }));
        QCOMPARE(textOf(*rig, "loginPassword"), QString());
        QCOMPARE(login->property("email").toString(), QStringLiteral("  ana@x.pt "));
    }

    void aRefusalShowsTheServiceTextAndKeepsBothTexts()
    {
        showLogin();
        const QString refusal = QStringLiteral("As credenciais não são válidas.");
        service->on("POST", loginPath, ServiceDouble::Reply::json(422, messageBody(refusal)));
        // Hidden before the attempt, so the banner seen later can only come from the refusal.
        QVERIFY(!rig->isShown(QStringLiteral("loginError")));
        QVERIFY(rig->type(QStringLiteral("loginEmail"), QStringLiteral("ana@x.pt")));
        QVERIFY(rig->type(QStringLiteral("loginPassword"), signInPassword));
        QVERIFY(rig->click(QStringLiteral("loginSubmit")));
        QVERIFY(rig->waitFor([&] { return rig->isShown(QStringLiteral("loginError")); }));
        QVERIFY(signInEnded());

        QCOMPARE(textOf(*rig, "errorBannerText"), refusal);
        QCOMPARE(stack->store->phaseName(), QStringLiteral("signedOut"));
        QCOMPARE(textOf(*rig, "loginEmail"), QStringLiteral("ana@x.pt"));
        QVERIFY(textOf(*rig, "loginPassword") == signInPassword);
        // With both texts kept the form is still filled in, so the user can try again at once.
        QVERIFY(rig->find(QStringLiteral("loginSubmit"))->property("enabled").toBool());
    }

    void aHeldSignInShowsProgressAndRefusesASecondStart()
    {
        showLogin();
        // Held for a second so that the state of the running sign-in can be checked, then refused
        // so that the screen stays.
        service->on("POST", loginPath, ServiceDouble::Reply::json(422, messageBody(QStringLiteral("Não."))).after(1000ms));
        QVERIFY(rig->type(QStringLiteral("loginEmail"), QStringLiteral("ana@x.pt")));
        QVERIFY(rig->type(QStringLiteral("loginPassword"), signInPassword));
        rig->key(Qt::Key_Return);
        QVERIFY(rig->waitFor([&] { return stack->store->working(); }));

        QCOMPARE(textOf(*rig, "loginSubmitTitle"), QStringLiteral("A entrar…"));
        QVERIFY(rig->isShown(QStringLiteral("loginSubmitProgress")));
        QVERIFY(!rig->isShown(QStringLiteral("loginSubmitSymbol")));
        QVERIFY(!rig->find(QStringLiteral("loginSubmit"))->property("enabled").toBool());
        // The same faded label that readiness expects for a button that is not ready.
        QCOMPARE(rig->find(QStringLiteral("loginSubmitLabel"))->property("opacity").toDouble(), 0.45);

        // The fields stay editable; Return in the password field and a click start nothing.
        QVERIFY(rig->type(QStringLiteral("loginPassword"), QStringLiteral("x")));
        rig->key(Qt::Key_Return);
        // The click may report failure on a disabled button, so its result is left out; the
        // request count below decides.
        rig->click(QStringLiteral("loginSubmit"));
        QVERIFY(signInEnded());
        // A short wait gives a wrongly started second request time to arrive before the count.
        rig->settle(100);
        QCOMPARE(service->requests("POST", loginPath).size(), 1);
        QCOMPARE(textOf(*rig, "loginSubmitTitle"), QStringLiteral("Entrar"));
        QVERIFY(rig->isShown(QStringLiteral("loginSubmitSymbol")));
    }

    void readiness_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("working");
        QTest::addColumn<bool>("ready");
        QTest::newRow("both empty") << "" << "" << false << false;
        QTest::newRow("password empty") << "ana@x.pt" << "" << false << false;
        QTest::newRow("e-mail empty") << "" << "pw" << false << false;
        QTest::newRow("both filled") << "ana@x.pt" << "pw" << false << true;
        // Spaces count as filled in: readiness looks at the raw text, although the e-mail is
        // trimmed when it is sent.
        QTest::newRow("spaces only") << " " << " " << false << true;
        // A running sign-in blocks the button even when both fields are filled.
        QTest::newRow("working") << "ana@x.pt" << "pw" << true << false;
    }
    void readiness()
    {
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(bool, working);
        QFETCH(bool, ready);
        showLogin();
        // A refusal keeps the store signed out, so the ready rows stay on this screen after their
        // request.
        service->on("POST", loginPath, ServiceDouble::Reply::json(422, messageBody(QStringLiteral("Não."))));
        if (!email.isEmpty())
            QVERIFY(rig->type(QStringLiteral("loginEmail"), email));
        if (!password.isEmpty())
            QVERIFY(rig->type(QStringLiteral("loginPassword"), password));
        // Set through the probe after the typing, so the button sees a running sign-in while no
        // request exists.
        AppStoreProbe::setWorking(*stack->store, working);
        rig->settle();

        QObject *submit = rig->find(QStringLiteral("loginSubmit"));
        QCOMPARE(submit->property("enabled").toBool(), ready);
        QCOMPARE(rig->find(QStringLiteral("loginSubmitLabel"))->property("opacity").toDouble(), ready ? 1.0 : 0.45);

        // Return in the password field tries exactly when the button would.
        QVERIFY(rig->type(QStringLiteral("loginPassword"), QString()));
        // The empty text typed just before puts nothing into the field: the "both filled" row
        // still has to send its request here.
        rig->key(Qt::Key_Return);
        if (ready) {
            QVERIFY(service->waitForRequests(1));
            QVERIFY(signInEnded());
        } else {
            // There is no event to wait for when nothing should happen, so a fixed pause precedes
            // the count of 0.
            rig->settle(200);
        }
        QCOMPARE(service->requests("POST", loginPath).size(), ready ? 1 : 0);
        // Ends the pretended sign-in before cleanup takes the store down.
        AppStoreProbe::setWorking(*stack->store, false);
    }

    void theEyeTogglesTheEchoAndKeepsTextAndFocus()
    {
        showLogin();
        QVERIFY(rig->type(QStringLiteral("loginPassword"), signInPassword));
        // The same item is checked after both presses, so the eye has to change the echo mode of
        // this field and not put another one in its place.
        QQuickItem *field = rig->item(QStringLiteral("loginPassword"));
        QObject *eye = rig->find(QStringLiteral("loginShowPassword"));
        QObject *symbol = rig->find(QStringLiteral("loginShowPasswordSymbol"));
        QCOMPARE(field->property("echoMode").toInt(), echoPassword);
        // Symbol and name describe what a press will do: "eye" offers to show the text while it is
        // hidden, "eye.slash" to hide it again.
        QCOMPARE(symbol->property("name").toString(), QStringLiteral("eye"));
        QCOMPARE(accessibleName(eye), QStringLiteral("Mostrar palavra-passe"));

        QVERIFY(rig->click(QStringLiteral("loginShowPassword")));
        QCOMPARE(field->property("echoMode").toInt(), echoNormal);
        QCOMPARE(symbol->property("name").toString(), QStringLiteral("eye.slash"));
        QCOMPARE(accessibleName(eye), QStringLiteral("Ocultar palavra-passe"));
        QVERIFY(field->property("text").toString() == signInPassword);
        // Pressing the eye must not take the focus from the field, or the user would have to click
        // back to go on typing.
        QVERIFY(field->hasActiveFocus());
        QCOMPARE(borderWidth(*rig, "loginPasswordBox"), 2);

        QVERIFY(rig->click(QStringLiteral("loginShowPassword")));
        QCOMPARE(field->property("echoMode").toInt(), echoPassword);
        QCOMPARE(symbol->property("name").toString(), QStringLiteral("eye"));
        QCOMPARE(accessibleName(eye), QStringLiteral("Mostrar palavra-passe"));
        QVERIFY(field->property("text").toString() == signInPassword);
        QVERIFY(field->hasActiveFocus());
    }

    void theScreenSetsTheMinimumSizeOfEveryWindow()
    {
        // Both extra windows exist before the screen loads, because the screen has to find them
        // when it sets the sizes.
        QQuickWindow other;
        other.resize(400, 300);
        other.show();
        QWindow tooltip;
        tooltip.setFlags(Qt::ToolTip);
        tooltip.resize(40, 20);
        tooltip.show();
        showLogin();
        QCOMPARE(rig->window()->minimumSize(), QSize(900, 680));
        // This window was 400 by 300 and has nothing to do with the screen, yet it gets the same
        // minimum.
        QCOMPARE(other.minimumSize(), QSize(900, 680));
        // Tooltips are left out: a minimum of 900 by 680 would blow up a window of 40 by 20.
        QCOMPARE(tooltip.minimumSize(), QSize(0, 0));
    }

    void theRootViewShowsTheScreenUntilSignedIn()
    {
        stack = std::make_unique<StoreRig>();
        rig = std::make_unique<UiRig>();
        service->on("POST", loginPath, ServiceDouble::Reply::json(200, signedInBody()));
        QVERIFY(rig->load(QStringLiteral("RootView"), stack->properties()));
        QVERIFY(rig->waitForItem(QStringLiteral("loginView")));
        QVERIFY(rig->type(QStringLiteral("loginEmail"), QStringLiteral("ana@x.pt")));
        QVERIFY(rig->type(QStringLiteral("loginPassword"), signInPassword));
        rig->key(Qt::Key_Return);
        // The login view has to be removed, not just hidden, since the search by name must come
        // back empty.
        QVERIFY(rig->waitFor([&] { return !rig->find(QStringLiteral("loginView")); }, 10000));
        // The view can go before the session set-up has ended, so this waits for the store as
        // well.
        QVERIFY(signInEnded());
        rig->settle(100);
        QCOMPARE(stack->store->phaseName(), QStringLiteral("signedIn"));
    }

    // ---- Password recovery

    void recoveryRunsBothStepsWithTheTrimmedEmail()
    {
        showLogin();
        service->on("POST", forgotPath, ServiceDouble::Reply::json(200, messageBody(QStringLiteral("Código enviado."))));
        service->on("POST", resetPath, ServiceDouble::Reply::json(200, messageBody(QStringLiteral("Atualizada."))));
        // Surrounding spaces again: the sheet takes over the text as typed, and only the requests
        // carry it trimmed.
        QObject *sheet = openRecovery(QStringLiteral(" ana@x.pt "));
        QVERIFY(sheet);
        QCOMPARE(textOf(*rig, "sheetTitle"), QStringLiteral("Recuperar acesso"));
        QCOMPARE(textOf(*rig, "recoveryEmail"), QStringLiteral(" ana@x.pt "));
        QCOMPARE(textOf(*rig, "recoverySubmit"), QStringLiteral("Enviar código"));
        // The first step asks for the e-mail alone; the code field and the way back to another
        // e-mail belong to the second.
        QVERIFY(!rig->isShown(QStringLiteral("recoveryCode")));
        QVERIFY(!rig->isShown(QStringLiteral("recoveryOtherEmail")));
        QVERIFY(sheet->property("width").toInt() >= 560);

        QVERIFY(rig->click(QStringLiteral("recoverySubmit")));
        QVERIFY(rig->waitForItem(QStringLiteral("recoveryCode")));
        const auto codes = service->requests("POST", forgotPath);
        QCOMPARE(codes.size(), 1);
        // Recovery is for people who cannot sign in, so neither request may carry a token.
        QVERIFY(!codes.first().hasHeader("Authorization"));
        // Compares the whole object, so an extra key in the request fails the test too.
        QCOMPARE(codes.first().json(), (QJsonObject{{"email", "ana@x.pt"}}));
        // The code was sent to this address, so it is locked until the user chooses another
        // e-mail.
        QVERIFY(!rig->find(QStringLiteral("recoveryEmail"))->property("enabled").toBool());
        QCOMPARE(textOf(*rig, "recoverySubmit"), QStringLiteral("Guardar palavra-passe"));
        QVERIFY(rig->isShown(QStringLiteral("recoveryOtherEmail")));

        QVERIFY(rig->type(QStringLiteral("recoveryCode"), recoveryCode));
        QVERIFY(rig->type(QStringLiteral("recoveryPassword"), newPassword));
        QVERIFY(rig->type(QStringLiteral("recoveryConfirmation"), newPassword));
        QVERIFY(rig->click(QStringLiteral("recoverySubmit")));
        QVERIFY(rig->waitForItem(QStringLiteral("recoveryDoneTitle")));

        const auto resets = service->requests("POST", resetPath);
        QCOMPARE(resets.size(), 1);
        QVERIFY(!resets.first().hasHeader("Authorization"));
        const QJsonObject body = resets.first().json();
        // QJsonObject returns its keys sorted, so the expected list is in alphabetical order, not
        // in that of the form.
        QCOMPARE(body.keys(), (QStringList{"code", "email", "password", "password_confirmation"}));
        QCOMPARE(body.value("email").toString(), QStringLiteral("ana@x.pt"));
        QVERIFY2(body.value("code").toString() == recoveryCode, "the code as typed");
        QVERIFY2(body.value("password").toString() == newPassword, "the new password");
        QVERIFY2(body.value("password_confirmation").toString() == newPassword, "the confirmation");

        QCOMPARE(textOf(*rig, "recoveryDoneTitle"), QStringLiteral("Palavra-passe atualizada"));
        QCOMPARE(textOf(*rig, "recoveryDoneText"), QStringLiteral("Já podes entrar com a nova palavra-passe."));
        QVERIFY(!rig->isShown(QStringLiteral("recoverySubmit")));
        // Once done, the sheet keeps none of the three secrets. A failure names only the property
        // and not its content.
        for (const char *secret : {"code", "password", "confirmation"})
            QVERIFY2(sheet->property(secret).toString().isEmpty(), secret);

        QVERIFY(rig->click(QStringLiteral("recoveryBack")));
        // From here on sheet points to a destroyed object and must not be used.
        QVERIFY(rig->waitFor([&] { return !rig->find(QStringLiteral("recoveryView")); }));
        QCOMPARE(login->property("recovery").toBool(), false);
        QCOMPARE(textOf(*rig, "loginEmail"), QStringLiteral(" ana@x.pt "));
    }

    void theMainButtonsReadiness_data()
    {
        QTest::addColumn<bool>("sent");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("confirmation");
        QTest::addColumn<bool>("ready");
        // Written with a single code point for the accented letter, so 8 code units. The next line
        // uses a letter plus a combining accent and has 9, yet reads the same.
        const QString composed = QStringLiteral("palavr\u00e9s");                   // 8 graphemes
        const QString decomposed = QStringLiteral("palavre\u0301s");                // the same, decomposed
        const QString accented = QStringLiteral("\u00e1\u00e9\u00ed\u00f3\u00fa\u00e2\u00ea\u00f4");  // 8 graphemes
        // Each of the 8 letters splits into a base letter and an accent, which makes 16 code units
        // for the same 8 graphemes.
        const QString accentedDecomposed = accented.normalized(QString::NormalizationForm_D);
        QTest::newRow("first step, empty e-mail") << false << "" << "" << "" << "" << false;
        // As on the sign-in screen, spaces alone are enough to make the button ready.
        QTest::newRow("first step, spaces") << false << "  " << "" << "" << "" << true;
        QTest::newRow("first step, e-mail") << false << "ana@x.pt" << "" << "" << "" << true;
        // The confirmation matches and the code is there, so the length alone, one short of 8,
        // blocks the button.
        QTest::newRow("7 graphemes") << true << "ana@x.pt" << "1" << "abcdefg" << "abcdefg" << false;
        QTest::newRow("one character differs") << true << "ana@x.pt" << "1" << "abcdefgh" << "abcdefgi" << false;
        QTest::newRow("empty code") << true << "ana@x.pt" << "" << "abcdefgh" << "abcdefgh" << false;
        QTest::newRow("8 characters") << true << "ana@x.pt" << "1" << "abcdefgh" << "abcdefgh" << true;
        // Password and confirmation differ in code units but are the same text once normalised, so
        // they have to count as equal.
        QTest::newRow("composed against decomposed") << true << "ana@x.pt" << "1" << composed << decomposed << true;
        QTest::newRow("8 accented graphemes, decomposed")
            << true << "ana@x.pt" << "1" << accentedDecomposed << accented << true;
        // The first 14 code units of the decomposed text are 7 letters with their accents.
        // Counting code units would let 14 pass the minimum of 8; counting graphemes gives 7 and
        // blocks it.
        QTest::newRow("7 accented graphemes, 14 code units")
            << true << "ana@x.pt" << "1" << accentedDecomposed.left(14) << accented.left(7) << false;
    }
    void theMainButtonsReadiness()
    {
        QFETCH(bool, sent);
        QFETCH(QString, email);
        QFETCH(QString, code);
        QFETCH(QString, password);
        QFETCH(QString, confirmation);
        QFETCH(bool, ready);
        showLogin();
        QObject *sheet = openRecovery(QString());
        QVERIFY(sheet);
        // Jumps to the second step without a code request, so the test needs no scripted reply.
        sheet->setProperty("sent", sent);
        if (!email.isEmpty()) {
            sheet->setProperty("email", email);
            // Shows that the field follows the sheet's property and did not just keep the text it
            // opened with.
            QCOMPARE(textOf(*rig, "recoveryEmail"), email);
        }
        // Empty texts are skipped. That is necessary for the first-step rows, where these three
        // fields are not shown and cannot be typed into.
        for (const auto &[field, text] : {std::pair{"recoveryCode", code}, {"recoveryPassword", password},
                                          {"recoveryConfirmation", confirmation}}) {
            if (!text.isEmpty())
                QVERIFY(rig->type(QString::fromLatin1(field), text));
        }
        rig->settle();
        QCOMPARE(rig->find(QStringLiteral("recoverySubmit"))->property("enabled").toBool(), ready);
        // A button that is not ready is the only hint; a short or differing password shows no
        // error by itself.
        QVERIFY(!rig->isShown(QStringLiteral("recoveryError")));
    }

    void aRefusedCodeRequestKeepsTheFirstStep_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("the service's message")
            << 422 << QByteArray(R"({"message": "Não existe conta com este email."})")
            << QStringLiteral("Não existe conta com este email.");
        // Without a message from the service the text is made up locally and names the status,
        // here 503.
        QTest::newRow("no message") << 503 << QByteArray()
                                    << QStringLiteral("O serviço não está disponível (503). Tenta novamente.");
        // A 200 alone is not success: the body must decode too, or the sheet stays on its first
        // step with an error.
        QTest::newRow("undecodable success") << 200 << QByteArray("<html>")
                                             << QStringLiteral("A resposta do serviço não é válida. Tenta novamente.");
    }
    void aRefusedCodeRequestKeepsTheFirstStep()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, refusal);
        showLogin();
        // Every row is labelled as JSON, so only the status and the body itself tell the cases
        // apart.
        service->on("POST", forgotPath, ServiceDouble::Reply::raw(status, body).withHeader("Content-Type", "application/json"));
        QObject *sheet = openRecovery(QStringLiteral("ana@x.pt"));
        QVERIFY(sheet);
        QVERIFY(rig->click(QStringLiteral("recoverySubmit")));
        QVERIFY(rig->waitForItem(QStringLiteral("recoveryError")));
        QCOMPARE(sheet->property("error").toString(), refusal);
        // The sheet must leave its working state after a failure, or it could not be sent again.
        QVERIFY(!sheet->property("working").toBool());
        QVERIFY(!rig->isShown(QStringLiteral("recoveryCode")));
        QCOMPARE(textOf(*rig, "recoveryEmail"), QStringLiteral("ana@x.pt"));
        QCOMPARE(textOf(*rig, "recoverySubmit"), QStringLiteral("Enviar código"));
        QVERIFY(rig->find(QStringLiteral("recoveryEmail"))->property("enabled").toBool());
    }

    void anotherEmailAfterARefusedResetKeepsPasswordsAndError()
    {
        showLogin();
        const QString refusal = QStringLiteral("O código não é válido.");
        service->on("POST", forgotPath, ServiceDouble::Reply::json(200, messageBody(QStringLiteral("Enviado."))));
        service->on("POST", resetPath, ServiceDouble::Reply::json(422, messageBody(refusal)));
        QObject *sheet = openRecovery(QStringLiteral("ana@x.pt"));
        QVERIFY(sheet);
        QVERIFY(rig->click(QStringLiteral("recoverySubmit")));
        QVERIFY(rig->waitForItem(QStringLiteral("recoveryCode")));
        QVERIFY(rig->type(QStringLiteral("recoveryCode"), recoveryCode));
        QVERIFY(rig->type(QStringLiteral("recoveryPassword"), newPassword));
        QVERIFY(rig->type(QStringLiteral("recoveryConfirmation"), newPassword));
        QVERIFY(rig->click(QStringLiteral("recoverySubmit")));
        QVERIFY(rig->waitForItem(QStringLiteral("recoveryError")));
        QCOMPARE(sheet->property("error").toString(), refusal);
        // A refused reset keeps the second step and what was typed, so the user can correct the
        // code alone.
        QVERIFY(rig->isShown(QStringLiteral("recoveryCode")));
        QVERIFY(textOf(*rig, "recoveryCode") == recoveryCode);
        QVERIFY(textOf(*rig, "recoveryPassword") == newPassword);

        QVERIFY(rig->click(QStringLiteral("recoveryOtherEmail")));
        QVERIFY(rig->waitFor([&] { return !rig->isShown(QStringLiteral("recoveryCode")); }));
        QVERIFY(rig->find(QStringLiteral("recoveryEmail"))->property("enabled").toBool());
        QCOMPARE(textOf(*rig, "recoverySubmit"), QStringLiteral("Enviar código"));
        // Only the code is dropped, as it belonged to the earlier request. The passwords stay, and
        // the old error remains visible until the next request starts.
        QVERIFY(sheet->property("code").toString().isEmpty());
        QVERIFY(sheet->property("password").toString() == newPassword);
        QVERIFY(sheet->property("confirmation").toString() == newPassword);
        QVERIFY(rig->isShown(QStringLiteral("recoveryError")));

        // The next request clears the error while it runs.
        service->on("POST", forgotPath,
                    ServiceDouble::Reply::json(200, messageBody(QStringLiteral("Enviado."))).after(500ms));
        // The reply scripted just above is held for 500 ms, so the working state can be seen
        // before the code step returns.
        QVERIFY(rig->click(QStringLiteral("recoverySubmit")));
        QVERIFY(rig->waitFor([&] { return sheet->property("working").toBool(); }));
        QVERIFY(!rig->isShown(QStringLiteral("recoveryError")));
        QCOMPARE(textOf(*rig, "recoverySubmit"), QStringLiteral("A processar…"));
        QVERIFY(!rig->find(QStringLiteral("recoverySubmit"))->property("enabled").toBool());
        QVERIFY(rig->waitForItem(QStringLiteral("recoveryCode")));
        QVERIFY(!sheet->property("working").toBool());
        // One request from the first round and one from this one; going back to the e-mail step
        // sends nothing by itself.
        QCOMPARE(service->requests("POST", forgotPath).size(), 2);
    }

    void closeAtEveryStep_data()
    {
        QTest::addColumn<QString>("step");
        QTest::newRow("first") << "first";
        QTest::newRow("second") << "second";
        QTest::newRow("working") << "working";
        QTest::newRow("final") << "final";
    }
    void closeAtEveryStep()
    {
        QFETCH(QString, step);
        showLogin();
        QObject *sheet = openRecovery(QStringLiteral("ana@x.pt"));
        QVERIFY(sheet);
        // The state is set directly on the sheet, without requests. The row "first" matches none
        // of the three comparisons and leaves them all false.
        sheet->setProperty("sent", step == "second");
        sheet->setProperty("working", step == "working");
        sheet->setProperty("finished", step == "final");
        rig->settle();
        // Closing has to work in each state, even while a request seems to be running.
        QVERIFY(rig->click(QStringLiteral("recoveryClose")));
        QVERIFY(rig->waitFor([&] { return !rig->find(QStringLiteral("recoveryView")); }));
        QCOMPARE(login->property("recovery").toBool(), false);
        QCOMPARE(textOf(*rig, "loginEmail"), QStringLiteral("ana@x.pt"));

        // Opened again: the first step with the screen's current e-mail.
        sheet = openRecovery(QString());
        // This is a new sheet, as the old one was destroyed on closing, and it must not inherit
        // the sent or finished state set above.
        QVERIFY(sheet);
        QCOMPARE(textOf(*rig, "recoveryEmail"), QStringLiteral("ana@x.pt"));
        QVERIFY(!sheet->property("sent").toBool());
        QVERIFY(!sheet->property("finished").toBool());
    }

    void closedMidRequestTheResultIsDropped()
    {
        showLogin();
        service->on("POST", forgotPath,
                    ServiceDouble::Reply::json(422, messageBody(QStringLiteral("Recusado."))).after(500ms));
        QVERIFY(openRecovery(QStringLiteral("ana@x.pt")));
        QVERIFY(rig->click(QStringLiteral("recoverySubmit")));
        // Waits until the service has the request, so the sheet is really closed in the middle of
        // it.
        QVERIFY(service->waitForRequests(1));
        QVERIFY(rig->click(QStringLiteral("recoveryClose")));
        QVERIFY(rig->waitFor([&] { return !rig->find(QStringLiteral("recoveryView")); }));
        // Longer than the answer takes; nothing may change or warn when it lands.
        rig->settle(1200);
        // The refusal lands after 500 ms and the pause lasted 1200, so it has arrived by now.
        // Neither the sheet nor an error may come back, and cleanup still checks for QML warnings.
        QCOMPARE(login->property("recovery").toBool(), false);
        QVERIFY(!rig->isShown(QStringLiteral("loginError")));
        // The refusal must not end up in the store either, where the sign-in screen could show it.
        QCOMPARE(stack->store->property("error").toString(), QString());
        QCOMPARE(service->requests("POST", forgotPath).size(), 1);
    }

    // ---- Last: no password reached a message of this run.

    void noPasswordInAnyMessage()
    {
        // Qt Test runs the slots in the order they are declared, so this one has to stay last;
        // messages of a test added below it would not be scanned.
        MessageLog &log = messageLog();
        QMutexLocker lock(&log.mutex);
        for (const QString &line : std::as_const(log.lines)) {
            // The failure text leaves out both the message and the password, so reporting a leak
            // does not repeat it.
            for (const QString &secret : {signInPassword, newPassword})
                QVERIFY2(!line.contains(secret), "a message holds a password");
        }
    }
};

// A private network namespace (the double takes port 443) and a GUI application.
int main(int argc, char **argv)
{
    QString reason;
    // Comes before anything else starts, because threads created later inherit the namespace. A
    // failure returns 1 so that the run counts as failed.
    if (!velmora::test::enterPrivateNetwork(&reason)) {
        std::fprintf(stderr, "FAIL: cannot enter a private network namespace: %s\n", qPrintable(reason));
        return 1;
    }
    // Runs before the application object is built, so that what it prepares is in place by then.
    // initTestCase calls it again, so it has to bear a second call.
    UiRig::prepareProcess();
    QGuiApplication app(argc, argv);
    TstUiLogin tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_ui_login.moc"
