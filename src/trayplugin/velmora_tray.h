// VelmoraTray: the plug-in's one object. It owns the status item and its menu, shows the state
// the application posts ("VelmoraTrayState"), offers the update it found ("VelmoraUpdate"),
// manages the login item and quits the application on request. It shares no code with the
// application: the two meet only on the default NotificationCenter. Main thread only.
#pragma once

#include "platform/notification_center.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUrl>

#include <vector>

#include <QAction>
#include <QSystemTrayIcon>

class QMenu;
class QPushButton;
class QWindow;

class VelmoraTray : public QObject {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.velmora.VelmoraTray" FILE "velmora_tray.json")
    Q_PROPERTY(QSystemTrayIcon *item READ item CONSTANT)
    Q_PROPERTY(QAction *status READ status CONSTANT)
    Q_PROPERTY(QAction *startup READ startup CONSTANT)
    Q_PROPERTY(QAction *update READ update CONSTANT)
    Q_PROPERTY(QUrl download READ download)
    Q_PROPERTY(QObject *main READ main)
    Q_PROPERTY(QObject *proxy READ proxy)
    Q_PROPERTY(QObject *panel READ panel)
    Q_PROPERTY(QString incoming READ incoming)
    Q_PROPERTY(QString caller READ caller)
    Q_PROPERTY(bool inCall READ inCall)
    Q_PROPERTY(bool loginError READ loginError)
    Q_PROPERTY(bool launchInTray READ launchInTray)

public:
    // Builds the status item, its menu and the observers; never fails.
    VelmoraTray();
    ~VelmoraTray() override;

    // Shows a status line and its symbol: the first entry, the tooltip and the icon.
    void showStatus(const QString &status, const QString &symbol);

    QSystemTrayIcon *item() const { return item_; }
    QAction *status() const { return status_; }
    QAction *startup() const { return startup_; }
    QAction *update() const { return update_; }
    QUrl download() const { return download_; }
    QObject *main() const;
    QObject *proxy() const { return proxy_; }
    QObject *panel() const { return panel_; }
    QString incoming() const { return incoming_; }
    QString caller() const { return caller_; }
    bool inCall() const { return inCall_; }
    bool loginError() const { return loginError_; }
    bool launchInTray() const { return launchInTray_; }

public slots:
    // Menu actions.
    void downloadUpdate();
    void toggleLogin();
    void settings();
    void open();
    void quit();

    // Starts tracking `window` as the main window unless it does not qualify or one is tracked.
    void watch(QWindow *window);
    // Closes the incoming-call panel, if any.
    void dismiss();

private:
    QAction *add(const QString &title, void (VelmoraTray::*action)());
    void offer(const velmora::Notification &notification);
    void changed(const velmora::Notification &notification);
    void applyOfferRule();
    void menuNeedsUpdate();
    void activated(int reason);
    void setUpLoginItemOnce();
    bool trayAvailable() const;
    bool visible() const;
    void visibility();
    void applicationActivated();
    void presentIncoming();
    void act(QPushButton *button, bool answer);

    QSystemTrayIcon *item_ = nullptr;
    QMenu *menu_ = nullptr;
    QAction *status_ = nullptr;
    QAction *startup_ = nullptr;
    QAction *update_ = nullptr;
    QUrl download_;
    // The main window, its delegate proxy and the incoming-call panel (the window half).
    QPointer<QWindow> main_;
    QPointer<QObject> proxy_;
    QPointer<QObject> panel_;
    QString incoming_;
    QString caller_;
    bool inCall_ = false;
    bool loginError_ = false;
    bool launchInTray_ = false;
    QSet<QString> unknownSymbols_;  // warned about once each
    std::vector<velmora::NotificationCenter::Token> observers_;
};
