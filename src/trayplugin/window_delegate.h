// VLWindowDelegate: the proxy between the main window and the window manager. An event filter on
// the tracked window that turns a close into a hide while the tray can bring the window back;
// every other event passes untouched. Main thread only.
#pragma once

#include <QObject>

#include <functional>

class VLWindowDelegate : public QObject {
    Q_OBJECT

public:
    // `trayAvailable` says whether a close may be eaten; `closedToTray` runs after one was.
    VLWindowDelegate(std::function<bool()> trayAvailable, std::function<void()> closedToTray, QObject *parent);

    // Eats a close of a window while the tray is available and hides that window instead.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    std::function<bool()> trayAvailable_;
    std::function<void()> closedToTray_;
};
