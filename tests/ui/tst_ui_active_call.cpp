// The in-call screen over a real store in test mode against the service double and a phone over
// the scripted call driver (its clock the test's own), in a private network: what each call
// state shows, the titles, every control's command, the keypad digits, the consultation, the
// panels, the caller context and the running time.
#include "signed_in_store_rig.h"
#include "qml_probe.h"
#include "ui_rig.h"

#include "support/private_network.h"
#include "ui/appearance.h"
#include "ui/ui_engine.h"

#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQuickTest/quicktest.h>
#include <QTest>

using namespace velmora;
using namespace std::chrono_literals;
using phone::NativeCall;
using store::AppStoreProbe;
using test::ServiceDouble;
using test::UiRig;

namespace {

// The bare path, without a query: the number and tenant travel in the request's target, so tests
// look for them there (as in failedContextRetry) while replies and lookups use this path alone.
const QByteArray contextPath = "/api/telephony/calls/number-context";

// Puts the other party's number on the side that the direction calls for, with extension 201 as
// the near end. An incoming "934000000" gives from = 934000000 and to = 201; a direction other
// than exactly "incoming" gives the reverse. The flags answerRequested and locallyHeld are left as
// NativeCall sets them, so a test that needs them must set them itself.
NativeCall makeCall(const QString &id, const QString &state, const QString &direction, const QString &number)
{
    NativeCall call;
    call.id = id;
    call.state = state;
    call.direction = direction;
    call.from = direction == "incoming" ? number : QStringLiteral("201");
    call.to = direction == "incoming" ? QStringLiteral("201") : number;
    // The same tenant as the one given to updateTransferTargets, and the one the context request
    // is expected to carry as tenantId=acme.
    call.tenantId = QStringLiteral("acme");
    return call;
}

// Builds the service's answer for a number's context. An empty profile leaves the "profile" key
// out altogether rather than sending an empty object, while "recentNotes" is sent even when it is
// an empty array.
QJsonObject contextBody(const QString &number, const QJsonObject &profile, const QJsonArray &notes = {})
{
    QJsonObject body{{"number", number}, {"recentNotes", notes}};
    if (!profile.isEmpty())
        body.insert("profile", profile);
    return body;
}

}  // namespace

// One screen test fixture. QtTest runs init() before and cleanup() after every test function, and
// once per row for the data-driven ones, so no test sees the calls, requests or digits of another.
// A typical test signs in, scripts the service if the defaults do not suit, shows calls through
// the rig, and then calls present().
class TstUiActiveCall : public QObject {
    Q_OBJECT

    std::unique_ptr<ServiceDouble> service;
    // Holds the store, the phone, the scripted driver and the clock. It signs in against
    // `service`, so it is created after it and destroyed before it.
    std::unique_ptr<test::SignedInStoreRig> rig;
    // Declared last, so that even plain member destruction takes the screen down before the store
    // and phone it is bound to.
    std::unique_ptr<UiRig> ui;

    // A failed QVERIFY returns from the function it stands in, here the helper: the test is marked
    // as failed, but the caller's remaining lines still run.
    void signIn() { QVERIFY(rig->signIn(*service)); }

    // Rui Costa, extension 300, available.
    static api::DirectoryUser rui()
    {
        // Built through fromJson, so the user has the shape the directory service delivers. It
        // serves both as a transfer target and, in titles(), as the entry that turns extension 300
        // into a name.
        return api::DirectoryUser::fromJson(QJsonObject{{"id", 10}, {"name", "Rui Costa"},
                                                        {"extensions", QJsonArray{QJsonObject{{"number", "300"}}}},
                                                        {"presence", QJsonObject{{"effectiveState", "disponivel"}}}});
    }

    // Signed in, an active incoming call shown, Rui Costa the one transfer target.
    void activeCallWithRuiToTransferTo()
    {
        // The targets and the call are in place before the screen loads, so its first bindings
        // already see an active call and an extension that startConsultation("300") can reach.
        signIn();
        rig->phone->updateTransferTargets({rui()}, QStringLiteral("acme"));
        rig->showCalls({makeCall("c1", "active", "incoming", "934000000")});
        present();
    }

    // Clicks the item once the window's layouts are up to date (an item just shown may still
    // sit where its layout had not yet placed it).
    bool press(const QString &name)
    {
        // A window that is not polished within 3 seconds gives false without a click, because &&
        // stops there. Callers must check the result, or a click that missed would show up later
        // as an unrelated timeout.
        return QQuickTest::qWaitForPolish(ui->window(), 3000) && ui->click(name);
    }

    // Loads the screen at the sheet's size.
    void present()
    {
        // The load needs the rig's properties, so a test has to sign in and script its replies
        // first: the screen asks for the shown call's context by itself once it is up.
        QVERIFY(ui->load(QStringLiteral("ActiveCallView"), rig->properties(), QSize(900, 700)));
        // The minimise button is there with or without a call, as noCall() relies on, which makes
        // it a fit sign that the screen is ready in every test.
        QVERIFY(ui->waitForItem(QStringLiteral("macMinimize")));
    }

    // The requests received since init(), in order of arrival: first() is the first load and
    // last() the newest.
    QList<ServiceDouble::Request> contextRequests() const { return service->requests("GET", contextPath); }

    // QQuickItem::isEnabled() is the effective state, so a tile inside a disabled parent counts as
    // disabled. A missing item also gives false, so !enabled(...) says nothing about whether the
    // item exists.
    bool enabled(const QString &name) const
    {
        QQuickItem *item = ui->item(name);
        return item && item->isEnabled();
    }
    // A missing item gives an empty string. Waiting for a particular text therefore also waits for
    // the item itself to appear.
    QString text(const QString &name) const
    {
        QQuickItem *item = ui->item(name);
        return item ? item->property("text").toString() : QString();
    }
    // Accessible.description is an attached property, which QObject::property() cannot read by
    // that name, so it is evaluated as a QML expression on the item. The same holds for
    // ToolTip.text below.
    QString description(const QString &name) const
    {
        QObject *item = ui->find(name);
        return item ? test::qmlValue(item, QStringLiteral("Accessible.description")).toString() : QString();
    }
    // Reads the text bound to the tooltip, so no hovering and no visible popup are needed.
    QString toolTip(const QString &name) const
    {
        QObject *item = ui->find(name);
        return item ? test::qmlValue(item, QStringLiteral("ToolTip.text")).toString() : QString();
    }
    // Reads the screen's own state, such as "dtmf", the digits sent so far, from the root item
    // rather than from what a tile displays.
    QString view(const char *name) const { return ui->root()->property(name).toString(); }

    // The colour `expression` gives on the named item (or `item` itself).
    QColor colorOf(QObject *item, const QString &expression) const
    {
        // A null item gives an invalid colour instead of a crash. The expression may be a path,
        // such as "background.border.color", or one that reads the Theme singleton.
        return item ? test::qmlValue(item, expression).value<QColor>() : QColor();
    }
    // A role of Theme's dark roles, and of its roles of the application's scheme.
    QColor darkRole(const QString &role) const { return colorOf(ui->root(), "Theme.darkRoles." + role); }
    // Follows the scheme that applyColorScheme() last set, unlike darkRole(), which reads the dark
    // set whatever the scheme.
    QColor schemeRole(const QString &role) const { return colorOf(ui->root(), "Theme.roles." + role); }
    // Each row: item, expression on it, the dark role it shows (which the light scheme's differs from).
    struct Shown {
        QString item;
        // Evaluated on the item, so it can reach into a control's parts: "contentItem.color" for
        // the label of a key, "background.color" for its fill.
        QString expression;
        QString role;
    };
    // Meaningful only with the light scheme applied. Then an item bound to the scheme's roles by
    // mistake shows the light colour and fails, while one bound to the dark roles passes. The
    // first failing row ends the check.
    void verifyDark(const QList<Shown> &rows) const
    {
        for (const Shown &row : rows) {
            QObject *item = ui->find(row.item);
            QVERIFY2(item, qPrintable(row.item));
            const QColor dark = darkRole(row.role);
            // Guards the check itself: if a role had the same colour in both schemes, or did not
            // exist, the comparison below could not tell a dark item from one that follows the
            // scheme.
            QVERIFY2(dark.isValid() && dark.rgba() != schemeRole(row.role).rgba(), qPrintable(row.role));
            // Compared as #AARRGGBB text, so that transparency counts as well and a failure prints
            // two readable colours.
            QCOMPARE(colorOf(item, row.expression).name(QColor::HexArgb), dark.name(QColor::HexArgb));
        }
    }
    // The palette of `object` is dark: the dark scheme's, or that of `reference` (the screen's
    // own roles over it).
    static void verifyDarkPalette(QObject *object, const QString &name, QObject *reference = nullptr)
    {
        // Without a reference the palette must equal Appearance::darkPalette(). With one, it must
        // equal that object's palette, which shows that the palette was inherited down to
        // `object`.
        QVERIFY2(object, qPrintable(name));
        const QPalette dark = velmora::ui::Appearance::darkPalette();
        // Each pair ties a QPalette role to the name QML uses for the same entry, since the object
        // is read by name and the dark palette by role.
        for (auto [role, key] : {std::pair{QPalette::Window, "window"}, std::pair{QPalette::Base, "base"},
                                 std::pair{QPalette::Text, "text"}, std::pair{QPalette::ButtonText, "buttonText"}}) {
            const QColor shown = test::paletteColor(object, key);
            QVERIFY2(shown.isValid(), qPrintable(name + " " + key));
            // Equality with a reference alone would also hold if both were light, which is why the
            // lightness test below follows in either case.
            QCOMPARE(shown, reference ? test::paletteColor(reference, key) : dark.color(role));
            // Dark fills and light text, whatever the application's palette says.
            const bool fill = role == QPalette::Window || role == QPalette::Base;
            // lightnessF() runs from 0 to 1. A fill such as #202020 has about 0.13 and passes the
            // limit of 0.3; the same colour used as text fails the 0.7 that text must exceed.
            QVERIFY2(fill ? shown.lightnessF() < 0.3 : shown.lightnessF() > 0.7, qPrintable(name + " " + key));
        }
    }

private slots:
    void initTestCase()
    {
        // Runs once, before the first init(), and after main() has built the application object.
        // User settings and the data directory are redirected here, before any store exists that
        // could read or write them.
        UiRig::prepareProcess();
        test::isolateUserDefaults();
        test::isolateDataHome();
    }

    void init()
    {
        // The service must be listening and its sign-in scripted before the rig is used, because
        // signIn() in the test body talks to it at once.
        service = std::make_unique<ServiceDouble>();
        QVERIFY(service->listen());
        test::SignedInStoreRig::scriptSignIn(*service);
        // An empty but successful directory, so opening the transfer sheet ends in its empty
        // message (transferEmpty) rather than in an error.
        service->on("GET", "/api/directory", ServiceDouble::Reply::json(200, QJsonObject{{"users", QJsonArray{}}}));
        // Unless a test says otherwise, a number has no context.
        service->on("GET", contextPath, ServiceDouble::Reply::json(200, contextBody("000", {})));
        rig = std::make_unique<test::SignedInStoreRig>();
        ui = std::make_unique<UiRig>();
    }

    void cleanup()
    {
        // The colour scheme belongs to the process, not to the rig. alwaysDarkInTheLightScheme()
        // switches it to light, and cleanup() runs even after a failed test, so the next one
        // starts dark again.
        velmora::ui::applyColorScheme(true);
        // The users go before what they use: first the screen bound to the store and phone, then
        // the rig that talks to the service, then the service.
        ui.reset();
        rig.reset();
        service.reset();
    }

    // No shown call: only "Minimizar", which clears `expanded`.
    void noCall()
    {
        signIn();
        // Set beforehand, so that the press on the minimise button has something to clear and the
        // wait below cannot pass on a value that was false all along.
        rig->phone->setExpanded(true);
        present();
        for (const char *name : {"callContent", "callBottomBar", "macCallNotes"})
            QVERIFY2(!ui->isShown(name), name);
        QVERIFY(press(QStringLiteral("macMinimize")));
        QVERIFY(ui->waitFor([&] { return !rig->phone->expanded(); }));
        QVERIFY(ui->verifyNoWarnings());
    }

    // The five states of the shown call: the control row, the answer button, the end button's
    // label, the disabled tiles, and layout A only for an unanswered incoming call with the
    // notes open.
    void states_data()
    {
        // Each row is a call state with what the screen should make of it. The rows also carry the
        // direction and the answer flag, because the state "incoming" alone does not settle which
        // buttons appear.
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("direction");
        QTest::addColumn<bool>("answerRequested");
        QTest::addColumn<bool>("controls");
        QTest::addColumn<bool>("answer");
        QTest::addColumn<QString>("endLabel");
        // True where opening the notes swaps the main column for the narrow one; false where the
        // main column stays and the notes open in a side panel beside it.
        QTest::addColumn<bool>("narrowWithNotes");
        QTest::addColumn<QString>("enabledTiles");  // of mute, hold, keypad, transfer
        QTest::addColumn<QString>("holdTitle");
        // Still unanswered: the answer button stands in place of the control row, so this row's
        // tile columns are not checked.
        QTest::newRow("incoming") << "incoming" << "incoming" << false << false << true << "Recusar chamada" << true
                                  << "mute" << "Espera";
        // Same state as the row above, but the answer has been asked for. The controls replace the
        // answer button and the wide layout applies, while the end button keeps its declining
        // label until the state itself changes.
        QTest::newRow("incoming, answer requested") << "incoming" << "incoming" << true << true << false
                                                    << "Recusar chamada" << false << "mute" << "Espera";
        QTest::newRow("ringing out") << "ringing" << "outgoing" << false << true << false << "Desligar" << false << "mute"
                                     << "Espera";
        QTest::newRow("dialing") << "dialing" << "outgoing" << false << true << false << "Desligar" << false << "mute"
                                 << "Espera";
        // Once connected, all four tiles work. Before that, as in the rows above with a control
        // row, mute is the one that does.
        QTest::newRow("active") << "active" << "outgoing" << false << true << false << "Desligar" << false
                                << "mute hold keypad transfer" << "Espera";
        // Differs from the active row in the hold tile alone, whose title now offers to resume.
        QTest::newRow("held") << "held" << "outgoing" << false << true << false << "Desligar" << false
                              << "mute hold keypad transfer" << "Retomar";
    }
    void states()
    {
        QFETCH(QString, state);
        QFETCH(QString, direction);
        QFETCH(bool, answerRequested);
        QFETCH(bool, controls);
        QFETCH(bool, answer);
        QFETCH(QString, endLabel);
        QFETCH(bool, narrowWithNotes);
        QFETCH(QString, enabledTiles);
        QFETCH(QString, holdTitle);
        signIn();
        // A failed context, so that the notes button shows.
        service->on("GET", contextPath, ServiceDouble::Reply::json(503, QJsonObject{}));
        NativeCall call = makeCall("c1", state, direction, "912345678");
        call.answerRequested = answerRequested;
        // A held call is made here as one held on this side, so the flag goes along with the
        // state.
        call.locallyHeld = state == "held";
        rig->showCalls({call});
        present();

        QCOMPARE(ui->isShown("callControls"), controls);
        QCOMPARE(ui->isShown("callAnswer"), answer);
        QVERIFY(ui->isShown("callEnd"));
        QCOMPARE(text("callEnd"), endLabel);
        QVERIFY(!ui->isShown("macCompleteTransfer"));
        QVERIFY(!ui->isShown("macCancelTransfer"));
        if (controls) {
            // Split into whole names, and all four tiles are compared, so a tile that is enabled
            // when it should not be fails just like one that is wrongly disabled. With "mute",
            // hold, keypad and transfer must all be off.
            const QStringList on = enabledTiles.split(' ');
            for (const char *tile : {"mute", "hold", "keypad", "transfer"})
                QVERIFY2(enabled(QString(tile) + "Tile") == on.contains(tile), tile);
            QCOMPARE(text("holdTile"), holdTitle);
        }
        // A connected call, active or held, shows its running time; ringing, dialing and incoming
        // ones do not.
        QCOMPARE(ui->isShown("callDuration"), state == "active" || state == "held");
        QVERIFY(ui->isShown("callSimulation"));

        // The notes button depends on the failed context reply, which arrives after the screen has
        // loaded, hence a wait instead of a direct check.
        QVERIFY(ui->waitForItem(QStringLiteral("macCallNotes")));
        QCOMPARE(description("macCallNotes"), QStringLiteral("Fechadas"));
        QVERIFY(ui->isShown("callMainColumn"));
        QVERIFY(!ui->isShown("callSidePanel"));
        QVERIFY(press(QStringLiteral("macCallNotes")));
        // Waiting for the new label lets the toggle take effect first; the layout checks that
        // follow are then read without waiting.
        QVERIFY(ui->waitFor([&] { return text("macCallNotes") == QStringLiteral("Fechar notas"); }));
        QCOMPARE(description("macCallNotes"), QStringLiteral("Abertas"));
        // For the plain incoming row this expects the narrow column and neither main column, side
        // panel nor divider; for every other row exactly the reverse.
        QCOMPARE(ui->isShown("callMainColumn"), !narrowWithNotes);
        QCOMPARE(ui->isShown("callNarrowColumn"), narrowWithNotes);
        QCOMPARE(ui->isShown("callSidePanel"), !narrowWithNotes);
        QCOMPARE(ui->isShown("callPanelDivider"), !narrowWithNotes);
        // The error message shows in both layouts, so the notes themselves are not lost when the
        // narrow column takes over.
        QVERIFY(ui->isShown("notesError"));
        QVERIFY(ui->verifyNoWarnings());
    }

    // The title and the number line (its tooltip the number).
    void titles_data()
    {
        // The second line appears when the title does not already identify the number: a contact's
        // name gets one, while a directory name or the bare number does not.
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("numberLine");
        // The number line looks at the untrimmed number.
        QTest::newRow("blank") << " \n " << QString::fromUtf8("Número privado") << true;
        // Same title as the blank row, but with nothing at all to put on a second line, so the
        // line is hidden.
        QTest::newRow("empty") << "" << QString::fromUtf8("Número privado") << false;
        QTest::newRow("extension") << "300" << "Rui Costa" << false;
        // The contact is stored as +351912345678 and the call carries 912345678, so this row
        // passes only if the lookup matches across the country prefix.
        QTest::newRow("contact") << "912345678" << "Maria Sousa" << true;
        QTest::newRow("unknown") << "934000000" << "934000000" << false;
    }
    void titles()
    {
        QFETCH(QString, number);
        QFETCH(QString, title);
        QFETCH(bool, numberLine);
        signIn();
        // Directory and contacts are placed straight into the store, before the call is shown, so
        // the title can be checked right after loading without waiting for a request.
        AppStoreProbe::setDirectory(*rig->store, {rui()});
        AppStoreProbe::setContacts(*rig->store, {api::PersonalContact::fromJson(QJsonObject{
                                                    {"id", 1}, {"name", "Maria Sousa"}, {"number", "+351912345678"},
                                                    {"favorite", false}})});
        rig->showCalls({makeCall("c1", "active", "incoming", number)});
        present();
        QCOMPARE(text("callerName"), title);
        QCOMPARE(ui->isShown("callerNumber"), numberLine);
        if (numberLine) {
            // The number is shown as it came, untrimmed: the blank row expects its spaces and line
            // break back, in the text and in the tooltip alike.
            QCOMPARE(text("callerNumber"), number);
            QCOMPARE(toolTip("callerNumber"), number);
        }
        QVERIFY(ui->verifyNoWarnings());
    }

    // Every control's command, as the driver receives it.
    void commands()
    {
        signIn();
        rig->showCalls({makeCall("c1", "active", "outgoing", "934000000")});
        present();
        // A press returns before the command has reached the driver, so its log is polled.
        // contains() on a string list matches a whole line: "mute c1 on" is not satisfied by a
        // longer entry.
        const auto logged = [&](const QString &line) { return ui->waitFor([&] { return rig->driver->log.contains(line); }); };

        QVERIFY(press(QStringLiteral("muteTile")));
        QVERIFY(logged("mute c1 on"));
        // The new title shows that the muted state has come back to the screen. Without this wait
        // the next press could still act on the old state and send "on" again.
        QVERIFY(ui->waitFor([&] { return text("muteTile") == QStringLiteral("Ativar som"); }));
        QCOMPARE(description("muteTile"), QStringLiteral("Ativo"));
        QVERIFY(press(QStringLiteral("muteTile")));
        QVERIFY(logged("mute c1 off"));

        QVERIFY(press(QStringLiteral("holdTile")));
        QVERIFY(logged("hold c1 on"));
        // Waits for the tile to be enabled as well as renamed, because a press on a tile that is
        // still disabled would send no command.
        QVERIFY(ui->waitFor([&] { return text("holdTile") == QStringLiteral("Retomar") && enabled("holdTile"); }));
        QVERIFY(press(QStringLiteral("holdTile")));
        QVERIFY(logged("hold c1 off"));
        QVERIFY(ui->waitFor([&] { return text("holdTile") == QStringLiteral("Espera") && enabled("holdTile"); }));

        QVERIFY(press(QStringLiteral("keypadTile")));
        QVERIFY(ui->waitForItem(QStringLiteral("key5")));
        QVERIFY(press(QStringLiteral("key5")));
        QVERIFY(logged("dtmf c1 5"));

        // A second end while the first runs sends nothing.
        rig->driver->holdBack.insert("end c1");
        // The held-back command is logged but does not finish until release(), which keeps the
        // call in its ending state for the checks in between.
        QVERIFY(press(QStringLiteral("callEnd")));
        QVERIFY(ui->waitFor([&] { return !enabled("callEnd"); }));
        QVERIFY(!enabled("muteTile"));
        // Emits the signal directly, since a real click would not get through a disabled button.
        // This way the handler's own refusal of a second end is tested, not just the disabled
        // look.
        QMetaObject::invokeMethod(ui->item("callEnd"), "clicked");
        // Nothing should happen here, so there is no condition to wait for; the pause gives an
        // unwanted second command time to reach the log.
        ui->settle(100);
        QCOMPARE(rig->driver->log.count("end c1"), 1);
        QVERIFY(rig->driver->release("end c1"));
        QVERIFY(ui->waitFor([&] { return !ui->isShown("callContent"); }));
        // Counted again after the release, in case the second end had merely been queued behind
        // the first.
        QCOMPARE(rig->driver->log.count("end c1"), 1);
        QVERIFY(ui->verifyNoWarnings());
    }

    // An unanswered incoming call: "Atender chamada" answers, "Recusar chamada" ends it.
    void answerAndDecline()
    {
        signIn();
        // With two unanswered calls the screen shows c2, the later one in the list, as the logged
        // "answer c2" confirms.
        rig->showCalls({makeCall("c1", "incoming", "incoming", "934000000"),
                        makeCall("c2", "incoming", "incoming", "934000001")});
        present();
        QVERIFY(press(QStringLiteral("callAnswer")));
        QVERIFY(ui->waitFor([&] { return rig->driver->log.contains("answer c2"); }));
        QVERIFY(ui->waitFor([&] { return ui->isShown("callControls") && text("callEnd") == QStringLiteral("Desligar"); }));
        // Drops the answered call, so c1 becomes the shown one. It is still unanswered, and the
        // end button must go back from hanging up to declining.
        rig->showCalls({makeCall("c1", "incoming", "incoming", "934000000")});
        QVERIFY(ui->waitFor([&] { return text("callEnd") == QStringLiteral("Recusar chamada"); }));
        QVERIFY(press(QStringLiteral("callEnd")));
        QVERIFY(ui->waitFor([&] { return rig->driver->log.contains("end c1"); }));
        QVERIFY(ui->verifyNoWarnings());
    }

    // Keys 1, 2, # show "12#" in the tile and its tooltip; the digits stay after the panel
    // closes and when the shown call changes.
    void keypadDigits()
    {
        // Covers where the digits are kept: on the screen as a whole, not in the keypad panel or
        // per call, which is why they outlive both.
        signIn();
        rig->showCalls({makeCall("c1", "active", "outgoing", "934000000")});
        present();
        QVERIFY(ui->isShown("keypadTile"));
        QCOMPARE(toolTip("keypadTile"), QStringLiteral("Teclado"));
        QVERIFY(!ui->isShown("keypadTileDetail"));
        QVERIFY(press(QStringLiteral("keypadTile")));
        QVERIFY(ui->waitForItem(QStringLiteral("key1")));
        QCOMPARE(description("keypadTile"), QStringLiteral("Ativo"));
        for (const char *key : {"key1", "key2", "key#"}) {
            // The log length is taken before the press, so the wait sees this key's own line and
            // not the previous one.
            const qsizetype before = rig->driver->log.size();
            QVERIFY(press(QString::fromLatin1(key)));
            // Waits until the phone is idle as well: a key pressed while it is busy adds nothing,
            // as keyWhileBusy() shows, and "12#" would come out short.
            QVERIFY(ui->waitFor([&] { return rig->driver->log.size() > before && !rig->phone->busy(); }));
        }
        QVERIFY(ui->waitFor([&] { return view("dtmf") == QStringLiteral("12#"); }));
        QCOMPARE(rig->driver->log.filter("dtmf"), (QStringList{"dtmf c1 1", "dtmf c1 2", "dtmf c1 #"}));
        QVERIFY(ui->isShown("keypadTileDetail"));
        QCOMPARE(text("keypadTileDetail"), QStringLiteral("12#"));
        QCOMPARE(toolTip("keypadTile"), QString::fromUtf8("Dígitos enviados: 12#"));
        // With the panel open and no digits the description was "Ativo"; once there are digits,
        // they take its place.
        QCOMPARE(description("keypadTile"), QStringLiteral("12#"));

        QVERIFY(press(QStringLiteral("keypadTile")));
        QVERIFY(ui->waitFor([&] { return !ui->isShown("keypadPanel"); }));
        QCOMPARE(text("keypadTileDetail"), QStringLiteral("12#"));
        // A different id replaces the call. The wait on callId makes sure the screen has moved to
        // c2 before the digits are checked again.
        rig->showCalls({makeCall("c2", "active", "outgoing", "934000001")});
        QVERIFY(ui->waitFor([&] { return ui->root()->property("callId") == QStringLiteral("c2"); }));
        QCOMPARE(text("keypadTileDetail"), QStringLiteral("12#"));
        QVERIFY(ui->verifyNoWarnings());
    }

    // A key whose send meets a busy phone adds nothing: two keys in one turn, the first held.
    // While the phone is busy the keypad is disabled.
    void keyWhileBusy()
    {
        signIn();
        rig->showCalls({makeCall("c1", "active", "outgoing", "934000000")});
        present();
        QVERIFY(press(QStringLiteral("keypadTile")));
        QVERIFY(ui->waitForItem(QStringLiteral("key1")));
        // Keeps the first tone unfinished, and with it the phone busy, until the release further
        // down.
        rig->driver->holdBack.insert("dtmf c1 1");
        // Both keys are called directly, with no event loop turn between them, so the second
        // arrives before the keypad has had a chance to become disabled. Presses through the
        // window would be stopped by that.
        QVERIFY(QMetaObject::invokeMethod(ui->root(), "pressKey", Q_ARG(QString, QStringLiteral("1"))));
        QVERIFY(QMetaObject::invokeMethod(ui->root(), "pressKey", Q_ARG(QString, QStringLiteral("2"))));
        QVERIFY(ui->waitFor([&] { return rig->phone->busy(); }));
        QVERIFY(!enabled("callKeypad"));
        QVERIFY(!enabled("keypadTile"));
        QVERIFY(ui->isShown("callPreparing"));
        // Leaves time for the second key to reach the driver, if it were going to, while the phone
        // is still busy.
        ui->settle(100);
        QVERIFY(rig->driver->release("dtmf c1 1"));
        QVERIFY(ui->waitFor([&] { return !rig->phone->busy(); }));
        QVERIFY(ui->waitFor([&] { return view("dtmf") == QStringLiteral("1"); }));
        // A second pause after the phone is free again: a key that had been queued rather than
        // dropped would turn "1" into "12" now.
        ui->settle(100);
        QCOMPARE(view("dtmf"), QStringLiteral("1"));
        QCOMPARE(rig->driver->log.filter("dtmf"), QStringList{"dtmf c1 1"});
        QVERIFY(enabled("callKeypad"));
        QVERIFY(!ui->isShown("callPreparing"));
        QVERIFY(ui->verifyNoWarnings());
    }

    // The consultation: its banners, the two buttons, and both disabled once submitted.
    void consultation()
    {
        activeCallWithRuiToTransferTo();
        QVERIFY(enabled("transferTile"));
        // Blocks until the coroutine is done while the event loop keeps running, so the
        // consultation exists when the next line looks at it.
        QCoro::waitFor(rig->phone->startConsultation(QStringLiteral("300")));
        QVERIFY(rig->phone->consultation());
        QVERIFY(ui->waitFor([&] { return ui->isShown("consultationBlock"); }));
        QCOMPARE(text("consultationBanner"), QStringLiteral("Chamada original em espera"));
        // With a consultation under way, a further transfer cannot be started from the tile.
        QVERIFY(!enabled("transferTile"));
        QVERIFY(ui->isShown("macCompleteTransfer"));
        QVERIFY(!enabled("macCompleteTransfer"));  // the consultation still dials
        QCOMPARE(text("macCancelTransfer"), QStringLiteral("Retomar chamada"));
        QCOMPARE(toolTip("macCancelTransfer"), QStringLiteral("Cancelar a consulta e retomar a chamada original"));
        // Completing has to wait for the other side to answer, but going back to the original call
        // is possible from the start.
        QVERIFY(enabled("macCancelTransfer"));
        QVERIFY(!ui->isShown("callPreparing"));

        // The consultation call answers: the transfer may complete.
        rig->driver->find("n1")->state = QStringLiteral("active");
        // Editing the driver's call is not enough: the phone takes up the new state when it reads
        // the calls again. The same pair of steps, change then refresh, recurs below.
        rig->phone->refresh();
        QVERIFY(ui->waitFor([&] { return enabled("macCompleteTransfer"); }));
        // The screen follows the consultation call n1, not the original c1 on hold.
        QCOMPARE(ui->root()->property("callId").toString(), QStringLiteral("n1"));

        // The consultation call goes, then the original.
        NativeCall consultationCall = *rig->driver->find("n1");
        // The copy taken above lets the same call be put back later, once this removal has been
        // checked.
        rig->driver->remove("n1");
        rig->phone->refresh();
        // Losing one of the two calls does not end the consultation; the user still has to decide,
        // so the block stays and only its banner changes.
        QVERIFY(rig->phone->consultation());
        {
            QVERIFY(ui->waitFor([&] {
                return text("consultationBanner") == QString::fromUtf8("A consulta terminou. A chamada original está em espera.");
            }));
        }
        // Back to both calls, the original then gone.
        rig->driver->callList.append(consultationCall);
        // Back to two live calls, so that the next step removes the original alone and is not a
        // case of both having gone.
        rig->phone->refresh();
        QVERIFY(rig->phone->consultation());
        {
            rig->driver->remove("c1");
            rig->phone->refresh();
            QVERIFY(ui->waitFor([&] { return text("consultationBanner") == QStringLiteral("A chamada original terminou."); }));
            // With no original call left to resume, the same button now ends the consultation, and
            // its label and tooltip change with it.
            QCOMPARE(text("macCancelTransfer"), QStringLiteral("Terminar consulta"));
            QCOMPARE(toolTip("macCancelTransfer"), QStringLiteral("Terminar a consulta"));
        }
        QVERIFY(ui->verifyNoWarnings());
    }

    // "Concluir transferência" sends the transfer; once submitted both buttons are disabled and
    // the block says it is confirming.
    void submittedTransfer()
    {
        activeCallWithRuiToTransferTo();
        QCoro::waitFor(rig->phone->startConsultation(QStringLiteral("300")));
        QVERIFY(rig->phone->consultation());
        rig->driver->find("n1")->state = QStringLiteral("active");
        // The transfer can be completed only after the consultation call is active, so this step
        // has to come before the press.
        rig->phone->refresh();
        QVERIFY(ui->waitFor([&] { return enabled("macCompleteTransfer"); }));
        QVERIFY(!ui->isShown("transferConfirming"));
        QVERIFY(press(QStringLiteral("macCompleteTransfer")));
        // The line names the original call, the consultation call and the target extension, in
        // that order. On failure the message shows the whole log and the phone's error, if it has
        // one.
        QVERIFY2(ui->waitFor([&] { return rig->driver->log.contains("transfer c1 n1 300"); }),
                 qPrintable(rig->driver->log.join(", ") + " / " + rig->phone->error().value_or("")));
        QVERIFY(ui->waitFor([&] { return ui->isShown("transferConfirming"); }));
        QVERIFY(!enabled("macCompleteTransfer"));
        // Cancelling is shut off too: the transfer has been handed over, and ending a call now
        // would cut across it.
        QVERIFY(!enabled("macCancelTransfer"));
        QVERIFY(ui->verifyNoWarnings());
    }

    // "Retomar chamada" ends the consultation call and resumes the original.
    void cancelConsultation()
    {
        // The consultation call n1 is left dialing on purpose: cancelling must work without the
        // other side having answered.
        activeCallWithRuiToTransferTo();
        QCoro::waitFor(rig->phone->startConsultation(QStringLiteral("300")));
        QVERIFY(ui->waitFor([&] { return enabled("macCancelTransfer"); }));
        QVERIFY(press(QStringLiteral("macCancelTransfer")));
        QVERIFY(ui->waitFor([&] { return rig->driver->log.contains("end n1"); }));
        QVERIFY(ui->waitFor([&] { return !ui->isShown("consultationBlock"); }));
        QVERIFY(ui->verifyNoWarnings());
    }

    // The transfer tile presents the directory sheet; closing it ends the store's directory.
    void transferSheet()
    {
        signIn();
        rig->showCalls({makeCall("c1", "active", "incoming", "934000000")});
        present();
        QVERIFY(press(QStringLiteral("transferTile")));
        QVERIFY(ui->waitForItem(QStringLiteral("internalTransferDirectory")));
        // The sheet itself causes the directory request; the test has not asked for one before.
        QVERIFY(ui->waitFor([&] { return !service->requests("GET", "/api/directory").isEmpty(); }));
        QVERIFY(press(QStringLiteral("transferClose")));
        // Waits for the item to be gone from the tree, not just hidden, so the second opening
        // below has to build a new sheet.
        QVERIFY(ui->waitFor([&] { return !ui->item(QStringLiteral("internalTransferDirectory")); }));
        QCOMPARE(ui->root()->property("transferSheet").toBool(), false);
        QVERIFY(!rig->store->transferLoading());
        // Escape dismisses it too, and it opens again.
        QVERIFY(press(QStringLiteral("transferTile")));
        QVERIFY(ui->waitForItem(QStringLiteral("internalTransferDirectory")));
        ui->key(Qt::Key_Escape);
        QVERIFY(ui->waitFor([&] { return !ui->root()->property("transferSheet").toBool(); }));
        QVERIFY(ui->waitFor([&] { return !ui->item(QStringLiteral("internalTransferDirectory")); }));
        QVERIFY(ui->verifyNoWarnings());
    }

    // Leaving the screen while the sheet is presented ends the store's directory too.
    void leavingWithTheSheetOpen()
    {
        signIn();
        // Replaces the default reply from init() with one 1.5 seconds late, which keeps the
        // directory loading while the screen is taken down.
        service->on("GET", "/api/directory",
                    ServiceDouble::Reply::json(200, QJsonObject{{"users", QJsonArray{}}}).after(1500ms));
        rig->showCalls({makeCall("c1", "active", "incoming", "934000000")});
        present();
        QVERIFY(press(QStringLiteral("transferTile")));
        QVERIFY(ui->waitForItem(QStringLiteral("internalTransferDirectory")));
        // Without this wait the screen could be unloaded before the load had begun, and the last
        // check would pass without proving anything.
        QVERIFY(ui->waitFor([&] { return rig->store->transferLoading(); }));
        QVERIFY(ui->verifyNoWarnings());
        ui->unload();
        // Checked at once, with no waiting: unloading itself must end the load. A wait could let
        // the late reply end it instead.
        QVERIFY(!rig->store->transferLoading());
    }

    // The panels exclude each other.
    void panelsExcludeEachOther()
    {
        signIn();
        // A failing context is the shortest way to a notes button, which this test needs next to
        // the keypad tile.
        service->on("GET", contextPath, ServiceDouble::Reply::json(503, QJsonObject{}));
        rig->showCalls({makeCall("c1", "active", "incoming", "934000000")});
        present();
        QVERIFY(ui->waitForItem(QStringLiteral("macCallNotes")));
        QVERIFY(press(QStringLiteral("keypadTile")));
        QVERIFY(ui->waitFor([&] { return ui->isShown("keypadPanel"); }));
        QVERIFY(!ui->isShown("notesPanel"));
        QVERIFY(press(QStringLiteral("macCallNotes")));
        QVERIFY(ui->waitFor([&] { return ui->isShown("notesPanel"); }));
        QVERIFY(!ui->isShown("keypadPanel"));
        // The screen's own flag is checked besides the panel, since a flag left on would bring the
        // keypad back as soon as the notes close.
        QCOMPARE(ui->root()->property("keypad").toBool(), false);
        QVERIFY(press(QStringLiteral("keypadTile")));
        QVERIFY(ui->waitFor([&] { return ui->isShown("keypadPanel"); }));
        QCOMPARE(ui->root()->property("notesExpanded").toBool(), false);
        QCOMPARE(text("macCallNotes"), QStringLiteral("Notas"));
        // Closing a panel touches nothing else.
        QVERIFY(press(QStringLiteral("keypadTile")));
        // The whole side panel goes: closing the keypad does not bring back the notes that it
        // replaced.
        QVERIFY(ui->waitFor([&] { return !ui->isShown("callSidePanel"); }));
        QCOMPARE(ui->root()->property("notesExpanded").toBool(), false);
        QVERIFY(ui->verifyNoWarnings());
    }

    // A failed context: "Notas" with the message and "Tentar novamente", which asks the service
    // again; the answer then shows the card.
    void failedContextRetry()
    {
        signIn();
        // The single failure is used up by the load at start; the lasting reply set next answers
        // the retry.
        service->once("GET", contextPath, ServiceDouble::Reply::json(503, QJsonObject{}));
        service->on("GET", contextPath,
                    ServiceDouble::Reply::json(200, contextBody("934000000", {{"description", "Cliente desde 2019."}})));
        rig->showCalls({makeCall("c1", "active", "incoming", "934000000")});
        present();
        QVERIFY(ui->waitForItem(QStringLiteral("macCallNotes")));
        // Read without waiting, because the notes button appears as a result of the failed reply
        // and so comes after the request.
        QCOMPARE(contextRequests().size(), 1);
        QVERIFY(contextRequests().first().target.contains("number=934000000"));
        QVERIFY(contextRequests().first().target.contains("tenantId=acme"));
        QVERIFY(press(QStringLiteral("macCallNotes")));
        QVERIFY(ui->waitForItem(QStringLiteral("notesError")));
        QCOMPARE(text("notesError"), QString::fromUtf8("Não foi possível carregar o contexto deste número."));
        QVERIFY(press(QStringLiteral("notesRetry")));
        // Exactly two: the first load and this retry. A screen that retried on its own would have
        // gone past this count.
        QVERIFY2(ui->waitFor([&] { return contextRequests().size() == 2; }), qPrintable(QString::number(contextRequests().size())));
        QVERIFY(ui->waitForItem(QStringLiteral("callerContext")));
        QVERIFY(!ui->isShown("notesError"));
        // The notes button must outlast the error, as the context now has a description to show.
        QVERIFY(ui->isShown("macCallNotes"));
        QVERIFY(ui->verifyNoWarnings());
    }

    // A profile with only a status gives neither a card nor a notes button; notes or a
    // description do.
    void contextAvailability_data()
    {
        // The notes button stands for something readable: a status does not count, and neither
        // does a description that is present but empty.
        QTest::addColumn<QJsonObject>("profile");
        QTest::addColumn<QJsonArray>("notes");
        QTest::addColumn<bool>("notesButton");
        QTest::newRow("status only") << QJsonObject{{"status", "ready"}} << QJsonArray{} << false;
        QTest::newRow("empty description") << QJsonObject{{"description", ""}, {"status", "ready"}} << QJsonArray{} << false;
        QTest::newRow("description") << QJsonObject{{"description", "Cliente."}} << QJsonArray{} << true;
        // The empty profile makes contextBody() leave the key out, so this row also covers an
        // answer with notes and no profile.
        QTest::newRow("a note") << QJsonObject{} << QJsonArray{QJsonObject{{"id", 1}, {"note", "Ligou ontem."}}} << true;
    }
    void contextAvailability()
    {
        QFETCH(QJsonObject, profile);
        QFETCH(QJsonArray, notes);
        QFETCH(bool, notesButton);
        signIn();
        service->on("GET", contextPath, ServiceDouble::Reply::json(200, contextBody("934000000", profile, notes)));
        rig->showCalls({makeCall("c1", "active", "incoming", "934000000")});
        present();
        // Waits until the answer is filed in the store under the call's id. A hidden button
        // checked earlier might just mean that the answer had not arrived.
        QVERIFY(ui->waitFor([&] { return rig->store->callContexts().count("c1") == 1; }));
        // Gives the bindings time to react, which matters most for the rows that expect no button.
        ui->settle(50);
        QCOMPARE(ui->isShown("macCallNotes"), notesButton);
        if (notesButton) {
            QVERIFY(press(QStringLiteral("macCallNotes")));
            QVERIFY(ui->waitForItem(QStringLiteral("callerContext")));
        }
        QVERIFY(ui->verifyNoWarnings());
    }

    // The load follows the shown call: another call loads its own context; the same call again
    // does not load twice.
    void contextPerCall()
    {
        signIn();
        rig->showCalls({makeCall("c1", "active", "incoming", "934000000")});
        present();
        QVERIFY(ui->waitFor([&] { return contextRequests().size() == 1; }));
        // The same id in another state: the context belongs to the call, so going on hold must not
        // ask for it again.
        rig->showCalls({makeCall("c1", "held", "incoming", "934000000")});
        rig->showCalls({makeCall("c2", "active", "incoming", "934000001")});
        QVERIFY(ui->waitFor([&] { return contextRequests().size() == 2; }));
        QVERIFY(contextRequests().last().target.contains("number=934000001"));
        // The wait above ends as soon as the second request is in; the pause lets a surplus third
        // one show itself before the count is checked.
        ui->settle(100);
        QCOMPARE(contextRequests().size(), 2);
        QVERIFY(ui->verifyNoWarnings());
    }

    // A load in flight is cancelled when another call is shown or the screen goes: its answer,
    // arriving later, files nothing (the first call stays listed, so only the cancel stops it).
    void contextLoadCancelled_data()
    {
        // Two ways of abandoning a load, with the same outcome expected from both.
        QTest::addColumn<bool>("leave");
        QTest::newRow("another call shown") << false;
        QTest::newRow("screen left") << true;
    }
    void contextLoadCancelled()
    {
        QFETCH(bool, leave);
        signIn();
        // The delay keeps the answer on its way while the test moves on. The final wait of 1500 ms
        // is longer than these 800 ms, so the answer would have been filed by then if nothing had
        // stopped it.
        service->on("GET", contextPath,
                    ServiceDouble::Reply::json(200, contextBody("934000000", {{"description", "Cliente."}})).after(800ms));
        rig->showCalls({makeCall("c1", "active", "incoming", "934000000")});
        present();
        // The request must have reached the service first; otherwise the test would cover a load
        // that was not yet under way.
        QVERIFY(ui->waitFor([&] { return contextRequests().size() == 1; }));
        NativeCall held = makeCall("c1", "held", "incoming", "934000000");
        held.locallyHeld = true;
        if (leave)
            ui->unload();
        else
            rig->showCalls({held, makeCall("c2", "active", "incoming", "934000001")});
        // Past the first answer: nothing filed for c1.
        QTest::qWait(1500);
        // Confirms the premise: c1 is still among the phone's calls, so the missing context cannot
        // be put down to the call having ended.
        QVERIFY(rig->phone->hasCall(QStringLiteral("c1")));
        QCOMPARE(rig->store->callContexts().count("c1"), size_t(0));
        // Cancelling is not a failure either, so no error may be filed for c1.
        QVERIFY(rig->store->callContextErrors().isEmpty() || !rig->store->callContextErrors().contains("c1"));
    }

    // In the light scheme the screen keeps the dark roles, and so do the pieces it shows: the
    // selectors (and their menu), the caller card, the keypad and the transfer sheet.
    void alwaysDarkInTheLightScheme()
    {
        signIn();
        // Applied before the screen is loaded, so everything is created under the light scheme and
        // a dark colour cannot be left over from an earlier one.
        velmora::ui::applyColorScheme(false);
        // The note has an author and a time, so that the card shows its note and author lines and
        // their colours can be checked.
        const QJsonArray notes{QJsonObject{{"id", 1}, {"note", "Ligou ontem."}, {"createdAtIso", "2026-12-31T10:00:00Z"},
                                           {"author", QJsonObject{{"id", 7}, {"name", "Ana"}}}}};
        service->on("GET", contextPath, ServiceDouble::Reply::json(200, contextBody("934000000", {{"description", "Cliente."}}, notes)));
        rig->showCalls({makeCall("c1", "active", "incoming", "934000000")});
        present();
        // Makes sure the light scheme really is in force; verifyDark() depends on the two sets of
        // roles differing.
        QCOMPARE(test::qmlValue(ui->root(), "Theme.dark").toBool(), false);
        QVERIFY(ui->waitForItem(QStringLiteral("macCallNotes")));
        QVERIFY(press(QStringLiteral("macCallNotes")));
        QVERIFY2(ui->waitForItem(QStringLiteral("callerContext")), qPrintable(ui->warnings().join("\n")));
        verifyDark({{"activeCallView", "color", "windowBackground"},
                    {"macAudioInput", "background.color", "cardBackground"},
                    {"macAudioInput", "background.border.color", "hairline"},
                    {"titleLine", "color", "secondaryText"},
                    {"currentLine", "color", "audioNameColor"},
                    {"audioStatus", "color", "secondaryText"},
                    {"callerContext", "color", "cardBackground"},
                    {"callerContextNote", "color", "text"},
                    {"callerContextAuthor", "color", "secondaryText"},
                    {"callerContextDivider", "color", "hairline"}});
        QQuickItem *input = ui->item(QStringLiteral("macAudioInput"));
        // The selector is compared with the call content around it, and its menu in turn with the
        // selector, which follows the palette down step by step. The menu matters because a popup
        // is not an ordinary child of the item that opens it.
        verifyDarkPalette(input, QStringLiteral("macAudioInput"), ui->item(QStringLiteral("callContent")));
        verifyDarkPalette(input->findChild<QObject *>(QStringLiteral("menu")), QStringLiteral("menu"), input);
        QVERIFY(press(QStringLiteral("keypadTile")));
        QVERIFY(ui->waitFor([&] { return ui->isShown("key1"); }));
        // The keys can be checked only now, after the keypad has taken the place of the notes
        // panel.
        verifyDark({{"key1", "contentItem.color", "keyForeground"}, {"key1", "background.color", "keyFill"}});

        QVERIFY(press(QStringLiteral("transferTile")));
        QVERIFY(ui->waitForItem(QStringLiteral("internalTransferDirectory")));
        // Comes from the empty directory scripted in init(); the row for its colour below needs
        // the item to exist.
        QVERIFY(ui->waitForItem(QStringLiteral("transferEmpty")));
        verifyDark({{"transferTitle", "color", "text"},
                    {"transferIntro", "color", "secondaryText"},
                    {"transferEmpty", "color", "secondaryText"},
                    {"transferPage", "background.color", "windowBackground"}});
        // No reference this time: the sheet and its search field must carry the application's dark
        // palette itself.
        verifyDarkPalette(ui->find(QStringLiteral("transferSheet")), QStringLiteral("transferSheet"));
        verifyDarkPalette(ui->find(QStringLiteral("transferSearch")), QStringLiteral("transferSearch"));
        QVERIFY(ui->verifyNoWarnings());
    }

    // Connected 75 min 3 s before the phone's clock: "75:03"; the clock only runs while the
    // call is active or held.
    void runningTime()
    {
        signIn();
        // Starts unconnected, to show that neither the time nor its timer runs before the call is
        // answered.
        rig->showCalls({makeCall("c1", "ringing", "outgoing", "934000000")});
        present();
        QVERIFY(!ui->isShown("callDuration"));
        QCOMPARE(ui->find("inCallTimer")->property("running").toBool(), false);
        rig->showCalls({makeCall("c1", "active", "outgoing", "934000000")});
        QVERIFY(ui->waitFor([&] { return ui->isShown("callDuration"); }));
        // Nothing has moved the rig's clock since the call became active, so the time stays at
        // zero however long the test itself takes. The 3 second limit leaves room for the timer to
        // tick.
        QVERIFY(ui->waitFor([&] { return text("callDuration") == QStringLiteral("00:00"); }, 3000));
        QCOMPARE(ui->find("inCallTimer")->property("running").toBool(), true);
        *rig->clock = rig->clock->addSecs(75 * 60 + 3);
        // 75 * 60 + 3 is 4503 seconds: 75 whole minutes and 3 seconds left over. The minutes run
        // on past 59 instead of turning into hours, so "1:15:03" would be wrong. The text changes
        // at the next tick of the timer.
        QVERIFY(ui->waitFor([&] { return text("callDuration") == QStringLiteral("75:03"); }, 3000));
        QVERIFY(ui->verifyNoWarnings());
    }
};

// Written out instead of using QTEST_MAIN, because the private network has to be entered before
// anything else starts.
int main(int argc, char **argv)
{
    QString reason;
    // Comes before the application object: a change of network namespace applies to the calling
    // thread and to threads started from it later, so Qt's own threads are covered too.
    if (!velmora::test::enterPrivateNetwork(&reason)) {
        std::fprintf(stderr, "FAIL: cannot enter a private network namespace: %s\n", qPrintable(reason));
        // Ends as a failure rather than a skip, so the tests do not run on the machine's real
        // network.
        return 1;
    }
    QGuiApplication app(argc, argv);
    // Created after the application and so destroyed before it: any window or QML object the
    // fixture still holds goes while the application exists.
    TstUiActiveCall tc;
    // Tells QtTest where this source file lies, as QTEST_MAIN would otherwise have done.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_ui_active_call.moc"
