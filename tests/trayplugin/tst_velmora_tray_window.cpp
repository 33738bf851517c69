// The tray plug-in and the main window under Xvfb: a real QQuickWindow as main window, the
// plug-in loaded as the application's loader loads it, a fake status-notifier watcher on the
// test's private session bus. The same program, started with "--child", is a small application
// of its own for the login launch and for a desktop without a tray (a bus without a watcher).
#include "../desktop/mac_tray_rig.h"

#include "desktop/mac_tray.h"
#include "desktop/velmora_tray_startup.h"
#include "platform/notification_center.h"
#include "support/child_process.h"
#include "support/private_network.h"
#include "support/status_notifier_watcher.h"
#include "support/temp_env.h"
#include "support/xvfb_server.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QQuickWindow>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWindow>
#include <QtTest>

#include <cstdio>
#include <memory>

using namespace velmora;
using phone::NativeCall;

namespace {

// The two directions of the contract: this one goes to the plug-in, the next comes back from it
// when a panel button is pressed.
const QString stateName = QStringLiteral("VelmoraTrayState");
const QString actionName = QStringLiteral("VelmoraTrayAction");
constexpr int waitMs = 10000;

// A state is a ringing one because it carries `incoming`, the call's id. `inCall` stays false
// until the call is answered.
QVariantMap ringing(const QString &id, const QString &caller)
{
    return {{QStringLiteral("status"), QStringLiteral("Chamada recebida")},
            {QStringLiteral("symbol"), QStringLiteral("phone.arrow.down.left.fill")},
            {QStringLiteral("inCall"), false},
            {QStringLiteral("incoming"), id},
            {QStringLiteral("caller"), caller}};
}

// Has no `incoming`, so posting it ends the ringing; the tests use it to clean up after
// themselves.
QVariantMap idle()
{
    return {{QStringLiteral("status"), QString::fromUtf8("Disponível")},
            {QStringLiteral("symbol"), QStringLiteral("phone")},
            {QStringLiteral("inCall"), false}};
}

// The tests read the plug-in's properties right after this, without a wait, so they count on
// observers having run when post() returns.
void postState(const QVariantMap &info)
{
    NotificationCenter::defaultCenter().post(stateName, nullptr, info);
}

// The child's stdout is a pipe, which would be buffered. The flush lets the parent see each line,
// above all "done", while the child still runs.
void say(const QString &line)
{
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

QString yesNo(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// Counts the `closing` signals of a QQuickWindow (its event type is not public).
class ClosingCounter : public QObject {
    Q_OBJECT
public:
    // Connected by text because the event type can't be named here. A misspelt signature would
    // fail only at run time and leave the count at 0, which some checks expect.
    explicit ClosingCounter(QQuickWindow *window)
    {
        QObject::connect(window, SIGNAL(closing(QQuickCloseEvent *)), this, SLOT(count()));
    }
    // Stays 0 when the plug-in turns a close into a hide; 1 means that the window itself got the
    // close.
    int closings = 0;
public slots:
    void count() { ++closings; }
};

// Used by the test and by the child. The arguments are passed on as they are, so `--login-item`
// given to the child reaches the plug-in. The checker and the log are silenced. Gives null when
// the plug-in did not start.
QObject *startTray()
{
    desktop::VelmoraTrayStartup::Seams seams;
    seams.environment = QProcessEnvironment::systemEnvironment();
    seams.arguments = QCoreApplication::arguments();
    seams.pluginPath = qEnvironmentVariable("VELMORA_TRAY_PLUGIN");
    seams.startChecker = [] {};
    seams.writeLog = [](const QString &) {};
    return desktop::VelmoraTrayStartup::start(seams);
}

// `from` is what the panel shows as the caller: "300" goes in and theWholeContract expects "300"
// on the label.
NativeCall ringingCall(const QString &id, const QString &from)
{
    NativeCall call = phone::test::makeCall(id, QStringLiteral("incoming"));
    call.direction = QStringLiteral("incoming");
    call.from = from;
    call.to = QStringLiteral("201");
    return call;
}

// The child: a main window shown before the plug-in starts (as the program does), then the
// window after the adoption, then a close. Prints "adopted: B", "visible: B", "closing: N".
int runChild()
{
    const QStringList arguments = QCoreApplication::arguments();
    QQuickWindow window;
    window.resize(400, 300);
    ClosingCounter counter(&window);
    window.show();
    QObject *tray = startTray();
    if (!tray) {
        say(QStringLiteral("no plug-in"));
        return 2;
    }
    // Posted before the wait below lets events run, so the plug-in knows of the call when it takes
    // the window over.
    if (arguments.contains(QStringLiteral("--in-call")))
        postState({{QStringLiteral("status"), QStringLiteral("Em chamada")},
                   {QStringLiteral("symbol"), QStringLiteral("phone.fill")},
                   {QStringLiteral("inCall"), true}});
    // With `--login-item` the property starts as true and turns false once the plug-in has dealt
    // with the window. On a plain start it is false at once, and the comparison with the window
    // decides.
    const bool adopted = test::waitUntil([&] { return !tray->property("launchInTray").toBool(); }, waitMs)
                         && tray->property("main").value<QObject *>() == &window;
    say(QStringLiteral("adopted: ") + yesNo(adopted));
    say(QStringLiteral("tray: ") + yesNo(QSystemTrayIcon::isSystemTrayAvailable()));
    say(QStringLiteral("visible: ") + yesNo(window.isVisible()));
    // A login launch may have hidden the window; it is shown again so that the close acts on a
    // visible one.
    window.show();
    window.close();
    QCoreApplication::processEvents();
    say(QStringLiteral("closing: ") + QString::number(counter.closings));
    // The parent stops reading at this word, so it must come after the other lines.
    say(QStringLiteral("done"));
    return 0;
}

}  // namespace

// The tests share one plug-in, one main window and one dialog. The dialog serves to move the focus
// within the application without touching the main window. init() brings the window back, visible
// and with no call ringing, before each test and each data row. The panel is looked up anew
// through the plug-in's property, since another call replaces it.
class TestVelmoraTrayWindow : public QObject {
    Q_OBJECT

    test::StatusNotifierWatcher watcher_;
    QObject *tray_ = nullptr;
    std::unique_ptr<QWindow> dialog_;
    std::unique_ptr<QQuickWindow> window_;
    std::unique_ptr<ClosingCounter> closings_;
    // The info of each action the plug-in has posted since init().
    QList<QVariantMap> actions_;
    // Whether the main window was visible at the very moment of the last action. It tells "shown,
    // then answered" from "answered, then shown".
    bool visibleAtAction_ = false;
    NotificationCenter::Token actionObserver_{};

    // Null while no panel is up, which is how the tests wait for it to go.
    QWidget *panel() const { return qobject_cast<QWidget *>(tray_->property("panel").value<QObject *>()); }

    // Finds a child of the current panel by its object name; null without a panel or such a child.
    template<typename T>
    T *part(const char *name) const
    {
        QWidget *shown = panel();
        return shown ? shown->findChild<T *>(QLatin1String(name)) : nullptr;
    }

    // Empty when there is no panel, so a wait can poll it while one panel gives way to the next.
    QString callerText() const
    {
        QLabel *label = part<QLabel>("incomingCaller");
        return label ? label->text() : QString();
    }

    // Shows the main window, focused and not minimised, with no call ringing.
    bool showMain()
    {
        // Ends a call that an earlier, failed test may have left ringing; otherwise the panel
        // could still be up.
        postState(idle());
        window_->showNormal();
        window_->requestActivate();
        return test::waitUntil([&] {
            return window_->isExposed() && !window_->windowStates().testFlag(Qt::WindowMinimized) && !panel();
        }, waitMs);
    }

    bool hideMain()
    {
        // The plug-in catches the close and hides the window instead, so the window lives on and
        // can be shown again.
        window_->close();
        return test::waitUntil([&] { return !window_->isVisible(); }, waitMs);
    }

    // The application becomes active again when another of its windows takes the focus.
    void activate()
    {
        // Needs the main window hidden before, so that no window of the application has the focus.
        // The change to active can only be seen from an inactive state.
        QVERIFY(test::waitUntil([&] { return QGuiApplication::applicationState() != Qt::ApplicationActive; }, waitMs));
        dialog_->show();
        dialog_->requestActivate();
        QVERIFY(test::waitUntil([&] { return QGuiApplication::applicationState() == Qt::ApplicationActive; }, waitMs));
    }

    // Runs this program as a child on a bus of its own, with a watcher or without.
    QByteArray runChild(const QStringList &args, bool withWatcher)
    {
        // The first "--" ends the options of dbus-run-session. For {"--login-item"} with a watcher
        // its arguments are: -- program --child --login-item --with-watcher.
        QStringList all{QStringLiteral("--"), QCoreApplication::applicationFilePath(), QStringLiteral("--child")};
        all += args;
        if (withWatcher)
            all << QStringLiteral("--with-watcher");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Folders of its own keep the child's settings and sockets apart from this process; the
        // display is inherited.
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), test::makeTempDir(QStringLiteral("velmora-runtime")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), test::makeTempDir(QStringLiteral("velmora-child-config")));
        test::ChildProcess child;
        // The bus is a new one, so the watcher of this process is not on it. A text comes back
        // instead of output, and the caller shows it when its check fails.
        if (!child.start(QStringLiteral("dbus-run-session"), all, env))
            return "not started";
        QByteArray output;
        // Ends at "done", at the child's exit or after 30 s, and returns what was read until then.
        test::waitUntil([&] {
            output += child.readOutput();
            return output.contains("done") || !child.isRunning();
        }, 30000);
        return output;
    }

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(watcher_.start(&error), qPrintable(error));
        // A dialog that is the focus window before and as the plug-in starts.
        dialog_ = std::make_unique<QWindow>();
        dialog_->setFlags(Qt::Dialog);
        dialog_->resize(200, 100);
        dialog_->show();
        dialog_->requestActivate();
        // The dialog must hold the focus before the plug-in starts, so that the plug-in meets a
        // focus window that it must not take for the main one.
        QVERIFY(test::waitUntil([&] { return QGuiApplication::focusWindow() == dialog_.get(); }, waitMs));
        tray_ = startTray();
        QVERIFY(tray_);
        QVERIFY(test::waitUntil([&] { return !watcher_.items().isEmpty(); }, waitMs));
        QVERIFY(QSystemTrayIcon::isSystemTrayAvailable());
        // The dialog was not adopted.
        QCOMPARE(tray_->property("main").value<QObject *>(), nullptr);

        window_ = std::make_unique<QQuickWindow>();
        window_->setTitle(QStringLiteral("Velmora"));
        window_->resize(480, 360);
        closings_ = std::make_unique<ClosingCounter>(window_.get());
        window_->show();
        window_->requestActivate();
        // The plug-in has been running since before this window existed, and takes it over once it
        // appears.
        QVERIFY(test::waitUntil([&] { return tray_->property("main").value<QObject *>() == window_.get(); }, waitMs));
        dialog_->hide();
        QVERIFY(tray_->property("proxy").value<QObject *>());

        // Records the window's visibility inside the observer; read after the click it would show
        // only the final state.
        actionObserver_ = NotificationCenter::defaultCenter().addObserver(actionName, nullptr, [this](const Notification &n) {
            actions_.append(n.userInfo);
            visibleAtAction_ = window_->isVisible();
        });
    }

    void cleanupTestCase()
    {
        // The observer captures this object, so it has to go before the object does.
        NotificationCenter::defaultCenter().removeObserver(actionObserver_);
        postState(idle());
    }

    void init()
    {
        actions_.clear();
        // Each test counts its own closes; the window and its counter are shared.
        closings_->closings = 0;
        QVERIFY(showMain());
    }

    void aDialogIsNeverTracked()
    {
        dialog_->show();
        dialog_->requestActivate();
        QVERIFY(test::waitUntil([&] { return QGuiApplication::focusWindow() == dialog_.get(); }, waitMs));
        // The dialog has the focus now, and the window adopted earlier must still be the main one.
        QCOMPARE(tray_->property("main").value<QObject *>(), window_.get());
        dialog_->hide();
    }

    void closeHidesTheWindow()
    {
        const QStringList items = watcher_.items();
        QVERIFY(hideMain());
        // The window never learned of the close: it was turned into a hide before its `closing`
        // signal.
        QCOMPARE(closings_->closings, 0);
        QCOMPARE(watcher_.items(), items);
        QVERIFY(tray_->property("item").value<QSystemTrayIcon *>()->isVisible());
        // "Abrir Velmora" brings it back.
        QVERIFY(QMetaObject::invokeMethod(tray_, "open"));
        QVERIFY(test::waitUntil([&] { return window_->isVisible() && window_->isExposed(); }, waitMs));
        QCOMPARE(closings_->closings, 0);
    }

    // A hidden window comes back when the application becomes active, unless the panel is up: with
    // a call ringing, the panel is the way in.
    void activation_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("shown");
        QTest::newRow("hidden") << "hidden" << true;
        QTest::newRow("hidden, the panel up") << "panel" << false;
    }

    void activation()
    {
        QFETCH(QString, how);
        QFETCH(bool, shown);
        QVERIFY(hideMain());
        if (how == QLatin1String("panel")) {
            postState(ringing(QStringLiteral("c-activation"), QStringLiteral("Eva")));
            QVERIFY(panel());
        }
        activate();
        // A QVERIFY that fails in activate() leaves only that helper, so the test has to stop
        // itself.
        if (QTest::currentTestFailed())
            return;
        if (shown) {
            QVERIFY(test::waitUntil([&] { return window_->isVisible(); }, waitMs));
        } else {
            // Nothing to wait for when nothing should happen; the pause gives a wrong show the
            // time to come.
            QTest::qWait(200);
            QVERIFY(!window_->isVisible());
            QVERIFY(panel());
        }
        dialog_->hide();
        postState(idle());
    }

    void ringingWhileVisible()
    {
        // Visible, behind another window of the application: no panel, for this call or its next state.
        dialog_->show();
        dialog_->requestActivate();
        QVERIFY(test::waitUntil([&] { return QGuiApplication::focusWindow() == dialog_.get(); }, waitMs));
        postState(ringing(QStringLiteral("c-visible"), QStringLiteral("Ana Costa")));
        QCOMPARE(tray_->property("incoming").toString(), QStringLiteral("c-visible"));
        QCOMPARE(tray_->property("caller").toString(), QStringLiteral("Ana Costa"));
        // The same id again: the caller from the first state is kept and the new one ignored.
        postState(ringing(QStringLiteral("c-visible"), QStringLiteral("Ana")));
        QCOMPARE(tray_->property("caller").toString(), QStringLiteral("Ana Costa"));
        QTest::qWait(200);
        QVERIFY(!panel());
        postState(idle());
        QVERIFY(tray_->property("incoming").toString().isEmpty());
        dialog_->hide();
    }

    void minimisedShowsThePanel()
    {
        postState(ringing(QStringLiteral("c-1"), QStringLiteral("Ana Costa")));
        // The window is visible, so the ringing alone raises no panel; minimising it during the
        // same call does.
        QVERIFY(!panel());
        window_->showMinimized();
        QVERIFY(test::waitUntil([&] { return panel() && panel()->isVisible(); }, waitMs));
        QWidget *shown = panel();
        const QRect area = window_->screen()->availableGeometry();
        // At the top right of the free screen area with a margin of 16: 356 is the width 340 plus
        // 16. On an area 1280 wide that starts at 0, the left edge is at 924.
        QCOMPARE(shown->geometry(), QRect(area.x() + area.width() - 356, area.y() + 16, 340, 148));
        // The panel stays above other windows but does not accept the focus, so it does not take
        // the keyboard from what the user is doing.
        QVERIFY(shown->windowFlags().testFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
                                               | Qt::WindowDoesNotAcceptFocus));
        QCOMPARE(part<QLabel>("incomingCaller")->text(), QStringLiteral("Ana Costa"));
        QCOMPARE(part<QPushButton>("incomingAnswer")->text(), QStringLiteral("Atender"));
        QCOMPARE(part<QPushButton>("incomingDecline")->text(), QStringLiteral("Recusar"));
        // Two buttons of 150 with 8 between them: 16 + 150 + 8 = 174, and 174 + 150 + 16 = 340.
        // Below them 148 - 90 - 42 = 16 is left.
        QCOMPARE(part<QPushButton>("incomingAnswer")->geometry(), QRect(16, 90, 150, 42));
        QCOMPARE(part<QPushButton>("incomingDecline")->geometry(), QRect(174, 90, 150, 42));
        QCOMPARE(part<QPushButton>("incomingAnswer")->property("incoming").toString(), QStringLiteral("c-1"));
        // The same call with another caller leaves the panel as it was.
        postState(ringing(QStringLiteral("c-1"), QStringLiteral("Bruno")));
        // The same pointer: the panel was neither rebuilt nor given the new name.
        QCOMPARE(panel(), shown);
        QCOMPARE(callerText(), QStringLiteral("Ana Costa"));
        // Restored: gone.
        window_->showNormal();
        QVERIFY(test::waitUntil([&] { return !panel(); }, waitMs));
        // Putting the panel away is not a decline, so no action may be posted.
        QVERIFY(actions_.isEmpty());
    }

    void buttons_data()
    {
        QTest::addColumn<bool>("answer");
        QTest::newRow("Recusar") << false;
        QTest::newRow("Atender") << true;
    }

    void buttons()
    {
        QFETCH(bool, answer);
        QVERIFY(hideMain());
        postState(ringing(QStringLiteral("c-old"), QStringLiteral("Carla")));
        QVERIFY(test::waitUntil([&] { return panel() && panel()->isVisible(); }, waitMs));
        // The old button may be deleted together with its panel when the next call comes; the
        // QPointer then turns null and the click is skipped.
        QPointer<QPushButton> stale = part<QPushButton>(answer ? "incomingAnswer" : "incomingDecline");
        // Another call replaces the panel; the replaced panel's button posts nothing.
        postState(ringing(QStringLiteral("c-2"), QStringLiteral("Duarte")));
        if (stale)
            stale->click();
        // An answer meant for c-old must not reach c-2, nor may it be sent for the call that was
        // replaced.
        QVERIFY(actions_.isEmpty());
        QVERIFY(test::waitUntil([&] { return panel() && callerText() == QStringLiteral("Duarte"); }, waitMs));
        QWidget *current = panel();
        part<QPushButton>(answer ? "incomingAnswer" : "incomingDecline")->click();
        QCOMPARE(actions_.size(), 1);
        // The action carries the id of the call, so the receiver can tell which one is meant.
        QCOMPARE(actions_.first(), (QVariantMap{{QStringLiteral("id"), QStringLiteral("c-2")},
                                                {QStringLiteral("answer"), answer}}));
        // Answering brings the window up before the action is posted; declining leaves it hidden.
        QCOMPARE(visibleAtAction_, answer);
        QVERIFY(!panel());
        QVERIFY(test::waitUntil([&] { return !current->isVisible() || !panel(); }, waitMs));
        QCOMPARE(window_->isVisible(), answer);
        postState(idle());
        // The end of the call posts no second action.
        QCOMPARE(actions_.size(), 1);
    }

    // An empty `shown` marks the row whose text must be cut; where the cut falls depends on the
    // font, so no exact text is given.
    void callerShowsLiterally_data()
    {
        QTest::addColumn<QString>("caller");
        QTest::addColumn<QString>("shown");
        QTest::newRow("markup") << QStringLiteral("<b>Ana</b>") << QStringLiteral("<b>Ana</b>");
        QTest::newRow("withheld") << QString() << QString::fromUtf8("Número reservado");
        QTest::newRow("long") << QString(200, QLatin1Char('M')) << QString();
    }

    void callerShowsLiterally()
    {
        QFETCH(QString, caller);
        QFETCH(QString, shown);
        QVERIFY(hideMain());
        // An id of its own for each caller: a repeated id would count as the same call and keep
        // the earlier name.
        postState(ringing(QStringLiteral("c-") + QString::number(qHash(caller)), caller));
        QVERIFY(test::waitUntil([&] { return panel() && panel()->isVisible(); }, waitMs));
        QLabel *label = part<QLabel>("incomingCaller");
        // With the label's automatic format, the markup row would come out as a bold Ana.
        QCOMPARE(label->textFormat(), Qt::PlainText);
        if (!shown.isEmpty()) {
            QCOMPARE(label->text(), shown);
        } else {
            // U+2026 is the ellipsis of an elided text. The cut text may be at most 304 wide, in a
            // panel of 340.
            QVERIFY(label->text().endsWith(QChar(0x2026)));
            QVERIFY(QFontMetrics(label->font()).horizontalAdvance(label->text()) <= 304);
        }
        postState(idle());
        QVERIFY(test::waitUntil([&] { return !panel(); }, waitMs));
    }

    // A ringing call of the phone through the real bridge to the panel, and the buttons back to
    // the call driver.
    void theWholeContract_data()
    {
        QTest::addColumn<bool>("answer");
        QTest::addColumn<QString>("command");
        QTest::newRow("Recusar") << false << "end c1";
        QTest::newRow("Atender") << true << "answer c1";
    }

    void theWholeContract()
    {
        QFETCH(bool, answer);
        QFETCH(QString, command);
        test::Rig rig;
        rig.idle();
        desktop::MacTray bridge;
        // The bridge works on the rig's store. It is declared after the rig and so is destroyed
        // before it.
        bridge.attach(*rig.store);
        QVERIFY(hideMain());
        rig.setCalls({ringingCall(QStringLiteral("c1"), QStringLiteral("300"))});
        QVERIFY(test::waitUntil([&] { return panel() && panel()->isVisible(); }, waitMs));
        QCOMPARE(callerText(), QStringLiteral("300"));
        part<QPushButton>(answer ? "incomingAnswer" : "incomingDecline")->click();
        // The full way back: button, action, bridge, then the command in the driver's log.
        // Declining ends the call, answering answers it.
        QVERIFY2(test::waitUntil([&] { return rig.driver->log.contains(command); }, waitMs),
                 qPrintable(rig.driver->log.join(QLatin1Char(' '))));
        QCOMPARE(actions_.size(), 1);
        QCOMPARE(actions_.first(), (QVariantMap{{QStringLiteral("id"), QStringLiteral("c1")},
                                                {QStringLiteral("answer"), answer}}));
        QCOMPARE(visibleAtAction_, answer);
        QCOMPARE(window_->isVisible(), answer);
        QVERIFY(!panel());
        // With no calls left the bridge reports a state without a ringing call. The wait matters
        // because the next row uses the id c1 again.
        rig.setCalls({});
        QVERIFY(test::waitUntil([&] { return tray_->property("incoming").toString().isEmpty(); }, waitMs));
    }

    // The window goes hidden only when three things meet: a login launch, a tray and no call.
    // Whether a close is real depends on the tray alone: 0 closings with a watcher, 1 without,
    // where a hidden window could not be brought back from an icon.
    void loginLaunch_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("withWatcher");
        QTest::addColumn<QByteArray>("visible");
        QTest::addColumn<QByteArray>("closing");
        QTest::newRow("a login launch goes into the tray")
            << QStringList{"--login-item"} << true << QByteArray("visible: false") << QByteArray("closing: 0");
        QTest::newRow("a login launch during a call stays")
            << QStringList{"--login-item", "--in-call"} << true << QByteArray("visible: true") << QByteArray("closing: 0");
        QTest::newRow("a login launch without a tray stays")
            << QStringList{"--login-item"} << false << QByteArray("visible: true") << QByteArray("closing: 1");
        QTest::newRow("a plain start without a tray closes for real")
            << QStringList() << false << QByteArray("visible: true") << QByteArray("closing: 1");
    }

    void loginLaunch()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, withWatcher);
        QFETCH(QByteArray, visible);
        QFETCH(QByteArray, closing);
        const QByteArray output = runChild(args, withWatcher);
        // Checked first: without the adoption the lines after it would say nothing about the
        // plug-in.
        QVERIFY2(output.contains("adopted: true"), output.constData());
        QVERIFY2(output.contains(withWatcher ? "tray: true" : "tray: false"), output.constData());
        QVERIFY2(output.contains(visible), output.constData());
        QVERIFY2(output.contains(closing), output.constData());
    }
};

int main(int argc, char **argv)
{
    // The child runs in its parent's namespace.
    const bool child = argc > 1 && qstrcmp(argv[1], "--child") == 0;
    // The child is recognised from argv, since there is no application object yet to ask.
    QString reason;
    if (!child && !velmora::test::enterPrivateNetwork(&reason)) {
        std::fprintf(stderr, "FAIL: cannot enter a private network namespace: %s\n", qPrintable(reason));
        return 1;
    }
    // Null in the child, which uses the display it inherits. Declared before the application, so
    // the server outlives the connection to it.
    std::unique_ptr<velmora::test::XvfbServer> xvfb;
    if (!child) {
        velmora::test::isolateUserDefaults();
        xvfb = std::make_unique<velmora::test::XvfbServer>();
        if (!xvfb->start()) {
            std::fprintf(stderr, "Xvfb did not start\n");
            return 1;
        }
    }
    QApplication application(argc, argv);
    // The tests and the child hide or close their windows on purpose, and the application has to
    // run on after that.
    QApplication::setQuitOnLastWindowClosed(false);
    if (child) {
        // Has to be up before runChild() loads the plug-in, and lives until it returns. Without
        // `--with-watcher` it is never started, which makes the desktop without a tray.
        velmora::test::StatusNotifierWatcher watcher;
        if (QCoreApplication::arguments().contains(QStringLiteral("--with-watcher")) && !watcher.start()) {
            say(QStringLiteral("no watcher"));
            return 2;
        }
        return runChild();
    }
    TestVelmoraTrayWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_velmora_tray_window.moc"
