#include "ui/windows.h"

#include <QGuiApplication>
#include <QWindow>

#include <memory>

namespace velmora::ui {

void Windows::applyMinimumWindowSize()
{
    const QList<QWindow *> windows = QGuiApplication::topLevelWindows();
    for (QWindow *window : windows) {
        if (window->property("isPanel").toBool())
            continue;
        window->setMinimumSize(QSize(900, 680));
    }
}

void Windows::reportShownAgain(QWindow *window)
{
    if (!window)
        return;
    auto hidden = std::make_shared<bool>(!window->isVisible());
    QObject::connect(window, &QWindow::visibleChanged, window, [window, hidden](bool visible) {
        if (!visible) {
            *hidden = true;
        } else if (*hidden) {
            *hidden = false;
            QMetaObject::invokeMethod(window, "shownAgain");
        }
    });
}

}  // namespace velmora::ui
