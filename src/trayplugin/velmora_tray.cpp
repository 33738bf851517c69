/*
 * Runs the tray side of the program: notifications bring in the call state and update offers, menu
 * clicks and window events lead to slots here, and the user's answer to a call goes out as a
 * notification. A ringing call gets a panel only while the tracked window is out of sight, so a
 * new call and a change of the window both lead to presentIncoming(), which opens or closes it.
 * The constructor creates the menu entries before it registers observers, because the handlers
 * write to those entries.
 */
#include "trayplugin/velmora_tray.h"

#include "platform/log.h"
#include "platform/user_defaults.h"
#include "trayplugin/incoming_panel.h"
#include "trayplugin/login_item.h"
#include "trayplugin/tray_symbols.h"
#include "trayplugin/window_delegate.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QDir>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWindow>

using velmora::tray::LoginItem;

namespace {

// The notifications and keys shared with the application, spelt here on their own.
const QString stateName = QStringLiteral("VelmoraTrayState");
const QString updateName = QStringLiteral("VelmoraUpdate");
const QString statusKey = QStringLiteral("status");
const QString symbolKey = QStringLiteral("symbol");
const QString inCallKey = QStringLiteral("inCall");
const QString incomingKey = QStringLiteral("incoming");
const QString callerKey = QStringLiteral("caller");
const QString actionName = QStringLiteral("VelmoraTrayAction");
const QString idKey = QStringLiteral("id");
const QString answerKey = QStringLiteral("answer");
const QString versionKey = QStringLiteral("version");
const QString downloadKey = QStringLiteral("download");

const QString configuredKey = QStringLiteral("VelmoraLoginConfigured");
const QString loginArgument = QStringLiteral("--login-item");
constexpr std::string_view logCategory = "tray";
constexpr int alertMs = 1000;

// Whether `window` may be the main window: a plain top-level one, never a panel.
bool qualifies(const QWindow *window)
{
    if (!window || window->transientParent() || window->parent() || window->property("isPanel").toBool())
        return false;
    switch (window->type()) {
    case Qt::Popup:
    case Qt::Dialog:
    case Qt::Sheet:
    case Qt::Tool:
    case Qt::ToolTip:
    case Qt::SplashScreen:
        return false;
    default:
        return true;
    }
}

bool minimised(const QWindow *window)
{
    return window->windowStates().testFlag(Qt::WindowMinimized);
}

}  // namespace

QAction *VelmoraTray::add(const QString &title, void (VelmoraTray::*action)())
{
    QAction *entry = menu_->addAction(title);
    entry->setShortcut(QKeySequence());
    if (action)
        connect(entry, &QAction::triggered, this, action);
    else
        entry->setEnabled(false);
    return entry;
}

VelmoraTray::VelmoraTray()
{
    // 1-2: the status item and its menu.
    item_ = new QSystemTrayIcon(this);
    menu_ = new QMenu();
    // This object is no QWidget and so cannot be the menu's parent; its own destruction schedules
    // the menu's instead.
    connect(this, &QObject::destroyed, menu_, &QObject::deleteLater);
    connect(menu_, &QMenu::aboutToShow, this, &VelmoraTray::menuNeedsUpdate);
    // 3: the entries.
    status_ = add(QString::fromUtf8("Sessão por iniciar"), nullptr);
    add(QStringLiteral("Abrir Velmora"), &VelmoraTray::open);
    menu_->addSeparator();
    update_ = add(QStringLiteral("Atualizar Velmora"), &VelmoraTray::downloadUpdate);
    update_->setVisible(false);
    startup_ = add(QString::fromUtf8("Abrir ao iniciar sessão"), &VelmoraTray::toggleLogin);
    startup_->setCheckable(true);
    add(QString::fromUtf8("Itens de início de sessão…"), &VelmoraTray::settings);
    menu_->addSeparator();
    add(QStringLiteral("Sair do Velmora"), &VelmoraTray::quit);
    item_->setContextMenu(menu_);
    // A click on the icon opens the same menu.
    connect(item_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        activated(reason);
    });
    // 4: the first status.
    showStatus(status_->text(), QStringLiteral("phone.down"));
    item_->show();
    // 5: the application's notifications.
    velmora::NotificationCenter &center = velmora::NotificationCenter::defaultCenter();
    // The handlers capture `this`, so the tokens are kept for the destructor to remove them.
    observers_.push_back(center.addObserver(updateName, nullptr, [this](const velmora::Notification &n) { offer(n); }));
    observers_.push_back(center.addObserver(stateName, nullptr, [this](const velmora::Notification &n) { changed(n); }));
    // 6: started by the autostart entry.
    launchInTray_ = QCoreApplication::arguments().contains(loginArgument);
    // 7: the window observers, then the window already there.
    connect(qApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow *window) {
        // Tracking comes first: the window gaining focus may become `main_` in this very call, and
        // the test below then already holds.
        watch(window);
        if (main_ && window == main_)
            visibility();
    });
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            applicationActivated();
    });
    QWindow *first = QGuiApplication::focusWindow();
    if (!qualifies(first)) {
        first = nullptr;
        for (QWindow *window : QGuiApplication::topLevelWindows())
            if (window->isVisible() && qualifies(window)) {
                first = window;
                break;
            }
    }
    watch(first);
    // 8: the login item's first run.
    setUpLoginItemOnce();
}

VelmoraTray::~VelmoraTray()
{
    // The panel is not a child of this object, so it has to be closed here.
    dismiss();
    if (main_ && proxy_)
        main_->removeEventFilter(proxy_);
    for (const velmora::NotificationCenter::Token token : observers_)
        velmora::NotificationCenter::defaultCenter().removeObserver(token);
}

void VelmoraTray::setUpLoginItemOnce()
{
    // The entry is never written unasked: a first run only notes an entry the user already has.
    velmora::UserDefaults &defaults = velmora::UserDefaults::standard();
    if (defaults.boolValue(configuredKey))
        return;
    // With no enabled entry the key stays unset, so the next start looks again.
    if (LoginItem::current().status() == LoginItem::enabled)
        defaults.setValue(configuredKey, true);
}

void VelmoraTray::offer(const velmora::Notification &notification)
{
    const QVariant address = notification.userInfo.value(downloadKey);
    // A notification without an address empties `download_`, which withdraws an earlier offer.
    download_ = address.toUrl();
    if (!download_.isEmpty())
        update_->setText(QStringLiteral("Descarregar Velmora ") + notification.userInfo.value(versionKey).toString());
    applyOfferRule();
}

void VelmoraTray::downloadUpdate()
{
    if (inCall_ || download_.isEmpty())
        return;
    QDesktopServices::openUrl(download_);
}

void VelmoraTray::menuNeedsUpdate()
{
    // Read at every opening, since the autostart entry can change outside this program. A pending
    // approval outranks an earlier error in the choice of text.
    const LoginItem::Status status = LoginItem::current().status();
    startup_->setChecked(status == LoginItem::enabled);
    if (status == LoginItem::requiresApproval)
        startup_->setText(QString::fromUtf8("Autorizar início de sessão…"));
    else if (loginError_)
        startup_->setText(QString::fromUtf8("Repetir configuração do arranque"));
    else
        startup_->setText(QString::fromUtf8("Abrir ao iniciar sessão"));
}

void VelmoraTray::settings()
{
    // No common login-items pane on Linux: the autostart folder itself.
    const QString folder = LoginItem::current().folder();
    QDir().mkpath(folder);
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

void VelmoraTray::toggleLogin()
{
    const LoginItem login = LoginItem::current();
    const LoginItem::Status status = login.status();
    if (status == LoginItem::requiresApproval) {
        settings();
        return;
    }
    QString error;
    // Status 1 removes the entry; 0 and 3 both try to write it, 2 having returned above.
    const bool done = status == LoginItem::enabled ? login.unregisterItem(&error) : login.registerItem(&error);
    // Kept after the alert is closed, so the menu offers a retry until a toggle succeeds.
    loginError_ = !done;
    if (!done) {
        QMessageBox alert(QMessageBox::Warning, QStringLiteral("Velmora"), error, QMessageBox::Ok);
        alert.setObjectName(QStringLiteral("loginAlert"));
        alert.exec();
        return;
    }
    velmora::UserDefaults::standard().setValue(configuredKey, true);
}

void VelmoraTray::activated(int reason)
{
    if (reason == QSystemTrayIcon::Trigger)
        menu_->popup(QCursor::pos());
}

QObject *VelmoraTray::main() const
{
    return main_;
}

bool VelmoraTray::trayAvailable() const
{
    return QSystemTrayIcon::isSystemTrayAvailable() && item_->isVisible();
}

bool VelmoraTray::visible() const
{
    // A minimised window can still report isVisible(), so its state is tested as well.
    return main_ && main_->isVisible() && !minimised(main_);
}

void VelmoraTray::watch(QWindow *window)
{
    if (main_ || !qualifies(window))
        return;
    main_ = window;
    if (!proxy_) {
        proxy_ = new VLWindowDelegate([this] { return trayAvailable(); }, [this] { presentIncoming(); }, this);
        window->installEventFilter(proxy_);
    }
    connect(window, &QWindow::windowStateChanged, this, [this] { visibility(); });
    connect(window, &QWindow::visibilityChanged, this, [this] { visibility(); });
    if (!launchInTray_)
        return;
    // Started at login: into the tray, once the window has settled.
    QTimer::singleShot(0, this, [this] {
        // One turn of the event loop has passed, so everything is tested again: open() may have
        // cleared the flag, a call may have begun or the window may be gone. The flag is cleared
        // in either case, so this hides the window at most once.
        if (launchInTray_ && !inCall_ && trayAvailable() && main_)
            main_->hide();
        launchInTray_ = false;
    });
}

void VelmoraTray::visibility()
{
    presentIncoming();
}

void VelmoraTray::applicationActivated()
{
    // During a login start the window is about to be hidden, and an open panel may itself have
    // activated the program; in the second case showing the window would also close the panel.
    if (launchInTray_ || !main_ || panel_)
        return;
    if (!main_->isVisible() && !minimised(main_)) {
        main_->show();
        main_->raise();
        main_->requestActivate();
    }
}

void VelmoraTray::open()
{
    // Cancels a hide still queued by watch(), which would otherwise take the window away again.
    launchInTray_ = false;
    dismiss();
    if (!main_)
        return;
    if (minimised(main_))
        main_->showNormal();
    main_->show();
    main_->raise();
    main_->requestActivate();
}

void VelmoraTray::presentIncoming()
{
    // Repeated calls change nothing: an open panel is kept, and it is closed once the call is over
    // or the window is on screen.
    if (incoming_.isEmpty() || visible()) {
        dismiss();
        return;
    }
    if (panel_)
        return;
    auto *panel = new IncomingPanel(incoming_, caller_);
    panel_ = panel;
    QPushButton *answer = panel->answerButton();
    QPushButton *decline = panel->declineButton();
    connect(answer, &QPushButton::clicked, this, [this, answer] { act(answer, true); });
    connect(decline, &QPushButton::clicked, this, [this, decline] { act(decline, false); });
    panel->present(main_ ? main_->screen() : nullptr);
}

void VelmoraTray::dismiss()
{
    if (QObject *panel = panel_.data()) {
        // Cleared before close(), so that code reached from the closing already sees no panel.
        panel_ = nullptr;
        static_cast<QWidget *>(panel)->close();
    }
}

void VelmoraTray::act(QPushButton *button, bool answer)
{
    // A click counts only if its button sits in the current panel and belongs to the call still
    // ringing. When call A has been replaced by B, a late click on A's button fails this test.
    if (!panel_ || button->window() != panel_ || incoming_.isEmpty() || button->property("incoming").toString() != incoming_)
        return;
    const QString id = incoming_;
    // Cleared before open(), whose window changes reach presentIncoming() and would find the call
    // still ringing. It also makes a second click on the same panel fail the test above, so one
    // answer is posted.
    incoming_.clear();
    caller_.clear();
    dismiss();
    if (answer)
        open();
    velmora::NotificationCenter::defaultCenter().post(actionName, nullptr, {{idKey, id}, {answerKey, answer}});
}

void VelmoraTray::quit()
{
    if (inCall_) {
        QMessageBox alert(QMessageBox::Warning, QStringLiteral("Velmora"),
                          QStringLiteral("Sair termina a chamada em curso."));
        alert.setObjectName(QStringLiteral("quitAlert"));
        QPushButton *cancel = alert.addButton(QStringLiteral("Cancelar"), QMessageBox::RejectRole);
        QPushButton *leave = alert.addButton(QStringLiteral("Sair"), QMessageBox::AcceptRole);
        // Enter, Escape and closing the box all choose to stay; quitting takes choosing the other
        // button.
        alert.setDefaultButton(cancel);
        alert.setEscapeButton(cancel);
        alert.exec();
        if (alert.clickedButton() != leave)
            return;
    }
    QCoreApplication::quit();
}

void VelmoraTray::showStatus(const QString &status, const QString &symbol)
{
    status_->setText(status);
    const QString tip = QString::fromUtf8("Velmora · ") + status;
    item_->setToolTip(tip);
    bool known = false;
    velmora::tray::glyphFor(symbol, &known);
    // One log line per name: ten updates with the same unknown symbol warn once, and each still
    // gets the fallback icon.
    if (!known && !unknownSymbols_.contains(symbol)) {
        unknownSymbols_.insert(symbol);
        velmora::log::write(logCategory, QStringLiteral("unknown status symbol \"%1\"").arg(symbol),
                            velmora::log::Level::Error);
    }
    item_->setIcon(velmora::tray::iconFor(symbol));
}

void VelmoraTray::changed(const velmora::Notification &notification)
{
    const QVariantMap &info = notification.userInfo;
    // Each notification is a full state, not a change: a missing key reads as empty or false, so
    // leaving out `incoming` ends the ringing and leaving out `inCall` ends the call here.
    showStatus(info.value(statusKey).toString(), info.value(symbolKey).toString());
    inCall_ = info.value(inCallKey).toBool();
    applyOfferRule();
    // The ringing call: a new one replaces the panel and asks for attention once.
    const QString id = info.value(incomingKey).toString();
    if (id.isEmpty()) {
        dismiss();
        incoming_.clear();
        caller_.clear();
        return;
    }
    // Repeated states for the same ringing call keep the first caller and do not alert again: ids
    // A, A, B alert at most twice.
    if (id != incoming_) {
        // presentIncoming() keeps an open panel, so the old call's panel must go first.
        dismiss();
        incoming_ = id;
        caller_ = info.value(callerKey).toString();
        if (visible())
            main_->alert(alertMs);
    }
    presentIncoming();
}

void VelmoraTray::applyOfferRule()
{
    // The offer outlasts a call: with a URL stored the entry hides when `inCall_` turns true and
    // returns when it turns false.
    update_->setVisible(!download_.isEmpty() && !inCall_);
}
