/*
 * Gives plain top-level windows one minimum size, leaving alone those that already have it, so
 * repeated calls are cheap.
 */
#include "ui/windowing.h"

#include <QGuiApplication>
#include <QWindow>

namespace velmora::ui {

void Windowing::applyMinimumWindowSize()
{
    const QList<QWindow *> windows = QGuiApplication::topLevelWindows();
    for (QWindow *window : windows) {
        if (window->type() != Qt::Window || window->minimumSize() == minimumWindowSize)
            continue;
        window->setMinimumSize(minimumWindowSize);
    }
}

}  // namespace velmora::ui
