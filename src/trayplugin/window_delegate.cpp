#include "trayplugin/window_delegate.h"

#include <QEvent>
#include <QWindow>

VLWindowDelegate::VLWindowDelegate(std::function<bool()> trayAvailable, std::function<void()> closedToTray,
                                   QObject *parent)
    : QObject(parent), trayAvailable_(std::move(trayAvailable)), closedToTray_(std::move(closedToTray))
{
}

bool VLWindowDelegate::eventFilter(QObject *watched, QEvent *event)
{
    auto *window = qobject_cast<QWindow *>(watched);
    if (!window || event->type() != QEvent::Close || !trayAvailable_())
        return false;
    // The window stays, only out of sight: its `closing` signal is kept for a real close.
    event->ignore();
    window->hide();
    closedToTray_();
    return true;
}
