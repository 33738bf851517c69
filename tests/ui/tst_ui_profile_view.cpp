// The profile tab over the real QML: a real state store (its API client against the service
// double, in a private network namespace), the phone over the fixture's scripted driver, and a
// recording settings opener. Columns, account, presence, status, phone card, permissions,
// sign-out and the refresh; the opener's choice of settings program.
#include "../api/client/client_rig.h"
#include "support/private_network.h"
#include "support/service_double.h"
#include "support/temp_env.h"
#include "app_store_fixture.h"
#include "qml_probe.h"
#include "ui_rig.h"

#include "api/models/api_error.h"
#include "push/push_managing.h"
#include "ui/settings_opener.h"
#include "ui/ui_engine.h"

#include <QFile>
#include <QFontInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>

using namespace velmora;
using test::AppStoreFixture;
using test::ServiceDouble;
using test::UiRig;
using ui::SettingsOpener;

namespace {

// The content is 56 narrower than the page (28 of padding on each side).
constexpr int pagePadding = 56;

// A push service that counts its registrations and grants notifications.
class CountingPush final : public push::VelmoraPushManaging {
public:
    // Counts the call and then reports a failure at once, through an exception_ptr.
    // notificationsWhilePrompt relies on that failure to see the push warning although the
    // permission was granted.
    void enableRegistration(EnableCompletion completion) override
    {
        ++enables;
        completion({}, std::make_exception_ptr(api::APIError::message(QStringLiteral("Sem registo de notificações."))));
    }
    void disableRegistration(DisableCompletion completion) override { completion(nullptr); }
    QStringList missingPurposes(const QList<push::VelmoraPushTokenRecord> &) const override { return {}; }
    // Answers "granted" within the call itself. A store that started at "prompt" can be seen to
    // have taken its new status from here.
    void notificationPermission(PermissionCompletion completion) override
    {
        ++permissionReads;
        completion(QStringLiteral("granted"));
    }

    // The counters are read by the test through its own shared_ptr, which it keeps after handing
    // the service to the fixture.
    int enables = 0;
    int permissionReads = 0;
};

QJsonObject tenant(int id, const QString &name, const QString &slug)
{
    return {{"id", id}, {"name", name}, {"slug", slug}};
}

// An extension has two ids with different uses: `id` ("e2") names its menu item, while
// `databaseId` (12) is the value expected in the preferred-extension request. The number ("202")
// is what the menu shows.
QJsonObject mobileExtension(const QString &id, qint64 databaseId, const QString &number)
{
    return {{"id", id}, {"database_id", databaseId}, {"tenant", "acme"}, {"number", number}, {"kind", "mobile"}};
}

// The auth/me body of user 42 "Ana Lima" with these tenants and extensions.
QJsonObject context(const QJsonValue &userTenant, const QJsonValue &selectedTenant, const QJsonArray &extensions = {})
{
    QJsonObject user{{"id", 42}, {"name", "Ana Lima"}, {"email", "ana@acme.pt"}, {"role", "agent"}, {"extensions", extensions}};
    // The tenants come in as QJsonValue so that a null can mean "no tenant". In that case the key
    // is left out of the body instead of being sent as null.
    if (userTenant.isObject())
        user.insert("tenant", userTenant);
    QJsonObject device{{"id", "dev-1"}, {"installation_id", test::installationId()}};
    // The selected tenant sits on the device, not on the user, so a context can hold both at once.
    // The account card's data uses this to show which of the two it displays.
    if (selectedTenant.isObject())
        device.insert("selected_tenant", selectedTenant);
    return {{"user", user}, {"device", device}};
}

// The usual case: the user has the tenant "acme" and the device has no selected one, so requests
// are expected to carry "acme".
QJsonObject signedInContext(const QJsonArray &extensions = {})
{
    return context(tenant(7, "Equipa acme", "acme"), QJsonValue(), extensions);
}

QString text(UiRig &ui, const QString &name)
{
    QQuickItem *item = ui.item(name);
    return item ? item->property("text").toString() : QStringLiteral("<missing %1>").arg(name);
}

// A missing item counts as disabled, so a check for "not enabled" means most where the same
// control was seen enabled before. isEnabled() also reflects disabled ancestors.
bool enabled(UiRig &ui, const QString &name)
{
    QQuickItem *item = ui.item(name);
    return item && item->isEnabled();
}

// A missing item gives an invalid QColor, which equals no valid theme colour, so the comparison
// fails instead of passing by chance.
QColor colorOf(UiRig &ui, const QString &name)
{
    QQuickItem *item = ui.item(name);
    return item ? item->property("color").value<QColor>() : QColor();
}

// The Theme colour of `role` as the views see it.
QColor themeColor(UiRig &ui, const char *role)
{
    // The role is appended to "Theme." and evaluated as a QML expression, so a dotted path works
    // too: "roles.cardBackground" reads Theme.roles.cardBackground.
    return test::qmlValue(ui.root(), QStringLiteral("Theme.") + QLatin1String(role)).value<QColor>();
}

// Scene coordinates make cards comparable even when they have different parents, as in a
// two-column layout. A missing card gives (-1, -1).
QPointF scenePos(UiRig &ui, const QString &name)
{
    QQuickItem *item = ui.item(name);
    return item ? item->mapToScene(QPointF(0, 0)) : QPointF(-1, -1);
}

// An executable that does nothing, at `path`.
void writeProgram(const QString &path)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\nexit 0\n");
    file.close();
    // The executable bit is needed because QStandardPaths::findExecutable passes over files that
    // cannot be executed.
    QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

}  // namespace

// The tests share the recording opener and its `opened` list, while the service double is new for
// each of them. Within a test the store fixture is declared before the UiRig, so the UI goes first
// and its bindings do not outlive the store.
class TstUiProfileView : public QObject {
    Q_OBJECT

    std::unique_ptr<ServiceDouble> service;
    QList<bool> opened;  // what the settings opener was asked for (true: sound)

    // UI testing is on unless a test asks otherwise. notificationsWhilePrompt passes false,
    // because under UI testing the "prompt" row is expected to do nothing.
    AppStoreFixture::Options options(bool isUITesting = true)
    {
        AppStoreFixture::Options o;
        o.isUITesting = isUITesting;
        o.endpoint = test::doubleEndpoint();
        return o;
    }

    // State has to be applied to the fixture before this call, so that the page is built from it.
    // The default width of 1000 leaves 944 for the content, enough for two columns.
    bool show(UiRig &ui, AppStoreFixture &f, QSize size = QSize(1000, 1100))
    {
        if (!ui.load(QStringLiteral("ProfileView"), f.properties(), size))
            return false;
        return ui.waitForItem(QStringLiteral("profileAccountCard")) != nullptr;
    }

    // Opens the presence menu and waits for its items.
    bool openMenu(UiRig &ui, const QString &button, const QString &item)
    {
        // The wait runs only if the click succeeded. The names are parameters, so the extension
        // menu is opened through here as well.
        return ui.click(button) && ui.waitFor([&] { return ui.isShown(item); });
    }

private slots:
    void initTestCase()
    {
        UiRig::prepareProcess();
        // The opener is installed on a process-wide instance and replaces the start of a real
        // settings program. It captures `this`, so cleanupTestCase() has to take it out again
        // before the test object goes away.
        SettingsOpener::instance().setOpener([this](bool sound) { opened.append(sound); });
    }
    void init()
    {
        // The list outlives a single test, so it is emptied first; otherwise an opening left from
        // an earlier data row would meet the next wait at once.
        opened.clear();
        service = std::make_unique<ServiceDouble>();
        QVERIFY(service->listen());
    }
    void cleanup() { service.reset(); }
    void cleanupTestCase() { SettingsOpener::instance().setOpener({}); }

    // Two columns from 700 of content width, one below and with large text; the cards in order.
    void columns_data()
    {
        QTest::addColumn<int>("contentWidth");
        QTest::addColumn<bool>("largeText");
        QTest::addColumn<bool>("two");
        QTest::newRow("699") << 699 << false << false;
        QTest::newRow("700") << 700 << false << true;
        // The same width as the row above, where two columns fit, so the larger font alone must
        // bring the page back to one.
        QTest::newRow("700 large text") << 700 << true << false;
    }
    void columns()
    {
        QFETCH(int, contentWidth);
        QFETCH(bool, largeText);
        QFETCH(bool, two);
        AppStoreFixture f(options());
        f.apply(QJsonObject{{"phase", "signedIn"}, {"context", signedInContext()}});
        UiRig ui;
        // The window is wider than the content by the page's padding: a content width of 700 needs
        // a window of 756.
        QVERIFY(show(ui, f, QSize(contentWidth + pagePadding, 1400)));
        // The desktop's large text arrives while the page is shown.
        const QFont original = QGuiApplication::font();
        // The application font is shared by the whole process. The guard puts it back even when a
        // failed check returns early, so large text cannot leak into later tests.
        const auto restoreFont = qScopeGuard([&] { QGuiApplication::setFont(original); });
        if (largeText) {
            QFont large = original;
            // QFontInfo gives the size actually in use. QFont::pointSizeF() is -1 for a font set
            // in pixels, and scaling that would not give a usable size.
            large.setPointSizeF(QFontInfo(original).pointSizeF() * 1.5);
            QGuiApplication::setFont(large);
        }
        ui.settle(50);
        // Confirms that pagePadding still matches the page before the columns are judged; with
        // another padding the rows 699 and 700 would no longer sit on either side of the limit.
        QCOMPARE(ui.item("profileCards")->width(), qreal(contentWidth));
        QCOMPARE(ui.root()->property("twoColumns").toBool(), two);

        const QPointF account = scenePos(ui, "profileAccountCard");
        const QPointF availability = scenePos(ui, "profileAvailabilityCard");
        const QPointF phoneCard = scenePos(ui, "profilePhoneCard");
        const QPointF audio = scenePos(ui, "profileAudioCard");
        QVERIFY(account.y() < availability.y());
        QVERIFY(phoneCard.y() < audio.y());
        if (two) {
            QCOMPARE(phoneCard.y(), account.y());
            // The columns share the width left after a gap of 20. For 700 each is (700 - 20) / 2 =
            // 340 wide, so the second starts 340 + 20 = 360 to the right of the first.
            QCOMPARE(phoneCard.x() - account.x(), (contentWidth - 20) / 2.0 + 20);
        } else {
            QCOMPARE(phoneCard.x(), account.x());
            // With the two order checks above this gives a single stack: account, availability,
            // phone, audio.
            QVERIFY(availability.y() < phoneCard.y());
        }
        QVERIFY(ui.verifyNoWarnings());
    }

    // The account card without a context, with a selected tenant, with the user's tenant only.
    void account_data()
    {
        QTest::addColumn<QJsonValue>("ctx");
        QTest::addColumn<QString>("avatar");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("tenantLine");
        // A null context must still give a complete card: "?" in the avatar, empty name and
        // e-mail, and the text for a missing team.
        QTest::newRow("no context") << QJsonValue() << "?" << "" << "" << "Sem equipa selecionada";
        QTest::newRow("selected tenant")
            << QJsonValue(context(tenant(7, "Equipa acme", "acme"), tenant(9, "Filial <b>Porto</b>", "porto")))
            << "Ana Lima" << "Ana Lima" << "ana@acme.pt" << "Filial <b>Porto</b>";
        QTest::newRow("user tenant only") << QJsonValue(signedInContext()) << "Ana Lima" << "Ana Lima" << "ana@acme.pt"
                                          << "Equipa acme";
        QTest::newRow("no tenant") << QJsonValue(context(QJsonValue(), QJsonValue())) << "Ana Lima" << "Ana Lima"
                                   << "ana@acme.pt" << "Sem equipa selecionada";
    }
    void account()
    {
        QFETCH(QJsonValue, ctx);
        AppStoreFixture f(options());
        f.apply(QJsonObject{{"phase", "signedIn"}, {"context", ctx}});
        UiRig ui;
        QVERIFY(show(ui, f));
        QFETCH(QString, avatar);
        QCOMPARE(ui.item("profileAvatar")->property("name").toString(), avatar);
        QFETCH(QString, name);
        QFETCH(QString, email);
        QFETCH(QString, tenantLine);
        QCOMPARE(text(ui, "profileName"), name);
        QCOMPARE(text(ui, "profileEmail"), email);
        QCOMPARE(text(ui, "profileTenant"), tenantLine);
        // With plain text the item does not interpret markup, so a team name containing tags
        // cannot change how the card looks.
        QCOMPARE(ui.item("profileTenant")->property("textFormat").toInt(), int(Qt::PlainText));
        QVERIFY(ui.verifyNoWarnings());
    }

    // The presence menu's label, dot colour and checkmark for the desired presence.
    void presence_data()
    {
        QTest::addColumn<QJsonValue>("desired");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("dotRole");
        QTest::addColumn<QString>("checked");  // the value whose item carries the checkmark
        QTest::newRow("unset") << QJsonValue() << "Escolher estado" << "gray" << "";
        // A value that is not in the list is treated like no value: the prompt to choose, a grey
        // dot and no checkmark. "offline" is grey as well, but its item is checked.
        QTest::newRow("unknown") << QJsonValue("almoco") << "Escolher estado" << "gray" << "";
        QTest::newRow("offline") << QJsonValue("offline") << "Offline" << "gray" << "offline";
        QTest::newRow("disponivel") << QJsonValue("disponivel") << QString::fromUtf8("Disponível") << "accent" << "disponivel";
        QTest::newRow("nao_incomodar") << QJsonValue("nao_incomodar") << QString::fromUtf8("Não incomodar") << "red"
                                       << "nao_incomodar";
    }
    void presence()
    {
        QFETCH(QJsonValue, desired);
        QFETCH(QString, label);
        QFETCH(QString, dotRole);
        QFETCH(QString, checked);
        AppStoreFixture f(options());
        f.apply(QJsonObject{{"phase", "signedIn"}, {"context", signedInContext()}, {"desiredPresence", desired}});
        UiRig ui;
        QVERIFY(show(ui, f));
        QCOMPARE(text(ui, "profilePresenceLabel"), label);
        // The Latin-1 copy is a temporary that lives until the end of the whole expression, so the
        // pointer taken from it stays valid during the call.
        QCOMPARE(colorOf(ui, "profilePresenceDot"), themeColor(ui, dotRole.toLatin1().constData()));
        QVERIFY(openMenu(ui, "profileAvailability", "profilePresenceoffline"));
        const QStringList values{"disponivel", "ausente", "ocupado", "nao_incomodar", "offline"};
        const QStringList labels{QString::fromUtf8("Disponível"), "Ausente", "Ocupado", QString::fromUtf8("Não incomodar"), "Offline"};
        // Each item must lie strictly below the one before it, so the loop checks the order on
        // screen along with the labels. Starting at -1 lets a first item at y = 0 pass.
        qreal lastY = -1;
        for (int i = 0; i < values.size(); ++i) {
            QQuickItem *item = ui.item("profilePresence" + values[i]);
            QVERIFY(item);
            QCOMPARE(item->property("text").toString(), labels[i]);
            const qreal y = item->mapToScene(QPointF(0, 0)).y();
            QVERIFY(y > lastY);
            lastY = y;
            // `checked` is "" for an unset or unknown presence and equals none of the values, so
            // in those rows no item may carry the checkmark.
            QCOMPARE(ui.isShown("profilePresenceCheck" + values[i]), values[i] == checked);
        }
        ui.key(Qt::Key_Escape);
        QVERIFY(ui.verifyNoWarnings());
    }

    // Choosing "ausente" sends the presence request; while it runs every guarded control is
    // disabled and the sign-out reads "A terminar…"; its answer is applied.
    void choosingPresenceSendsRequest()
    {
        ServiceDouble::Reply reply = ServiceDouble::Reply::json(
            200, QJsonObject{{"presence", QJsonObject{{"manualState", "ausente"}, {"effectiveState", "ausente"}}}});
        // The delay keeps the request open for 1.5 s, so the disabled controls can be inspected
        // while it runs. With an immediate answer `working` might already be false again.
        reply.delay = std::chrono::milliseconds(1500);
        service->on("POST", "/api/presence/me/state", reply);
        AppStoreFixture f(options());
        f.signIn(test::makeSession("s-1", "access-1", "refresh-1"));
        // The state is chosen so that the guarded controls are there to be checked: two extensions
        // and an origin bring up the extension menu, and the registration error brings up the
        // reconnect row.
        f.apply(QJsonObject{{"phase", "signedIn"},
                            {"context", signedInContext({mobileExtension("e1", 11, "201"), mobileExtension("e2", 12, "202")})},
                            {"desiredPresence", "disponivel"},
                            {"presence", QJsonObject{{"manualState", "disponivel"}, {"effectiveState", "disponivel"}}},
                            {"registration", "error"},
                            {"origin", "201"}});
        UiRig ui;
        QVERIFY(show(ui, f));
        // The controls are seen enabled first, so finding them disabled later can be put down to
        // the running request.
        QVERIFY(enabled(ui, "profileAvailability"));
        QVERIFY(enabled(ui, "profileExtensionMenu"));
        QVERIFY(enabled(ui, "profileReconnect"));
        QVERIFY(enabled(ui, "profileSignOut"));
        QVERIFY(openMenu(ui, "profileAvailability", "profilePresenceausente"));
        QVERIFY(ui.click("profilePresenceausente"));

        QVERIFY(ui.waitFor([&] { return f.store().working(); }));
        // QVERIFY2 prints the control's name, since the line of the failure alone would not tell
        // which pass of the loop it was.
        for (const char *guarded : {"profileAvailability", "profileExtensionMenu", "profileReconnect", "profileSignOut"})
            QVERIFY2(!enabled(ui, guarded), guarded);
        QCOMPARE(text(ui, "profileSignOutText"), QString::fromUtf8("A terminar…"));
        QVERIFY(ui.isShown("profilePresenceBusy"));

        QVERIFY(ui.waitFor([&] { return !f.store().working(); }, 10000));
        const QList<ServiceDouble::Request> sent = service->requests("POST", "/api/presence/me/state");
        QCOMPARE(sent.size(), 1);
        const QJsonObject body = QJsonDocument::fromJson(sent.first().body).object();
        // The body carries the value "ausente", not the label "Ausente". The tenant is the user's
        // own slug, as this context has no selected tenant.
        QCOMPARE(body.value("state").toString(), QStringLiteral("ausente"));
        QCOMPARE(body.value("tenant").toString(), QStringLiteral("acme"));
        QCOMPARE(text(ui, "profilePresenceLabel"), QStringLiteral("Ausente"));
        QCOMPARE(text(ui, "profileSignOutText"), QString::fromUtf8("Terminar sessão"));
        QVERIFY(enabled(ui, "profileAvailability"));
        QVERIFY(ui.verifyNoWarnings());
    }

    // The status text and the reconnect row.
    void statusText_data()
    {
        QTest::addColumn<QJsonObject>("fields");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("reconnect");
        const QString depends = QString::fromUtf8("A disponibilidade depende da ligação à central.");
        // Being locally offline takes precedence over the registration: it has its own text and
        // hides the reconnect row although the phone is disconnected.
        QTest::newRow("locally offline")
            << QJsonObject{{"locallyOffline", true}, {"registration", "disconnected"}}
            << QString::fromUtf8("A receção está desligada neste Mac. Os outros dispositivos mantêm o seu estado.") << false;
        QTest::newRow("registering") << QJsonObject{{"registration", "registering"}} << depends << true;
        QTest::newRow("registered, no presence") << QJsonObject{{"registration", "registered"}}
                                                 << "Estado efetivo: Offline" << false;
        // The manual and effective states differ here, and the text must follow the effective one:
        // "disponivel" was chosen, but a call makes it "Em chamada".
        QTest::newRow("registered, em_chamada")
            << QJsonObject{{"registration", "registered"},
                           {"presence", QJsonObject{{"manualState", "disponivel"}, {"effectiveState", "em_chamada"}}}}
            << "Estado efetivo: Em chamada" << false;
        QTest::newRow("registered, ocupado")
            << QJsonObject{{"registration", "registered"},
                           {"presence", QJsonObject{{"manualState", "ocupado"}, {"effectiveState", "ocupado"}}}}
            << "Estado efetivo: Ocupado" << false;
        // An effective state outside the list reads "Offline". It does not fall back to the manual
        // state, which here would have given "Ausente".
        QTest::newRow("registered, unlisted")
            << QJsonObject{{"registration", "registered"},
                           {"presence", QJsonObject{{"manualState", "ausente"}, {"effectiveState", "em_reuniao"}}}}
            << "Estado efetivo: Offline" << false;
    }
    void statusText()
    {
        QFETCH(QJsonObject, fields);
        QFETCH(QString, status);
        QFETCH(bool, reconnect);
        AppStoreFixture f(options());
        f.apply(QJsonObject{{"phase", "signedIn"}, {"context", signedInContext()}});
        // The row's fields go in on top of the signed-in state above, so the data table needs to
        // name just what differs.
        f.apply(fields);
        UiRig ui;
        QVERIFY(show(ui, f));
        QCOMPARE(text(ui, "profileStatusText"), status);
        QCOMPARE(ui.isShown("profileReconnect"), reconnect);
        const bool registered = fields.value("registration").toString() == "registered";
        // The expected text is taken from the phone itself, so this checks that the card passes it
        // on unchanged, whatever the wording. The symbol is the part that depends on the
        // registration here.
        QCOMPARE(text(ui, "profileRegistrationText"), f.phone().registrationText());
        QCOMPARE(ui.item("profileRegistrationSymbol")->property("name").toString(),
                 QString(registered ? "checkmark.circle.fill" : "phone.badge.waveform"));
        QVERIFY(ui.verifyNoWarnings());
    }

    // "Voltar a ligar" registers the phone again.
    void reconnectRegistersAgain()
    {
        AppStoreFixture f(options());
        f.signIn(test::makeSession("s-1", "access-1", "refresh-1"));
        f.apply(QJsonObject{{"phase", "signedIn"}, {"online", true}, {"context", signedInContext()}, {"registration", "error"}});
        UiRig ui;
        QVERIFY(show(ui, f));
        QVERIFY(ui.click("profileReconnect"));
        // A request for the SIP credentials is the sign that registration has started again. The
        // test then waits for `preparing` to clear, so that the work is over before the fixture is
        // destroyed.
        QVERIFY(ui.waitFor([&] { return !service->requests("GET", "/api/mobile/v1/sip/credentials").isEmpty(); }));
        QVERIFY(ui.waitFor([&] { return !f.store().preparing(); }, 10000));
        QVERIFY(ui.verifyNoWarnings());
    }

    // The extension row: hidden without an origin, text for one extension, a menu for two
    // (disabled during a call); choosing an extension changes the preferred extension.
    void phoneCard_data()
    {
        QTest::addColumn<QString>("origin");
        QTest::addColumn<int>("extensions");
        QTest::addColumn<bool>("call");
        // Two extensions would call for a menu, so the hidden row must be due to the missing
        // origin.
        QTest::newRow("no origin") << "" << 2 << false;
        QTest::newRow("one extension") << "201" << 1 << false;
        QTest::newRow("two extensions") << "201" << 2 << false;
        QTest::newRow("two extensions, in a call") << "201" << 2 << true;
    }
    void phoneCard()
    {
        QFETCH(QString, origin);
        QFETCH(int, extensions);
        QFETCH(bool, call);
        QJsonArray list{mobileExtension("e1", 11, "201")};
        if (extensions > 1)
            list.append(mobileExtension("e2", 12, "202"));
        AppStoreFixture f(options());
        f.apply(QJsonObject{{"phase", "signedIn"}, {"context", signedInContext(list)}});
        // Without an origin the field is not applied at all, so the store keeps its own initial
        // value instead of receiving "".
        if (!origin.isEmpty())
            f.apply(QJsonObject{{"origin", origin}});
        if (call)
            f.setCalls(QJsonArray{QJsonObject{{"callId", "c1"}, {"state", "active"}, {"direction", "incoming"}, {"from", "300"}}});
        UiRig ui;
        QVERIFY(show(ui, f));
        QCOMPARE(ui.isShown("profileExtensionRow"), !origin.isEmpty());
        if (!origin.isEmpty()) {
            // The plain text and the menu exclude each other: one extension shows the text, two
            // show the menu, and the call affects just whether that menu is enabled.
            QCOMPARE(ui.isShown("profileOrigin"), extensions < 2);
            QCOMPARE(ui.isShown("profileExtensionMenu"), extensions >= 2);
            if (extensions < 2)
                QCOMPARE(text(ui, "profileOrigin"), origin);
            else
                QCOMPARE(enabled(ui, "profileExtensionMenu"), !call);
        }
        QVERIFY(ui.verifyNoWarnings());
    }

    // In the light scheme the profile's audio selectors take the scheme's roles and palette,
    // not the dark ones of the in-call screen.
    void audioSelectorsFollowTheLightScheme()
    {
        // The scheme is changed before the page is loaded, so its items are created in the light
        // one. It is process-wide, so the guard brings the dark scheme back for the other tests,
        // even after a failed check.
        velmora::ui::applyColorScheme(false);
        const auto restore = qScopeGuard([] { velmora::ui::applyColorScheme(true); });
        AppStoreFixture f(options());
        f.apply(QJsonObject{{"phase", "signedIn"}, {"context", signedInContext()}});
        UiRig ui;
        QVERIFY(show(ui, f));
        QQuickItem *input = test::findBelow(ui.item("profileAudioSelectors"), QStringLiteral("macAudioInput"));
        QVERIFY(input);
        const QColor card = test::qmlValue(input, QStringLiteral("background.color")).value<QColor>();
        QCOMPARE(card, themeColor(ui, "roles.cardBackground"));
        // Matching the light role would mean little if the dark role had the same colour, so the
        // two must differ. The lightness check below pins the card to a truly light colour,
        // whatever the theme says.
        QVERIFY(card != themeColor(ui, "darkRoles.cardBackground"));
        QVERIFY(card.lightnessF() > 0.9);
        QQuickItem *title = test::findBelow(input, QStringLiteral("titleLine"));
        QVERIFY(title);
        // Comparing the names in ARGB form compares eight bits per channel, alpha included.
        // Comparing QColor objects would also bring in their internal format and finer precision.
        QCOMPARE(title->property("color").value<QColor>().name(QColor::HexArgb),
                 themeColor(ui, "roles.secondaryText").name(QColor::HexArgb));
        QVERIFY(title->property("color").value<QColor>().lightnessF() < 0.3);
        // The field and its drop-down menu are checked separately, since a popup can have a
        // palette of its own and stay dark while the field is light.
        QVERIFY(test::paletteColor(input, "base").lightnessF() > 0.7);
        QVERIFY(test::paletteColor(input->findChild<QObject *>(QStringLiteral("menu")), "window").lightnessF() > 0.7);
        QVERIFY(ui.verifyNoWarnings());
    }

    // Follows a choice in the extension menu to the request it causes. The item is found by the
    // string id "e2" and reads "202", yet the body must carry the database id 12. The scripted
    // answer is a whole context with both extensions, like the one the store started from.
    void choosingExtensionSendsPreferredExtension()
    {
        service->on("PATCH", "/api/mobile/v1/devices/dev-1",
                    ServiceDouble::Reply::json(200, signedInContext({mobileExtension("e1", 11, "201"), mobileExtension("e2", 12, "202")})));
        AppStoreFixture f(options());
        f.signIn(test::makeSession("s-1", "access-1", "refresh-1"));
        f.apply(QJsonObject{{"phase", "signedIn"},
                            {"context", signedInContext({mobileExtension("e1", 11, "201"), mobileExtension("e2", 12, "202")})},
                            {"origin", "201"}});
        UiRig ui;
        QVERIFY(show(ui, f));
        QVERIFY(openMenu(ui, "profileExtensionMenu", "profileExtensione2"));
        QCOMPARE(text(ui, "profileExtensione2"), QString::fromUtf8("Extensão 202"));
        QVERIFY(ui.click("profileExtensione2"));
        QVERIFY(ui.waitFor([&] { return !service->requests("PATCH", "/api/mobile/v1/devices/dev-1").isEmpty(); }));
        const QJsonObject body =
            QJsonDocument::fromJson(service->requests("PATCH", "/api/mobile/v1/devices/dev-1").first().body).object();
        QCOMPARE(body.value("preferred_extension_id").toInteger(), qint64(12));
        QVERIFY(ui.waitFor([&] { return !f.store().working(); }, 10000));
        // Warnings gathered during this flow are dropped here, not checked as in most of the other
        // tests.
        ui.clearWarnings();
    }

    // "Notificações" while "prompt" reads the permission and syncs push once; otherwise it opens
    // the notification settings; "Microfone" opens the sound settings.
    void notificationsWhilePrompt()
    {
        auto push = std::make_shared<CountingPush>();
        // UI testing has to be off, or the click would do nothing while the status is "prompt".
        // Push sync is switched on as well, so that the permission can lead to a registration.
        AppStoreFixture::Options o = options(false);
        o.push = push;
        o.pushSyncEnabled = true;
        AppStoreFixture f(o);
        f.signIn(test::makeSession("s-1", "access-1", "refresh-1"));
        f.apply(QJsonObject{{"phase", "signedIn"}, {"context", signedInContext()}, {"notificationStatus", "prompt"}});
        UiRig ui;
        QVERIFY(show(ui, f));
        QCOMPARE(text(ui, "profileNotificationsDetail"), QStringLiteral("Ativar"));
        QVERIFY(ui.click("profileNotifications"));
        QVERIFY(ui.waitFor([&] { return push->enables == 1; }));
        // One read of the permission goes with one registration. The status and the row's text
        // must then have moved from "prompt" to the "granted" that CountingPush reports.
        QCOMPARE(push->permissionReads, 1);
        QCOMPARE(f.store().notificationStatus(), QStringLiteral("granted"));
        QCOMPARE(text(ui, "profileNotificationsDetail"), QStringLiteral("Ativas"));
        // Registration fails in CountingPush, so the section warns about push even though
        // notifications are allowed.
        QVERIFY(ui.waitFor([&] { return ui.isShown("profilePushWarning"); }));
        // Leaves time for a repeated sync, because the wait above ended at the first registration.
        // The settings must not have been opened on this path either.
        ui.settle(200);
        QCOMPARE(push->enables, 1);
        QVERIFY(opened.isEmpty());
        ui.clearWarnings();
    }

    // An empty button name marks the case where nothing may open. The microphone row keeps
    // "prompt" as its status, which shows that the sound settings do not depend on the
    // notification permission.
    void settingsOpened_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("sound");
        QTest::newRow("notifications denied") << "denied" << "profileNotifications" << false;
        QTest::newRow("notifications granted") << "granted" << "profileNotifications" << false;
        QTest::newRow("prompt under UI testing") << "prompt" << "" << false;
        QTest::newRow("microphone") << "prompt" << "profileMicrophone" << true;
    }
    void settingsOpened()
    {
        QFETCH(QString, status);
        QFETCH(QString, button);
        QFETCH(bool, sound);
        AppStoreFixture f(options());
        f.apply(QJsonObject{{"phase", "signedIn"}, {"context", signedInContext()}, {"notificationStatus", status}});
        UiRig ui;
        QVERIFY(show(ui, f));
        if (button.isEmpty()) {
            // Under UI testing "prompt" does nothing: no settings, no permission read.
            QVERIFY(ui.click("profileNotifications"));
            ui.settle(200);
            QVERIFY(opened.isEmpty());
            QCOMPARE(f.store().notificationStatus(), QStringLiteral("prompt"));
        } else {
            QVERIFY(ui.click(button));
            QVERIFY(ui.waitFor([&] { return !opened.isEmpty(); }));
            // Comparing the whole list checks the kind of settings asked for and also that they
            // were opened just once.
            QCOMPARE(opened, QList<bool>{sound});
        }
        QVERIFY(ui.verifyNoWarnings());
    }

    // The warnings of both sections, the phone's error and the store's banner.
    void errorsShown()
    {
        AppStoreFixture f(options());
        // The four errors come from different places and have different texts, so a warning bound
        // to the wrong source would show up. The presence text contains tags that must reach the
        // warning unchanged.
        f.apply(QJsonObject{{"phase", "signedIn"},
                            {"context", signedInContext()},
                            {"sectionErrors", QJsonObject{{"presence", "Falhou <i>a</i> presença."}, {"push", "Falhou o push."}}},
                            {"error", "Falha geral."},
                            {"phoneError", "Sem central."}});
        UiRig ui;
        QVERIFY(show(ui, f));
        QCOMPARE(ui.item("profilePresenceWarning")->property("message").toString(), QStringLiteral("Falhou <i>a</i> presença."));
        QCOMPARE(ui.item("profilePushWarning")->property("message").toString(), QStringLiteral("Falhou o push."));
        QCOMPARE(ui.item("profilePhoneWarning")->property("message").toString(), QStringLiteral("Sem central."));
        QVERIFY(ui.isShown("profileErrorBanner"));
        QCOMPARE(ui.item("profileErrorBanner")->property("message").toString(), QStringLiteral("Falha geral."));
        f.apply(QJsonObject{{"sectionErrors", QJsonObject{}}, {"error", QJsonValue()}});
        QVERIFY(!ui.isShown("profilePresenceWarning"));
        QVERIFY(!ui.isShown("profilePushWarning"));
        QVERIFY(!ui.isShown("profileErrorBanner"));
        QVERIFY(ui.verifyNoWarnings());
    }

    // The confirmation's title with and without a call; confirming revokes the session and
    // signs out; "Cancelar" sends nothing.
    void signOut_data()
    {
        QTest::addColumn<bool>("call");
        QTest::addColumn<bool>("confirm");
        QTest::newRow("confirm") << false << true;
        QTest::newRow("cancel") << false << false;
        QTest::newRow("cancel during a call") << true << false;
    }
    void signOut()
    {
        QFETCH(bool, call);
        QFETCH(bool, confirm);
        // The answer is scripted for the cancel rows too. A logout sent by mistake would be
        // answered normally and then found by the check for no requests.
        service->on("POST", "/api/mobile/v1/auth/logout", ServiceDouble::Reply::json(200, QJsonObject{}));
        AppStoreFixture f(options());
        f.signIn(test::makeSession("s-1", "access-1", "refresh-1"));
        f.apply(QJsonObject{{"phase", "signedIn"}, {"context", signedInContext()}});
        if (call)
            f.setCalls(QJsonArray{QJsonObject{{"callId", "c1"}, {"state", "active"}, {"direction", "incoming"}, {"from", "300"}}});
        UiRig ui;
        QVERIFY(show(ui, f));
        // The expected text follows the application version when one is set and is "2.0.0"
        // otherwise, so the test holds in both cases.
        QCOMPARE(text(ui, "profileVersion"),
                 "Velmora. " + (QCoreApplication::applicationVersion().isEmpty() ? QStringLiteral("2.0.0")
                                                                                 : QCoreApplication::applicationVersion()));
        QVERIFY(ui.click("profileSignOut"));
        // `confirmLogout` must be set as soon as the click returns, while the dialog's button may
        // take some frames to appear and is therefore waited for.
        QVERIFY(ui.root()->property("confirmLogout").toBool());
        QVERIFY(ui.waitFor([&] { return ui.isShown("profileSignOutConfirm"); }));
        QObject *dialog = ui.find("profileSignOutDialog");
        QVERIFY(dialog);
        QCOMPARE(dialog->property("title").toString(),
                 call ? QString::fromUtf8("Terminar sessão e desligar as chamadas ativas?")
                      : QString::fromUtf8("Terminar sessão neste Mac?"));
        QVERIFY(ui.click(confirm ? "profileSignOutConfirm" : "profileSignOutCancel"));
        // Both buttons must clear the flag. Only after that do the two cases part: one ends the
        // session, the other leaves the phase as it was.
        QVERIFY(ui.waitFor([&] { return !ui.root()->property("confirmLogout").toBool(); }));
        if (confirm) {
            QVERIFY(ui.waitFor([&] { return f.store().phase() == store::AppStore::Phase::signedOut; }, 10000));
            const QList<ServiceDouble::Request> sent = service->requests("POST", "/api/mobile/v1/auth/logout");
            QCOMPARE(sent.size(), 1);
            // The token is the one from makeSession, so the logout was sent with the session's own
            // credentials, before they were given up.
            QCOMPARE(sent.first().header("authorization"), QByteArray("Bearer access-1"));
        } else {
            // There is no event to wait for when nothing is sent, so a late logout gets 300 ms to
            // show itself.
            ui.settle(300);
            QVERIFY(service->requests("POST", "/api/mobile/v1/auth/logout").isEmpty());
            QCOMPARE(f.store().phase(), store::AppStore::Phase::signedIn);
        }
        ui.clearWarnings();
    }

    // F5 and Ctrl+R await the activation with the indicator shown until it returns.
    void refreshShortcuts_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::newRow("F5") << int(Qt::Key_F5) << int(Qt::NoModifier);
        QTest::newRow("Ctrl+R") << int(Qt::Key_R) << int(Qt::ControlModifier);
    }
    void refreshShortcuts()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        // The answer comes after 1.5 s, which keeps the refresh running long enough for the
        // indicator to be seen. It is an error on purpose: `refreshing` has to return to false
        // after a failed activation too.
        ServiceDouble::Reply sip = ServiceDouble::Reply::json(503, QJsonObject{{"message", "Sem conta SIP."}});
        sip.delay = std::chrono::milliseconds(1500);
        service->on("GET", "/api/mobile/v1/sip/credentials", sip);
        AppStoreFixture f(options());
        f.signIn(test::makeSession("s-1", "access-1", "refresh-1"));
        f.apply(QJsonObject{{"phase", "signedIn"}, {"online", true}, {"context", signedInContext()}});
        UiRig ui;
        QVERIFY(show(ui, f));
        // The indicator must be hidden before the key is pressed, so that its appearance belongs
        // to the shortcut.
        QVERIFY(!ui.isShown("profileRefreshIndicator"));
        ui.key(key, Qt::KeyboardModifiers(modifiers));
        QVERIFY(ui.waitFor([&] { return ui.root()->property("refreshing").toBool(); }));
        QVERIFY(ui.item("profileRefreshIndicator")->isVisible());
        QVERIFY(ui.waitFor([&] { return !service->requests("GET", "/api/mobile/v1/sip/credentials").isEmpty(); }, 10000));
        // The limit is well above the 1.5 s delay, since the activation may do more than this one
        // request before it returns.
        QVERIFY(ui.waitFor([&] { return !ui.root()->property("refreshing").toBool(); }, 15000));
        QVERIFY(!ui.item("profileRefreshIndicator")->isVisible());
        ui.clearWarnings();
    }

    // A pull past the top of a page taller than the window refreshes it too.
    void pullPastTopRefreshes()
    {
        ServiceDouble::Reply sip = ServiceDouble::Reply::json(503, QJsonObject{{"message", "Sem conta SIP."}});
        sip.delay = std::chrono::milliseconds(1500);
        service->on("GET", "/api/mobile/v1/sip/credentials", sip);
        AppStoreFixture f(options());
        f.signIn(test::makeSession("s-1", "access-1", "refresh-1"));
        f.apply(QJsonObject{{"phase", "signedIn"}, {"online", true}, {"context", signedInContext()}});
        UiRig ui;
        QVERIFY(show(ui, f, QSize(760, 500)));
        QQuickItem *scroll = ui.item("profileScroll");
        // Confirms the premise of the test: at a height of 500 the page really is taller than its
        // viewport. A change in the layout would fail here and not somewhere in the gesture.
        QVERIFY(scroll->property("contentHeight").toReal() > scroll->height());
        // The press starts 20 px below the top of the scroll area. Sixteen moves of 15 px then
        // carry it 240 px down, to 260, which is still inside the window.
        QPoint at = scroll->mapToScene(QPointF(scroll->width() / 2, 20)).toPoint();
        QTest::mousePress(ui.window(), Qt::LeftButton, Qt::NoModifier, at);
        for (int step = 0; step < 16; ++step) {
            at.ry() += 15;
            QTest::mouseMove(ui.window(), at, 10);
        }
        // A negative contentY means the page has been pulled below its top. It is read while the
        // button is held, because after the release the page moves back to its bounds.
        QVERIFY(scroll->property("contentY").toReal() < -60);
        QTest::mouseRelease(ui.window(), Qt::LeftButton, Qt::NoModifier, at, 10);
        QVERIFY(ui.waitFor([&] { return ui.root()->property("refreshing").toBool(); }));
        QVERIFY(ui.waitFor([&] { return !service->requests("GET", "/api/mobile/v1/sip/credentials").isEmpty(); }, 10000));
        QVERIFY(ui.waitFor([&] { return !ui.root()->property("refreshing").toBool(); }, 15000));
        ui.clearWarnings();
    }

    // The settings program: GNOME's first, then KDE's, none without either on PATH.
    void settingsCommand_data()
    {
        QTest::addColumn<QStringList>("installed");
        QTest::addColumn<bool>("sound");
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        const QStringList both{"gnome-control-center", "systemsettings"};
        QTest::newRow("both, sound") << both << true << "gnome-control-center" << QStringList{"sound"};
        QTest::newRow("both, notifications") << both << false << "gnome-control-center" << QStringList{"notifications"};
        // The same request needs other arguments here: GNOME takes the name of a panel, KDE the
        // name of a module. Program and arguments therefore have to be chosen together.
        QTest::newRow("kde, sound") << QStringList{"systemsettings"} << true << "systemsettings" << QStringList{"kcm_pulseaudio"};
        QTest::newRow("kde, notifications") << QStringList{"systemsettings"} << false << "systemsettings"
                                            << QStringList{"kcm_notifications"};
        QTest::newRow("none") << QStringList{} << true << "" << QStringList{};
    }
    void settingsCommand()
    {
        QFETCH(QStringList, installed);
        QFETCH(bool, sound);
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        // The fake programs go into a fresh directory, and the lookup below searches that
        // directory alone. Desktop tools installed on the test machine cannot affect the result.
        const QString dir = test::makeTempDir(QStringLiteral("velmora-settings-path"));
        for (const QString &name : installed)
            writeProgram(dir + '/' + name);
        const std::optional<SettingsOpener::Command> command =
            SettingsOpener::command(sound, [&](const QString &name) { return QStandardPaths::findExecutable(name, {dir}); });
        // An empty program in the table stands for "no command". The test ends here in that case,
        // because the lines below dereference the optional.
        if (program.isEmpty()) {
            QVERIFY(!command);
            return;
        }
        QVERIFY(command);
        // The command holds the full path found by the lookup, not the bare program name.
        QCOMPARE(command->program, dir + '/' + program);
        QCOMPARE(command->arguments, arguments);
    }
};

int main(int argc, char **argv)
{
    QString reason;
    // Has to succeed before the application and the tests start, so that the traffic between the
    // API client and the double stays in the private namespace. If it fails, the reason goes to
    // stderr and no test is run.
    if (!velmora::test::enterPrivateNetwork(&reason)) {
        std::fprintf(stderr, "FAIL: cannot enter a private network namespace: %s\n", qPrintable(reason));
        return 1;
    }
    QGuiApplication app(argc, argv);
    TstUiProfileView tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_ui_profile_view.moc"
