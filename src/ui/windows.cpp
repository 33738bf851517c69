#include "ui/windows.h"

#include <QGuiApplication>
#include <QWindow>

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

}  // namespace velmora::ui
